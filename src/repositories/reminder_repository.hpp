#pragma once
// The store of what comes with a reminder: its repeat (reminder_repeat), when it was done
// (reminder_done), its date as a repeat or a snooze moves it, and the lists of what is coming.
#include <cstdint>
#include <optional>
#include <vector>

#include "models/notification.hpp"
#include "models/reminder.hpp"
#include "repositories/common.hpp"

namespace nookery {

// How many times of done a reminder keeps.
inline constexpr int kDoneKept = 20;

class ReminderRepository {
 public:
  explicit ReminderRepository(db::Pool& pool) : db(pool) {}

  // Reminders dated in [from, to) (from absent: everything before to), earliest first, at most
  // limit, each with its repeat. A date outside the years the service shows is left out.
  Result<std::vector<ComingReminder>> Coming(const std::optional<Instant>& from, const Instant& to,
                                             std::int64_t limit) const;
  // Every reminder, with its repeat, in the order of the things.
  Result<std::vector<ComingReminder>> All() const;
  // The places and every place above them, each once, in no order.
  Result<std::vector<PlaceStep>> WithAncestors(const std::vector<std::int64_t>& placeIds) const;

  // The reminder's row; the no-row error when none.
  Result<ThingNotification> Get(std::int64_t thingId, db::Tx* tx = nullptr) const;
  // The reminder's row, locked for the rest of the transaction; the no-row error when none.
  Result<ThingNotification> Lock(std::int64_t thingId, db::Tx& tx) const;
  Result<std::optional<ReminderRepeat>> GetRepeat(std::int64_t thingId, db::Tx* tx = nullptr) const;
  Status PutRepeat(const ReminderRepeat& repeat, db::Tx* tx = nullptr) const;
  Status DeleteRepeat(std::int64_t thingId, db::Tx* tx = nullptr) const;
  // Moves the reminder's date (updated_at to the transaction's time).
  Status Move(std::int64_t thingId, const Instant& date, db::Tx& tx) const;
  // Records a time of done and forgets all but the latest kDoneKept; the time is the database's.
  Result<Time> RecordDone(std::int64_t thingId, const Instant& dueAt, db::Tx& tx) const;
  Status DeleteReminder(std::int64_t thingId, db::Tx& tx) const;
  // Latest first.
  Result<std::vector<ReminderDone>> DoneHistory(std::int64_t thingId) const;
  // The database's clock, for the time of a write in the same transaction.
  Result<Instant> Now(db::Tx& tx) const;

  Result<db::Tx> BeginTx() const { return db.Begin(db::kBeginReadCommitted); }

 private:
  db::Pool& db;
};

}  // namespace nookery
