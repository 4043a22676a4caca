/*
 * Queues at most one reminder mail per account and local day. A background thread repeats RunOnce
 * and sleeps in between until the next look is due or Wake is called. RunOnce works out each
 * account's local day and minute, claims that day in the database, commits, and only then builds
 * the text for the outbox. mu_ guards only woken_, the flag between Wake and the thread.
 */
#include "inventory/digest.hpp"

#include <pthread.h>

#include <cstdio>

#include "core/log.hpp"
#include "db/pool.hpp"
#include "mail/outbox.hpp"
#include "repositories/reminder_delivery_repository.hpp"
#include "timezone/detail.hpp"
#include "timezone/local.hpp"
#include "timezone/zone.hpp"

namespace nookery::inventory {
namespace {

constexpr std::int64_t kDay = tz::detail::kSecondsPerDay;

std::string DayText(std::int64_t days) {
  const auto c = tz::detail::CivilFromDays(days);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(c.year), c.month, c.day);
  return buf;
}

// "2024-05-01 09:00" of the instant on the zone's clock.
std::string Minute(const Zone& zone, const Instant& t) {
  return tz::Display(Time{t, zone}).substr(0, 16);
}

Instant Now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

}  // namespace

DigestMail BuildDigest(const std::vector<ComingItem>& due, const Zone& zone, const Instant& now,
                       const std::string& publicUrl) {
  DigestMail mail;
  mail.subject = due.size() == 1 ? "Nookery: 1 reminder due"
                                 : "Nookery: " + std::to_string(due.size()) + " reminders due";
  // Lines keep the order of due within their section. Overdue means before now, not before today:
  // with now at 09:00, a reminder of 08:00 today is overdue and one at 09:00 sharp is due today.
  std::string overdue, today;
  for (const auto& item : due) {
    const ComingReminder& r = item.Reminder;
    std::string line = "- " + r.ThingTitle;
    const std::string path = PathText(item.Path);
    if (!path.empty()) line += " (" + path + ")";
    line += ", " + Minute(zone, r.NotificationDate.instant) + "\n";
    if (!publicUrl.empty()) line += "  " + publicUrl + "#/thing/" + std::to_string(r.ThingID) + "\n";
    (r.NotificationDate.instant < now ? overdue : today) += line;
  }
  if (!overdue.empty()) mail.body += "Overdue:\n" + overdue;
  if (!today.empty()) mail.body += std::string(overdue.empty() ? "" : "\n") + "Due today:\n" + today;
  return mail;
}

Digest::Digest(const ReminderDeliveryRepository& delivery, const Reminders& reminders, MailOutbox& outbox,
               Options options)
    : delivery_(delivery), reminders_(reminders), outbox_(outbox), options_(std::move(options)) {}

Digest::~Digest() {
  if (thread_.joinable()) {
    thread_.request_stop();
    cv_.notify_all();
    thread_.join();
  }
}

void Digest::Start() {
  if (thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void Digest::Wake() {
  {
    // Set under mu_, so that a wake cannot slip in between the thread's test of woken_ and its
    // sleep.
    std::lock_guard lk(mu_);
    woken_ = true;
  }
  cv_.notify_all();
}

void Digest::run(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "nk-digest");
  while (!stop.stop_requested()) {
    if (auto n = RunOnce(Now()); !n) LogLine("reminder mail: " + n.error().text());
    // The next look: the start of the next minute (a digest is due at a whole minute), or
    // sooner when a setting changes.
    const auto now = std::chrono::system_clock::now();
    // The added millisecond matters for a look ending exactly at 09:00:00: ceil alone would give
    // 09:00:00 back and the wait would end at once; this way it gives 09:01:00.
    const auto next = options_.every.count() > 0
                          ? now + options_.every
                          : std::chrono::ceil<std::chrono::minutes>(now + std::chrono::milliseconds(1));
    std::unique_lock lk(mu_);
    // A Wake during the look has left woken_ set, so the wait returns at once; a stop request ends
    // it too.
    cv_.wait_until(lk, stop, next, [this] { return woken_; });
    woken_ = false;
  }
}

Result<int> Digest::RunOnce(const Instant& now) {
  auto accounts = delivery_.AllMail();
  if (!accounts) return fail(accounts.error());
  int queued = 0;
  for (const auto& account : *accounts) {
    const Zone zone = tz::Resolve(account.Zone).value_or(Zone::utc());
    const std::int64_t local = tz::LocalSeconds(zone, now);
    const std::int64_t day = tz::detail::FloorDiv(local, kDay);
    // At 09:00 on 2024-05-01 day is 19844 and 32400 seconds remain, which is minute 540. An
    // account set to 540 passes then and at later looks that day, so a late start still gives the
    // digest.
    if ((local - day * kDay) / 60 < account.Minute) continue;
    const std::string dayText = DayText(day);
    auto tx = delivery_.BeginTx();
    if (!tx) return fail(tx.error());
    // The day's row is the claim: an instance that inserts it gives the digest; another one
    // waits for that transaction and then finds the row there.
    auto claimed = delivery_.ClaimDay(account.UserID, dayText, *tx);
    if (!claimed) return fail(claimed.error());
    if (!*claimed) continue;
    // The bound is the next local midnight turned back into an instant, so a day of 23 or 25 hours
    // also ends by its own clock.
    auto due = reminders_.Coming(std::nullopt, tz::FromLocal(zone, (day + 1) * kDay));
    if (!due) return fail(due.error());
    if (auto st = delivery_.SetDayCount(account.UserID, dayText, static_cast<std::int64_t>(due->size()), *tx);
        !st)
      return fail(st.error());
    // Committed before the mail is queued, so no later look gives this day again. A failure
    // further up drops the transaction and the claim with it, leaving the day to the next look.
    if (auto st = tx->Commit(); !st) return fail(st.error());
    // An empty day stays claimed too, with a count of 0.
    if (due->empty()) continue;
    const DigestMail mail = BuildDigest(*due, zone, now, options_.publicUrl);
    if (outbox_.Send(account.Email, mail.subject, mail.body)) ++queued;
  }
  return queued;
}

}  // namespace nookery::inventory
