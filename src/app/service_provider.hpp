#pragma once
// Builds and owns every service and store; handlers reach them through the getters.
#include <memory>
#include <string>

#include "auth/auth.hpp"
#include "auth/revocation.hpp"
#include "auth/throttle.hpp"
#include "config/env.hpp"
#include "core/error.hpp"
#include "core/work_pool.hpp"
#include "db/pool.hpp"
#include "http/client_address.hpp"
#include "inventory/finder.hpp"
#include "inventory/pictures.hpp"
#include "inventory/places.hpp"
#include "inventory/tags.hpp"
#include "inventory/things.hpp"
#include "mail/mailer.hpp"
#include "mail/outbox.hpp"
#include "repositories/file_repository.hpp"
#include "repositories/find_repository.hpp"
#include "repositories/place_image_repository.hpp"
#include "repositories/place_repository.hpp"
#include "repositories/place_thing_repository.hpp"
#include "repositories/tag_repository.hpp"
#include "repositories/thing_image_repository.hpp"
#include "repositories/thing_notification_repository.hpp"
#include "repositories/thing_repository.hpp"
#include "repositories/thing_tag_repository.hpp"
#include "repositories/user_repository.hpp"

namespace nookery {

class ServiceProvider {
 public:
  // Configuration, auth, mailer, the checked database pool, then the stores.
  static Result<std::unique_ptr<ServiceProvider>> Init(const std::string& configPath);

  const Env& GetEnvService() const { return *env_; }
  const Auth& GetAuthService() const { return *auth_; }
  const Mailer& GetMailerService() const { return mailer_; }
  // Error mail goes out through here, never inside a request.
  MailOutbox& GetMailOutbox() const { return *mailOutbox_; }
  // The most requests the server runs at once: every database connection the pool may hold
  // waiting, and room beside them for the requests that do not wait.
  unsigned GetRequestWorkers() const;
  db::Pool& GetPool() const { return *pool_; }
  const PlaceRepository& GetPlaceRepository() const { return *placeRepository_; }
  const ThingRepository& GetThingRepository() const { return *thingRepository_; }
  const PlaceThingRepository& GetPlaceThingRepository() const { return *placeThingRepository_; }
  const TagRepository& GetTagRepository() const { return *tagRepository_; }
  const ThingTagRepository& GetThingTagRepository() const { return *thingTagRepository_; }
  const ThingNotificationRepository& GetThingNotificationRepository() const {
    return *thingNotificationRepository_;
  }
  const UserRepository& GetUserRepository() const { return *userRepository_; }
  const PlaceImageRepository& GetPlaceImageRepository() const { return *placeImageRepository_; }
  const ThingImageRepository& GetThingImageRepository() const { return *thingImageRepository_; }
  const FileRepository& GetFileRepository() const { return fileRepository_; }
  // The workflows over the stores, each owning the transactions of its writes.
  const inventory::Places& GetPlaces() const { return *places_; }
  const inventory::Things& GetThings() const { return *things_; }
  const inventory::Pictures& GetPictures() const { return *pictures_; }
  const inventory::Tags& GetTags() const { return *tags_; }
  const inventory::Finder& GetFinder() const { return *finder_; }
  // Whether a verified token's account still holds it (a few answers remembered for a second).
  Revocation& GetRevocationService() const { return *revocation_; }
  // Failed sign-ins by client address and name: POST /api/v1/auth/login, and /metrics.
  GuessThrottle& GetLoginThrottle() const { return *loginThrottle_; }
  GuessThrottle& GetMetricsThrottle() const { return *metricsThrottle_; }
  const http::TrustedProxies& GetTrustedProxies() const { return trustedProxies_; }

 private:
  struct Token {};

 public:
  explicit ServiceProvider(Token) {}

 private:
  std::unique_ptr<Env> env_;
  std::unique_ptr<WorkPool> bcryptPool_;  // outlives auth_, which computes on it
  std::unique_ptr<Auth> auth_;
  Mailer mailer_;
  std::unique_ptr<MailOutbox> mailOutbox_;  // goes before mailer_, which it sends with
  std::unique_ptr<db::Pool> pool_;
  std::unique_ptr<PlaceRepository> placeRepository_;
  std::unique_ptr<ThingRepository> thingRepository_;
  std::unique_ptr<PlaceThingRepository> placeThingRepository_;
  std::unique_ptr<TagRepository> tagRepository_;
  std::unique_ptr<ThingTagRepository> thingTagRepository_;
  std::unique_ptr<ThingNotificationRepository> thingNotificationRepository_;
  std::unique_ptr<UserRepository> userRepository_;
  std::unique_ptr<PlaceImageRepository> placeImageRepository_;
  std::unique_ptr<ThingImageRepository> thingImageRepository_;
  FileRepository fileRepository_;
  std::unique_ptr<FindRepository> findRepository_;
  std::unique_ptr<inventory::Things> things_;  // before places_, which deletes things with it
  std::unique_ptr<inventory::Places> places_;
  std::unique_ptr<inventory::Pictures> pictures_;
  std::unique_ptr<inventory::Tags> tags_;
  std::unique_ptr<inventory::Finder> finder_;
  std::unique_ptr<Revocation> revocation_;
  std::unique_ptr<GuessThrottle> loginThrottle_;
  std::unique_ptr<GuessThrottle> metricsThrottle_;
  http::TrustedProxies trustedProxies_;
};

}  // namespace nookery
