#include "app/service_provider.hpp"

namespace nookery {

Result<std::unique_ptr<ServiceProvider>> ServiceProvider::Init(const std::string& configPath) {
  auto sp = std::make_unique<ServiceProvider>(Token{});
  auto env = nookery::Init(configPath);
  if (!env) return fail(env.error());
  sp->env_ = std::make_unique<Env>(std::move(*env));
  sp->auth_ = std::make_unique<Auth>(*sp->env_);
  sp->mailer_ = Mailer::Init(*sp->env_);
  auto proxies = http::TrustedProxies::Parse(sp->env_->GetTrustedProxies());
  if (!proxies) return fail(proxies.error());
  sp->trustedProxies_ = std::move(*proxies);
  auto pool = db::Pool::Init(*sp->env_);
  if (!pool) return fail(pool.error());
  sp->pool_ = std::move(*pool);
  db::Pool& db = *sp->pool_;
  sp->placeRepository_ = std::make_unique<PlaceRepository>(db);
  sp->thingRepository_ = std::make_unique<ThingRepository>(db);
  sp->placeThingRepository_ = std::make_unique<PlaceThingRepository>(db);
  sp->tagRepository_ = std::make_unique<TagRepository>(db);
  sp->thingTagRepository_ = std::make_unique<ThingTagRepository>(db);
  sp->thingNotificationRepository_ = std::make_unique<ThingNotificationRepository>(db);
  sp->userRepository_ = std::make_unique<UserRepository>(db);
  sp->placeImageRepository_ = std::make_unique<PlaceImageRepository>(db);
  sp->thingImageRepository_ = std::make_unique<ThingImageRepository>(db);
  sp->fileRepository_ = FileRepository(
      "../../web/public", PictureLimits{sp->env_->GetImageMaxPixels(), sp->env_->GetImageWorkers()});
  const UserRepository* users = sp->userRepository_.get();
  sp->revocation_ = std::make_unique<Revocation>(
      sp->env_->GetJWTLifetime(), [users](std::string_view name) { return users->LastTokenChange(name); });
  sp->loginThrottle_ = std::make_unique<GuessThrottle>();
  sp->metricsThrottle_ = std::make_unique<GuessThrottle>();
  return sp;
}

}  // namespace nookery
