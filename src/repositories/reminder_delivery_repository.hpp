#pragma once
// The store of how accounts are told of reminders: the daily digest's address and time
// (reminder_mail), the days it was given (reminder_mail_day), and the secret calendar addresses
// (reminder_calendar, by the hash of the secret).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/reminder.hpp"
#include "repositories/common.hpp"

namespace nookery {

struct CalendarSecret {
  std::int64_t UserID = 0;
  std::string Hash;  // SHA-256 of the secret, lower-case hex
};

class ReminderDeliveryRepository {
 public:
  explicit ReminderDeliveryRepository(db::Pool& pool) : db(pool) {}

  Result<std::optional<ReminderMail>> GetMail(std::int64_t userId) const;
  Result<std::vector<ReminderMail>> AllMail() const;
  Status PutMail(const ReminderMail& mail) const;
  Status DeleteMail(std::int64_t userId) const;

  // Claims the account's digest of that day ("YYYY-MM-DD" on its clock): true for the one caller
  // whose row went in; false when the day was claimed before (here or by another instance). A
  // claim made by a transaction not yet ended waits for it.
  Result<bool> ClaimDay(std::int64_t userId, std::string_view day, db::Tx& tx) const;
  Status SetDayCount(std::int64_t userId, std::string_view day, std::int64_t reminders, db::Tx& tx) const;

  Result<std::optional<Time>> CalendarSince(std::int64_t userId) const;
  // Replaces the account's secret, so the old address stops working in the same commit.
  Status PutCalendar(std::int64_t userId, std::string_view hash) const;
  Status DeleteCalendar(std::int64_t userId) const;
  // Every account's hash: a household has a few, compared one by one in constant time.
  Result<std::vector<CalendarSecret>> CalendarSecrets() const;

  Result<db::Tx> BeginTx() const { return db.Begin(db::kBeginReadCommitted); }

 private:
  db::Pool& db;
};

}  // namespace nookery
