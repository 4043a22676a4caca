// Repeating a reminder, done and snooze, and the list of what is coming.
#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>

#include "api/v1/reminder/handlers.hpp"
#include "api/v1/reminder/zone_of.hpp"
#include "dto/common.hpp"
#include "dto/reminder.hpp"
#include "inventory/reminders.hpp"
#include "mappers/reminder.hpp"
#include "timezone/local.hpp"
#include "timezone/zone.hpp"

namespace nookery::api {
namespace {

constexpr std::int64_t kMaxSnoozeDays = 366;
constexpr auto kComingDays = std::chrono::days(30);

// A missing reminder is 404 {} on every route here.
template <class T>
Status Failed(const Result<T>& r) {
  // A template because the callers pass results of different types, a plain Status among them.
  // Call it only with a failed result, as it reads the error.
  return r.error().isNoRows() ? httpError(404) : fail(r.error());
}

// The cast drops the digits of the system clock below a microsecond.
Instant Now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// An empty from means the client set no lower bound, and is passed on as such; to has a value in
// every case.
struct Range {
  std::optional<Instant> from;
  Instant to;
};

// Takes the raw request target and reads "from" and "to" out of its query. Without a "?" the query
// is empty and the default stands: no start, and an end 30 days from now.
Result<Range> ReadRange(std::string_view target) {
  const auto mark = target.find('?');
  // A string of its own, since the params_view below only refers to the text; it must live until
  // the loop is done.
  const std::string raw(mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1));
  // Checked first because params_view throws on a malformed query, while this gives the client a
  // 400.
  if (!boost::urls::parse_query(raw)) return httpError(400, "the query string is not valid");
  Range range{std::nullopt, Now() + kComingDays};
  // The option makes "+" decode to a blank, so a zone offset like +02:00 arrives intact when sent
  // as %2B02:00.
  for (auto p : boost::urls::params_view(raw, boost::urls::encoding_opts(true))) {
    // Unknown keys are passed over. When a key is given twice the last value counts, but an
    // earlier one that cannot be parsed still refuses the request.
    if (p.key != "from" && p.key != "to") continue;
    auto t = tz::ParseShownRFC3339(p.value);
    if (!t) return httpError(400, std::string(p.key) + ": " + t.error().text());
    if (p.key == "from") {
      range.from = t->instant;
    } else {
      range.to = t->instant;
    }
  }
  // Tested after the loop so that the order of the keys does not matter and the default end is
  // covered as well: a from 40 days ahead without a to is refused, as the end is then 30 days
  // ahead. Equal ends are refused too.
  if (range.from && *range.from >= range.to) return httpError(400, "from must lie before to");
  return range;
}

}  // namespace

http::Handler GetComingRemindersHandler(const inventory::Reminders& reminders) {
  return [&reminders](http::Context& ctx) -> Status {
    auto range = ReadRange(ctx.req.target());
    if (!range) return std::unexpected(range.error());
    auto list = reminders.Coming(range->from, range->to);
    if (!list) return fail(list.error());
    return ctx.json(mappers::ConvertToComingRemindersResponseDTO(*list, ctx.zone, Now()));
  };
}

http::Handler GetReminderHandler(const inventory::Reminders& reminders) {
  return [&reminders](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    auto view = reminders.Get(*id);
    if (!view) return Failed(view);
    return ctx.json(mappers::ConvertToReminderResponseDTO(*view, ctx.zone));
  };
}

http::Handler PutReminderRepeatHandler(const inventory::Reminders& reminders) {
  return [&reminders](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    dto::ReminderRepeatRequest body;
    if (auto st = ctx.parse(body); !st) return st;
    if (!ctx.validate(body)) return {};
    // Checked here so that the client learns the permitted range; the text is built from the same
    // constant as the test.
    if (body.Every < 1 || body.Every > inventory::kMaxEvery) {
      return httpError(400, "every must be a whole number from 1 to " + std::to_string(inventory::kMaxEvery));
    }
    auto unit = inventory::ParseRepeatUnit(body.Unit);
    if (!unit) return httpError(400, "unit must be day, week, month or year");
    // Left out, from means "date": the rule then gets fromDone = false.
    const std::string from = body.From.value_or("date");
    if (from != "date" && from != "done") return httpError(400, "from must be date or done");
    // A repeat needs a definite zone, so a missing or unknown header falls back to UTC. The zone
    // and its name passed below must be of the same zone.
    const Zone zone = ClientZone(ctx).value_or(Zone::utc());
    auto view = reminders.SetRepeat(
        *id,
        inventory::RepeatRule{.every = body.Every, .unit = *unit, .fromDone = from == "done", .anchorDay = 1},
        zone, tz::ZoneName(zone));
    if (!view) return Failed(view);
    return ctx.json(mappers::ConvertToReminderResponseDTO(*view, ctx.zone));
  };
}

http::Handler DeleteReminderRepeatHandler(const inventory::Reminders& reminders) {
  return [&reminders](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    // The reminder is read again after the repeat is cleared, so the answer shows it without the
    // rule. Either step can end in 404 when there is no row.
    if (auto st = reminders.ClearRepeat(*id); !st) return Failed(st);
    auto view = reminders.Get(*id);
    if (!view) return Failed(view);
    return ctx.json(mappers::ConvertToReminderResponseDTO(*view, ctx.zone));
  };
}

http::Handler DoneReminderHandler(const inventory::Reminders& reminders) {
  return [&reminders](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    // The optional is passed on as it is, with no fallback to UTC as in the repeat handler, so
    // Done can tell that the client named no zone. Snooze below does the same.
    auto done = reminders.Done(*id, ClientZone(ctx));
    if (!done) return Failed(done);
    return ctx.json(mappers::ConvertToReminderDoneResponseDTO(*done, ctx.zone));
  };
}

http::Handler SnoozeReminderHandler(const inventory::Reminders& reminders) {
  return [&reminders](http::Context& ctx) -> Status {
    auto id = ctx.paramInt("thingId");
    if (!id) return fail(id.error());
    dto::SnoozeReminderRequest body;
    if (auto st = ctx.parse(body); !st) return st;
    if (!ctx.validate(body)) return {};
    // Both ends are permitted: 1 and 366 pass, 0 and 367 are refused before the reminder is
    // touched.
    if (body.Days < 1 || body.Days > kMaxSnoozeDays) {
      return httpError(400, "days must be a whole number from 1 to " + std::to_string(kMaxSnoozeDays));
    }
    auto view = reminders.Snooze(*id, body.Days, ClientZone(ctx));
    if (!view) return Failed(view);
    return ctx.json(mappers::ConvertToReminderResponseDTO(*view, ctx.zone));
  };
}

}  // namespace nookery::api
