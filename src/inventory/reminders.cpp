/*
 * Reads reminders and changes them through the repository, keeping no state beyond the reference
 * to it. A write opens a transaction, locks the reminder, works out the new date or repeat from
 * the locked row and then commits; a failure before that returns early, so the transaction is
 * dropped with nothing kept. A moved date has to pass Showable before it is stored. Methods that
 * answer with a view read it back through Get after the commit, and the two lists join their
 * reminders to place paths in WithPaths.
 */
#include "inventory/reminders.hpp"

#include <algorithm>
#include <unordered_map>

#include "db/pool.hpp"
#include "repositories/reminder_repository.hpp"
#include "timezone/local.hpp"
#include "timezone/zone.hpp"

namespace nookery::inventory {
namespace {

// The client's zone wins, then the zone kept with the repeat if its name still resolves, then UTC.
// A one-time reminder snoozed without a client zone is therefore counted in UTC.
Zone ZoneFor(const std::optional<Zone>& asked, const std::optional<ReminderRepeat>& repeat) {
  if (asked) return *asked;
  if (repeat) {
    if (auto z = tz::Resolve(repeat->Zone)) return *z;
  }
  return Zone::utc();
}

// A date some client zone could not show is not written.
Status Showable(const Instant& t) {
  if (tz::ShownInEveryZone(t)) return {};
  return fail(Error::refused("the reminder would move outside " + std::string(tz::kShownRange)));
}

}  // namespace

std::optional<RepeatRule> RuleOf(const ReminderRepeat& repeat) {
  auto unit = ParseRepeatUnit(repeat.Unit);
  if (!unit) return std::nullopt;
  return RepeatRule{
      .every = repeat.Every, .unit = *unit, .fromDone = repeat.FromDone, .anchorDay = repeat.AnchorDay};
}

// Walks from the reminder's place up through ParentID, then reverses: with 7 in 3 and 3 in 1, it
// collects 7, 3, 1 and returns 1, 3, 7. PlaceID 0 means no place and gives an empty path; a parent
// that is not in places ends the walk there.
std::vector<ComingItem> WithPaths(std::vector<ComingReminder> reminders,
                                  const std::vector<PlaceStep>& places) {
  std::unordered_map<std::int64_t, const PlaceStep*> byId;
  for (const auto& p : places) byId.emplace(p.ID, &p);
  std::vector<ComingItem> out;
  out.reserve(reminders.size());
  for (auto& r : reminders) {
    ComingItem item{.Reminder = std::move(r), .Path = {}};
    // Walked with a bound: a cycle written outside the service ends after every place once.
    std::optional<std::int64_t> at =
        item.Reminder.PlaceID != 0 ? std::optional<std::int64_t>(item.Reminder.PlaceID) : std::nullopt;
    for (std::size_t steps = 0; at && steps <= byId.size(); ++steps) {
      auto it = byId.find(*at);
      if (it == byId.end()) break;
      item.Path.push_back(*it->second);
      at = it->second->ParentID;
    }
    std::reverse(item.Path.begin(), item.Path.end());
    out.push_back(std::move(item));
  }
  return out;
}

std::string PathText(const std::vector<PlaceStep>& path) {
  std::string out;
  for (const auto& p : path) {
    if (!out.empty()) out += " / ";
    out += p.Title;
  }
  return out;
}

// A missing repeat is not an error and leaves Repeat empty. The reads share no transaction, so
// writers call this after their commit.
Result<ReminderView> Reminders::Get(std::int64_t thingId) const {
  auto n = store_.Get(thingId);
  if (!n) return fail(n.error());
  auto repeat = store_.GetRepeat(thingId);
  if (!repeat) return fail(repeat.error());
  auto done = store_.DoneHistory(thingId);
  if (!done) return fail(done.error());
  return ReminderView{thingId, n->NotificationDate, std::move(*repeat), std::move(*done)};
}

Result<std::vector<ComingItem>> Reminders::Coming(const std::optional<Instant>& from,
                                                  const Instant& to) const {
  auto list = store_.Coming(from, to, kComingLimit);
  if (!list) return fail(list.error());
  std::vector<std::int64_t> ids;
  for (const auto& r : *list)
    if (r.PlaceID != 0) ids.push_back(r.PlaceID);
  // Sorted first because std::unique drops only neighbouring duplicates: 5, 2, 5 becomes 2, 5.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto places = store_.WithAncestors(ids);
  if (!places) return fail(places.error());
  return WithPaths(std::move(*list), *places);
}

Result<std::vector<ComingItem>> Reminders::All() const {
  auto list = store_.All();
  if (!list) return fail(list.error());
  std::vector<std::int64_t> ids;
  for (const auto& r : *list)
    if (r.PlaceID != 0) ids.push_back(r.PlaceID);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto places = store_.WithAncestors(ids);
  if (!places) return fail(places.error());
  return WithPaths(std::move(*list), *places);
}

Result<ReminderView> Reminders::SetRepeat(std::int64_t thingId, const RepeatRule& rule, const Zone& zone,
                                          const std::string& zoneName) const {
  auto tx = store_.BeginTx();
  if (!tx) return fail(tx.error());
  // The anchor day is taken from the locked row, so the date cannot move between reading it and
  // storing the repeat. It is the local day: 23:30 UTC on 31 January is 1 February in a zone one
  // hour ahead, which gives anchor 1.
  auto n = store_.Lock(thingId, *tx);
  if (!n) return fail(n.error());
  const ReminderRepeat repeat{.ThingID = thingId,
                              .Every = rule.every,
                              .Unit = std::string(RepeatUnitName(rule.unit)),
                              .FromDone = rule.fromDone,
                              .AnchorDay = LocalDay(zone, n->NotificationDate.instant),
                              .Zone = zoneName};
  if (auto st = store_.PutRepeat(repeat, &*tx); !st) return fail(st.error());
  if (auto st = tx->Commit(); !st) return fail(st.error());
  return Get(thingId);
}

Status Reminders::ClearRepeat(std::int64_t thingId) const {
  auto tx = store_.BeginTx();
  if (!tx) return fail(tx.error());
  // The lock also makes a missing reminder fail here. The reminder keeps its date, and the next
  // Done treats it as a one-time one.
  if (auto n = store_.Lock(thingId, *tx); !n) return fail(n.error());
  if (auto st = store_.DeleteRepeat(thingId, &*tx); !st) return st;
  return tx->Commit();
}

Result<DoneOutcome> Reminders::Done(std::int64_t thingId, const std::optional<Zone>& asked) const {
  auto tx = store_.BeginTx();
  if (!tx) return fail(tx.error());
  // Locked: two taps on done move a reminder on twice, one after the other, never from the same
  // date to the same next date.
  auto n = store_.Lock(thingId, *tx);
  if (!n) return fail(n.error());
  auto repeat = store_.GetRepeat(thingId, &*tx);
  if (!repeat) return fail(repeat.error());
  auto rule = *repeat ? RuleOf(**repeat) : std::nullopt;
  if (!rule) {
    // A one-time reminder is over once done.
    auto now = store_.Now(*tx);
    if (!now) return fail(now.error());
    if (auto st = store_.DeleteReminder(thingId, *tx); !st) return fail(st.error());
    if (auto st = tx->Commit(); !st) return fail(st.error());
    return DoneOutcome{Time{*now, Zone::utc()}, std::nullopt};
  }
  const Zone zone = ZoneFor(asked, *repeat);
  const Instant due = n->NotificationDate.instant;
  auto doneAt = store_.RecordDone(thingId, due, *tx);
  if (!doneAt) return fail(doneAt.error());
  // Must come before NextAfterDone, which steps by this anchor. With anchor 31, a reminder on 30
  // April keeps 31 and goes on to 31 May; one snoozed to 3 May takes anchor 3 and goes on to 3
  // June.
  rule->anchorDay = AnchorFor(zone, due, rule->anchorDay);
  const Instant next = NextAfterDone(zone, due, *rule, doneAt->instant);
  // Refusing here also discards the done entry recorded above, since nothing is committed yet.
  if (auto st = Showable(next); !st) return fail(st.error());
  if (auto st = store_.Move(thingId, next, *tx); !st) return fail(st.error());
  ReminderRepeat kept = **repeat;
  // Counted from done, the anchor follows the new date. Otherwise the rule's own day is kept even
  // when the next month is shorter: a reminder moved to 28 February still stores 31. The kept zone
  // stays as it was, even if the client asked for another.
  kept.AnchorDay = rule->fromDone ? LocalDay(zone, next) : rule->anchorDay;
  if (kept.AnchorDay != (*repeat)->AnchorDay) {
    if (auto st = store_.PutRepeat(kept, &*tx); !st) return fail(st.error());
  }
  if (auto st = tx->Commit(); !st) return fail(st.error());
  // The move is already committed, so an error from this read does not undo it.
  auto view = Get(thingId);
  if (!view) return fail(view.error());
  return DoneOutcome{*doneAt, std::move(*view)};
}

Result<ReminderView> Reminders::Snooze(std::int64_t thingId, std::int64_t days,
                                       const std::optional<Zone>& asked) const {
  auto tx = store_.BeginTx();
  if (!tx) return fail(tx.error());
  auto n = store_.Lock(thingId, *tx);
  if (!n) return fail(n.error());
  auto repeat = store_.GetRepeat(thingId, &*tx);
  if (!repeat) return fail(repeat.error());
  auto now = store_.Now(*tx);
  if (!now) return fail(now.error());
  // Only the date moves; the stored anchor is left alone, and Done corrects it later through
  // AnchorFor.
  const Instant next = Snoozed(ZoneFor(asked, *repeat), n->NotificationDate.instant, days, *now);
  if (auto st = Showable(next); !st) return fail(st.error());
  if (auto st = store_.Move(thingId, next, *tx); !st) return fail(st.error());
  if (auto st = tx->Commit(); !st) return fail(st.error());
  return Get(thingId);
}

}  // namespace nookery::inventory
