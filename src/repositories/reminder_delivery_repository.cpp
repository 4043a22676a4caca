/*
 * Stores per account the digest's mail settings, the days claimed for it and the hash behind its
 * calendar address. Settings and calendar rows are upserted on user_id, so an account has at most
 * one of each, and these run straight on the pool. The daily record needs a transaction and an
 * order: ClaimDay inserts the day's row first, then SetDayCount fills in that same row. Plain
 * writes pass through Done, which turns a result into a bare status.
 */
#include "repositories/reminder_delivery_repository.hpp"

namespace nookery {
namespace {

constexpr const char* kGetMail = "SELECT user_id, email, minute, zone FROM reminder_mail WHERE user_id = $1";
constexpr const char* kAllMail = "SELECT user_id, email, minute, zone FROM reminder_mail ORDER BY user_id";
constexpr const char* kPutMail =
    "INSERT INTO reminder_mail (user_id, email, minute, zone) VALUES ($1, $2, $3, $4) ON CONFLICT (user_id) "
    "DO "
    "UPDATE SET email = EXCLUDED.email, minute = EXCLUDED.minute, zone = EXCLUDED.zone, updated_at = now()";
constexpr const char* kDeleteMail = "DELETE FROM reminder_mail WHERE user_id = $1";
// RETURNING yields a row only when the insert went in; on a conflict it yields none, and ClaimDay
// reads that as false. For user 7 and one day, the first claim returns 7 and a repeat returns
// nothing. A rollback takes the claim back, so the day can be claimed again.
constexpr const char* kClaimDay =
    "INSERT INTO reminder_mail_day (user_id, day) VALUES ($1, $2::date) ON CONFLICT DO NOTHING RETURNING "
    "user_id";
// Without a claimed row for that day this changes nothing and still succeeds, so ClaimDay has to
// come first.
constexpr const char* kSetDayCount =
    "UPDATE reminder_mail_day SET reminders = $3, sent_at = now() WHERE user_id = $1 AND day = $2::date";
constexpr const char* kCalendarSince = "SELECT created_at FROM reminder_calendar WHERE user_id = $1";
// A new secret also resets created_at, so CalendarSince gives the time of the current secret, not
// of the first one.
constexpr const char* kPutCalendar =
    "INSERT INTO reminder_calendar (user_id, secret_hash) VALUES ($1, $2) ON CONFLICT (user_id) DO UPDATE "
    "SET "
    "secret_hash = EXCLUDED.secret_hash, created_at = now()";
constexpr const char* kDeleteCalendar = "DELETE FROM reminder_calendar WHERE user_id = $1";
constexpr const char* kCalendarSecrets = "SELECT user_id, secret_hash FROM reminder_calendar";

Result<ReminderMail> ScanMail(const db::Rows& r, int i) {
  auto user = r.int64(i, 0);
  // Read as int64 and narrowed below; PutMail widens it back for the parameter.
  auto minute = r.int64(i, 2);
  if (!user) return fail(user.error());
  if (!minute) return fail(minute.error());
  return ReminderMail{.UserID = *user,
                      .Email = std::string(r.text(i, 1)),
                      .Minute = static_cast<int>(*minute),
                      .Zone = std::string(r.text(i, 3))};
}

Status Done(const Result<db::Rows>& rows) {
  if (!rows) return fail(rows.error());
  return {};
}

}  // namespace

Result<std::optional<ReminderMail>> ReminderDeliveryRepository::GetMail(std::int64_t userId) const {
  auto rows = db.Query(kGetMail, {db::P(userId)});
  if (!rows) return fail(rows.error());
  // No row is a normal answer here, an empty optional; only a failed query or an unreadable row is
  // an error.
  if (rows->empty()) return std::optional<ReminderMail>();
  auto m = ScanMail(*rows, 0);
  if (!m) return fail(m.error());
  return std::optional<ReminderMail>(std::move(*m));
}

Result<std::vector<ReminderMail>> ReminderDeliveryRepository::AllMail() const {
  auto rows = db.Query(kAllMail, {});
  if (!rows) return fail(rows.error());
  return ScanAll(*rows, ScanMail);
}

Status ReminderDeliveryRepository::PutMail(const ReminderMail& m) const {
  return Done(db.Query(kPutMail, {db::P(m.UserID), db::P(m.Email), db::P(static_cast<std::int64_t>(m.Minute)),
                                  db::P(m.Zone)}));
}

Status ReminderDeliveryRepository::DeleteMail(std::int64_t userId) const {
  return Done(db.Query(kDeleteMail, {db::P(userId)}));
}

Result<bool> ReminderDeliveryRepository::ClaimDay(std::int64_t userId, std::string_view day,
                                                  db::Tx& tx) const {
  auto rows = tx.Query(kClaimDay, {db::P(userId), db::P(day)});
  if (!rows) return fail(rows.error());
  return !rows->empty();
}

Status ReminderDeliveryRepository::SetDayCount(std::int64_t userId, std::string_view day,
                                               std::int64_t reminders, db::Tx& tx) const {
  return Done(tx.Query(kSetDayCount, {db::P(userId), db::P(day), db::P(reminders)}));
}

Result<std::optional<Time>> ReminderDeliveryRepository::CalendarSince(std::int64_t userId) const {
  auto rows = db.Query(kCalendarSince, {db::P(userId)});
  if (!rows) return fail(rows.error());
  if (rows->empty()) return std::optional<Time>();
  auto t = rows->time(0, 0);
  if (!t) return fail(t.error());
  return std::optional<Time>(*t);
}

Status ReminderDeliveryRepository::PutCalendar(std::int64_t userId, std::string_view hash) const {
  return Done(db.Query(kPutCalendar, {db::P(userId), db::P(hash)}));
}

Status ReminderDeliveryRepository::DeleteCalendar(std::int64_t userId) const {
  return Done(db.Query(kDeleteCalendar, {db::P(userId)}));
}

Result<std::vector<CalendarSecret>> ReminderDeliveryRepository::CalendarSecrets() const {
  auto rows = db.Query(kCalendarSecrets, {});
  if (!rows) return fail(rows.error());
  return ScanAll(*rows, [](const db::Rows& r, int i) -> Result<CalendarSecret> {
    auto user = r.int64(i, 0);
    if (!user) return fail(user.error());
    // The hash is passed on as stored; comparing it is left to the caller.
    return CalendarSecret{*user, std::string(r.text(i, 1))};
  });
}

}  // namespace nookery
