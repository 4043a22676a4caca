#pragma once
// The store of reminders (thing_notification), with its SQL.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/notification.hpp"
#include "repositories/common.hpp"

namespace nookery {

// A reminder whose stored date some client zone would show outside the years 0001 to 9999, or
// that cannot be read at all: written before such dates were refused, or by hand.
struct UnshownDate {
  std::int64_t ThingID = 0;
  std::string Stored;  // the database's text of the date
};

// The SQLSTATE of the error that Get returns for such a reminder (datetime field overflow).
inline constexpr std::string_view kUnshownDateState = "22008";

// The only access to the table "thing_notification". Reads run on the pool; writes in the
// given transaction (opened through another store), or on the pool when there is none.
class ThingNotificationRepository {
 public:
  explicit ThingNotificationRepository(db::Pool& pool) : db(pool) {}

  Status Add(const models::AddThingNotificationRequest& req, db::Tx* tx = nullptr) const;
  Status Delete(std::int64_t thingId, db::Tx* tx = nullptr) const;
  // A reminder whose date cannot be shown is an error of state kUnshownDateState, whose text
  // says so.
  Result<ThingNotification> Get(std::int64_t thingId) const;
  // Reminders dated before the database's current time, latest date first. Those whose date
  // cannot be shown are left out, and added to unshown when it is given.
  Result<std::vector<ExtThingNotification>> GetExpired(std::vector<UnshownDate>* unshown = nullptr) const;
  Status Update(const models::UpdateThingNotificationRequest& req, db::Tx* tx = nullptr) const;

 private:
  db::Pool& db;
};

}  // namespace nookery
