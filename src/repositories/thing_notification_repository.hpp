#pragma once
// The store of reminders (thing_notification), with its SQL.
#include <cstdint>
#include <vector>

#include "models/notification.hpp"
#include "repositories/common.hpp"

namespace nookery {

// The only access to the table "thing_notification". Reads run on the pool; writes in the
// given transaction (opened through another store), or on the pool when there is none.
class ThingNotificationRepository {
 public:
  explicit ThingNotificationRepository(db::Pool& pool) : db(pool) {}

  Status Add(const models::AddThingNotificationRequest& req, db::Tx* tx = nullptr) const;
  Status Delete(std::int64_t thingId, db::Tx* tx = nullptr) const;
  Result<ThingNotification> Get(std::int64_t thingId) const;
  // Reminders dated before the database's current time, latest date first.
  Result<std::vector<ExtThingNotification>> GetExpired() const;
  Status Update(const models::UpdateThingNotificationRequest& req, db::Tx* tx = nullptr) const;

 private:
  db::Pool& db;
};

}  // namespace nookery
