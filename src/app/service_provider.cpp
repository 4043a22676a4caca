/*
 * Builds the program's long-lived objects from one configuration and keeps them together in a
 * provider. Init works upwards: settings first, then the hashing workers, mail and the database
 * pool, then the repositories on that pool, and last the flows that combine repositories. Later
 * objects are handed earlier ones, so the order of the steps is the order of dependence. A failure
 * in the settings, the proxy list or the pool returns its error, and the half-built provider is
 * destroyed with its unique_ptr.
 */
#include "app/service_provider.hpp"

#include <algorithm>

#include "http/server.hpp"

namespace nookery {
namespace {

// One core stays free for everything else while logins hash.
unsigned BcryptWorkers(const Env& env) {
  // A configured count wins over the core count but is capped, so 5000 becomes 1024; zero or less
  // means choose by cores.
  if (env.GetBcryptWorkers() > 0)
    return static_cast<unsigned>(std::min<std::int64_t>(env.GetBcryptWorkers(), 1024));
  const unsigned cores = UsableCores();
  // With 8 cores this gives 7 workers; with a single core the subtraction gives 0, and the max
  // keeps one worker so that hashing can still run.
  return std::max(1u, cores - 1);
}

}  // namespace

unsigned ServiceProvider::GetRequestWorkers() const {
  // Threads beyond the connection count, so requests waiting on the database don't take up all the
  // workers. 100 connections ask for 164 threads, raised to the server's default if that is
  // higher; from 4032 connections on, the upper bound of 4096 applies and the margin shrinks.
  constexpr std::int64_t kBeside = 64;
  const std::int64_t conns = env_->GetDBMaxOpenConns();
  return static_cast<unsigned>(std::clamp<std::int64_t>(conns + kBeside, http::kDefaultWorkerThreads, 4096));
}

Result<std::unique_ptr<ServiceProvider>> ServiceProvider::Init(const std::string& configPath) {
  auto sp = std::make_unique<ServiceProvider>(Token{});
  // Qualified because a plain Init would find this class's own member first.
  auto env = nookery::Init(configPath);
  if (!env) return fail(env.error());
  sp->env_ = std::make_unique<Env>(std::move(*env));
  sp->bcryptPool_ = std::make_unique<WorkPool>("nk-bcrypt", BcryptWorkers(*sp->env_));
  sp->auth_ = std::make_unique<Auth>(*sp->env_, sp->bcryptPool_.get());
  sp->mailer_ = Mailer::Init(*sp->env_);
  // Parsed before the pool is made, so a malformed proxy list ends the start without touching the
  // database.
  auto proxies = http::TrustedProxies::Parse(sp->env_->GetTrustedProxies());
  if (!proxies) return fail(proxies.error());
  sp->trustedProxies_ = std::move(*proxies);
  sp->mailOutbox_ =
      std::make_unique<MailOutbox>(sp->mailer_, static_cast<std::size_t>(sp->env_->GetMailQueue()));
  auto pool = db::Pool::Init(*sp->env_, std::chrono::seconds(sp->env_->GetDBStatementTimeout()));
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
  sp->fileRepository_ =
      FileRepository(kPublicDir, PictureLimits{sp->env_->GetImageMaxPixels(), sp->env_->GetImageWorkers()});
  // Must exist before things_, which dereferences the pointer; the same holds for the repositories
  // above.
  sp->stockRepository_ = std::make_unique<StockRepository>(db);
  sp->things_ = std::make_unique<inventory::Things>(
      inventory::Things::Stores{.pool = db,
                                .things = *sp->thingRepository_,
                                .placeThings = *sp->placeThingRepository_,
                                .thingTags = *sp->thingTagRepository_,
                                .notifications = *sp->thingNotificationRepository_,
                                .thingImages = *sp->thingImageRepository_,
                                .files = sp->fileRepository_,
                                .stock = *sp->stockRepository_});
  // Built after things_, which it takes as its second argument, and given the same file and thing
  // image repositories.
  sp->places_ =
      std::make_unique<inventory::Places>(inventory::Places::Stores{.pool = db,
                                                                    .places = *sp->placeRepository_,
                                                                    .placeImages = *sp->placeImageRepository_,
                                                                    .thingImages = *sp->thingImageRepository_,
                                                                    .files = sp->fileRepository_},
                                          *sp->things_);
  sp->pictures_ = std::make_unique<inventory::Pictures>(
      inventory::Pictures::Stores{.pool = db,
                                  .placeImages = *sp->placeImageRepository_,
                                  .thingImages = *sp->thingImageRepository_,
                                  .files = sp->fileRepository_},
      inventory::UploadLimits{.maxFiles = sp->env_->GetUploadMaxFiles(),
                              .maxBytes = sp->env_->GetUploadMaxBytes()});
  sp->tags_ = std::make_unique<inventory::Tags>(inventory::Tags::Stores{
      .pool = db, .tags = *sp->tagRepository_, .thingTags = *sp->thingTagRepository_});
  sp->findRepository_ = std::make_unique<FindRepository>(db);
  sp->finder_ = std::make_unique<inventory::Finder>(*sp->findRepository_);
  sp->reminderRepository_ = std::make_unique<ReminderRepository>(db);
  sp->reminderDeliveryRepository_ = std::make_unique<ReminderDeliveryRepository>(db);
  sp->reminders_ = std::make_unique<inventory::Reminders>(*sp->reminderRepository_);
  // Joins the delivery repository, the reminders flow and the outbox, so all three have to be made
  // by now.
  sp->digest_ = std::make_unique<inventory::Digest>(
      *sp->reminderDeliveryRepository_, *sp->reminders_, *sp->mailOutbox_,
      inventory::Digest::Options{.publicUrl = sp->env_->GetPublicURL(),
                                 .every = std::chrono::seconds(sp->env_->GetReminderCheckSeconds())});
  sp->stocks_ = std::make_unique<inventory::Stocks>(
      inventory::Stocks::Stores{.pool = db, .stock = *sp->stockRepository_});
  // The lambda keeps this plain pointer, not sp, which is a local here. It stays good after the
  // return because the repository lives on the heap and moving the unique_ptr doesn't move it; the
  // repository must outlive revocation_.
  const UserRepository* users = sp->userRepository_.get();
  sp->revocation_ = std::make_unique<Revocation>(
      sp->env_->GetJWTLifetime(), [users](std::string_view name) { return users->LastTokenChange(name); },
      std::chrono::milliseconds(sp->env_->GetAccountCacheMs()));
  // Three separate counters, so wrong calendar secrets don't use up the guesses allowed for
  // sign-in.
  sp->loginThrottle_ = std::make_unique<GuessThrottle>();
  sp->metricsThrottle_ = std::make_unique<GuessThrottle>();
  sp->calendarThrottle_ = std::make_unique<GuessThrottle>();
  return sp;
}

}  // namespace nookery
