/*
 * Writes reminders as the text of an iCalendar feed, and makes, hashes and compares calendar
 * secrets. CalendarFeed goes through the reminders twice: first to collect the named zones with
 * the time span each needs, which AppendZone writes as VTIMEZONE blocks, then to write one VEVENT
 * per reminder. Titles and places pass through CalendarText before FoldLine, which wraps and ends
 * each line of the feed. The secret functions share only the hex writer and keep no state.
 */
#include "inventory/calendar.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "timezone/detail.hpp"
#include "timezone/local.hpp"
#include "timezone/zone.hpp"

namespace nookery::inventory {
namespace {

constexpr std::int64_t kDay = tz::detail::kSecondsPerDay;
constexpr char kHex[] = "0123456789abcdef";

std::string Hex(const unsigned char* p, std::size_t n) {
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

// Rounds down, not toward zero, so half a second before 1970 gives -1.
std::int64_t Seconds(const Instant& t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

// "YYYYMMDDTHHMMSS" of seconds on some clock.
std::string Stamp(std::int64_t clockSeconds) {
  // Floor division keeps s within 0 to 86399 before 1970 too: -1 is day -1 at 23:59:59.
  const std::int64_t d = tz::detail::FloorDiv(clockSeconds, kDay);
  const std::int64_t s = clockSeconds - d * kDay;
  const auto c = tz::detail::CivilFromDays(d);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04lld%02d%02dT%02lld%02lld%02lld", static_cast<long long>(c.year), c.month,
                c.day, static_cast<long long>(s / 3600), static_cast<long long>(s / 60 % 60),
                static_cast<long long>(s % 60));
  return buf;
}

std::string UtcStamp(const Instant& t) {
  return Stamp(Seconds(t)) + "Z";
}

// The sign is written apart from the digits, so -12600 gives "-0330"; seconds appear only when the
// offset is no whole number of minutes.
std::string Offset(std::int32_t seconds) {
  const std::int32_t a = std::abs(seconds);
  char buf[48];
  if (a % 60 != 0) {
    std::snprintf(buf, sizeof buf, "%c%02d%02d%02d", seconds < 0 ? '-' : '+', a / 3600, a / 60 % 60, a % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%c%02d%02d", seconds < 0 ? '-' : '+', a / 3600, a / 60 % 60);
  }
  return buf;
}

// The first second in (lo, hi] at which the zone's offset is no longer the one at lo.
std::int64_t ChangeIn(const Zone& zone, std::int64_t lo, std::int64_t hi) {
  const std::int32_t at = tz::OffsetSeconds(zone, lo);
  // The offset at lo stays equal to `at`, while the caller has already seen a different one at hi.
  // A day's span closes in at most 17 halvings.
  while (hi - lo > 1) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (tz::OffsetSeconds(zone, mid) == at) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return hi;
}

// A VTIMEZONE of the zone's offsets from `from` to `to`: one observance for the offset at the
// start, then one per change, found by looking once a day and narrowing down to the second.
void AppendZone(std::string& out, const Zone& zone, std::int64_t from, std::int64_t to) {
  out += FoldLine("BEGIN:VTIMEZONE");
  out += FoldLine("TZID:" + tz::ZoneName(zone));
  std::int32_t offset = tz::OffsetSeconds(zone, from);
  // For a change from +3600 to +7200 at 01:00 UTC the onset is written as 02:00, the old offset's
  // clock time.
  auto observance = [&](std::int64_t at, std::int32_t before, std::int32_t after) {
    // Judged only by the direction of the change, so the opening observance, with equal offsets,
    // is STANDARD even when `from` lies in summer.
    const char* kind = after > before ? "DAYLIGHT" : "STANDARD";
    out += FoldLine(std::string("BEGIN:") + kind);
    // The onset as the clocks showed it just before.
    out += FoldLine("DTSTART:" + Stamp(at + before));
    out += FoldLine("TZOFFSETFROM:" + Offset(before));
    out += FoldLine("TZOFFSETTO:" + Offset(after));
    out += FoldLine(std::string("END:") + kind);
  };
  observance(from, offset, offset);
  for (std::int64_t t = from; t < to; t += kDay) {
    // The last step may be shorter than a day, so that nothing after `to` is looked at.
    const std::int64_t next = std::min(t + kDay, to);
    const std::int32_t o = tz::OffsetSeconds(zone, next);
    if (o == offset) continue;
    observance(ChangeIn(zone, t, next), offset, o);
    offset = o;
  }
  out += FoldLine("END:VTIMEZONE");
}

// Without a result the caller writes the event in UTC and needs no VTIMEZONE for it.
std::optional<Zone> NamedZone(const std::optional<ReminderRepeat>& repeat) {
  if (!repeat) return std::nullopt;
  auto z = tz::Resolve(repeat->Zone);
  if (!z || z->tz == nullptr) return std::nullopt;
  return z;
}

}  // namespace

std::string CalendarText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case ';':
        out += "\\;";
        break;
      case ',':
        out += "\\,";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        // A CR before an LF is dropped because the LF writes the break: "a\r\nb" gets one "\\n",
        // and a lone CR gets one as well.
        if (i + 1 >= text.size() || text[i + 1] != '\n') out += "\\n";
        break;
      default:
        // Other control characters, tabs included, are left out. The cast keeps bytes from 0x80
        // up, the parts of UTF-8 sequences, from comparing as negative where char is signed.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
    }
  }
  return out;
}

// Takes a line without its ending and adds the CRLF itself. 160 ASCII characters become pieces of
// 75, 74 and 11.
std::string FoldLine(std::string_view line) {
  std::string out;
  std::size_t limit = 75;  // octets on the first line; a continuation's leading space counts
  while (line.size() > limit) {
    std::size_t cut = limit;
    // Back to the start of a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    out.append(line.substr(0, cut));
    out += "\r\n ";
    line.remove_prefix(cut);
    limit = 74;
  }
  out.append(line);
  out += "\r\n";
  return out;
}

std::string RepeatRule(const ReminderRepeat& repeat, int localMonth) {
  std::string rule;
  const std::string interval = ";INTERVAL=" + std::to_string(repeat.Every);
  // A day the month lacks falls on its last day: the last of the days up to the anchor that
  // the month has.
  auto days = [](int anchor) {
    // Every month has the days up to 28, so these need no list. Anchor 31 gives 28,29,30,31 with
    // BYSETPOS=-1, which picks the 30th in April.
    if (anchor <= 28) return "BYMONTHDAY=" + std::to_string(anchor);
    std::string list = "BYMONTHDAY=28";
    for (int d = 29; d <= anchor; ++d) list += "," + std::to_string(d);
    return list + ";BYSETPOS=-1";
  };
  if (repeat.Unit == "day") return "FREQ=DAILY" + interval;
  if (repeat.Unit == "week") return "FREQ=WEEKLY" + interval;
  if (repeat.Unit == "month") return "FREQ=MONTHLY" + interval + ";" + days(repeat.AnchorDay);
  // Any unit other than the three above ends up here as yearly. Anchor 29 in month 2 means the
  // 29th in leap years and the 28th in the others.
  return "FREQ=YEARLY" + interval + ";BYMONTH=" + std::to_string(localMonth) + ";" + days(repeat.AnchorDay);
}

std::string CalendarFeed(const std::vector<ComingItem>& reminders, std::string_view uidHost,
                         const Instant& now) {
  std::string out;
  out += FoldLine("BEGIN:VCALENDAR");
  out += FoldLine("VERSION:2.0");
  out += FoldLine("PRODID:-//Nookery//Reminders//EN");
  out += FoldLine("CALSCALE:GREGORIAN");
  out += FoldLine("METHOD:PUBLISH");
  out += FoldLine("X-WR-CALNAME:Nookery");

  // The zones of the repeating reminders, each over the stretch its events need, within a few
  // years back and twenty ahead (beyond, a calendar goes on with the last offset it was given).
  std::map<std::string, std::pair<Zone, std::pair<std::int64_t, std::int64_t>>> zones;
  const std::int64_t earliest = Seconds(now) - 5 * 366 * kDay;
  const std::int64_t latest = Seconds(now) + 20 * 366 * kDay;
  const std::int64_t horizon = Seconds(now) + 10 * 366 * kDay;
  for (const auto& item : reminders) {
    auto zone = NamedZone(item.Reminder.Repeat);
    if (!zone) continue;
    // Begins a day before the event so that an observance is in force at its start. The upper
    // bound leaves room for the day added to the end: a reminder 15 of these 366-day years ahead
    // lies past the horizon, and its span ends at the event itself.
    const std::int64_t start =
        std::clamp(Seconds(item.Reminder.NotificationDate.instant) - kDay, earliest, latest - kDay);
    auto [it, added] =
        zones.try_emplace(tz::ZoneName(*zone), *zone, std::pair{start, std::max(horizon, start + kDay)});
    // Reminders in the same zone share one VTIMEZONE, whose span is widened to cover them all.
    if (!added) {
      it->second.second.first = std::min(it->second.second.first, start);
      it->second.second.second = std::max(it->second.second.second, start + kDay);
    }
  }
  for (const auto& [name, z] : zones) AppendZone(out, z.first, z.second.first, z.second.second);

  for (const auto& item : reminders) {
    const ComingReminder& r = item.Reminder;
    const std::string title = CalendarText(r.ThingTitle);
    out += FoldLine("BEGIN:VEVENT");
    // Built from the id and host alone, so a calendar that fetches the feed again updates the
    // event instead of adding a second one.
    out += FoldLine("UID:reminder-" + std::to_string(r.ThingID) + "@" + std::string(uidHost));
    // Taken from the reminder's last update rather than from `now`, so an unchanged reminder keeps
    // its stamp between fetches.
    out += FoldLine("DTSTAMP:" + UtcStamp(r.UpdatedAt.instant));
    const auto zone = NamedZone(r.Repeat);
    // A repeating event is given in local time with its zone, so that it keeps its clock time when
    // the offset changes; in UTC it would shift by an hour with summer time.
    if (zone) {
      const std::int64_t local = tz::LocalSeconds(*zone, r.NotificationDate.instant);
      out += FoldLine("DTSTART;TZID=" + tz::ZoneName(*zone) + ":" + Stamp(local));
    } else {
      out += FoldLine("DTSTART:" + UtcStamp(r.NotificationDate.instant));
    }
    out += FoldLine("DURATION:PT15M");
    out += FoldLine("SUMMARY:" + title);
    if (!item.Path.empty()) out += FoldLine("LOCATION:" + CalendarText(PathText(item.Path)));
    // A repeat for which RuleOf gives nothing is written as a single event.
    if (r.Repeat && RuleOf(*r.Repeat)) {
      const Zone clock = zone ? *zone : Zone::utc();
      const std::int64_t local = tz::LocalSeconds(clock, r.NotificationDate.instant);
      // The month must come from the same clock as DTSTART: 31 January 23:30 UTC is already
      // February at +01:00, and the rule needs BYMONTH=2.
      const int month = tz::detail::CivilFromDays(tz::detail::FloorDiv(local, kDay)).month;
      out += FoldLine("RRULE:" + RepeatRule(*r.Repeat, month));
    }
    out += FoldLine("BEGIN:VALARM");
    out += FoldLine("ACTION:DISPLAY");
    out += FoldLine("DESCRIPTION:" + title);
    // Zero offset from the start: the alarm goes off at the reminder's own time.
    out += FoldLine("TRIGGER:PT0S");
    out += FoldLine("END:VALARM");
    out += FoldLine("END:VEVENT");
  }
  out += FoldLine("END:VCALENDAR");
  return out;
}

Result<std::string> NewCalendarSecret() {
  std::array<unsigned char, 16> bytes{};
  // RAND_bytes returns 1 only on success; otherwise the caller gets an error and no secret. The 16
  // bytes become 32 hex digits.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return fail(Error::other("no random bytes for a calendar secret"));
  }
  return Hex(bytes.data(), bytes.size());
}

std::string CalendarSecretHash(std::string_view secret) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  // SHA-256 fills 32 bytes of md, reported through len, so the text has 64 digits.
  EVP_Digest(secret.data(), secret.size(), md.data(), &len, EVP_sha256(), nullptr);
  return Hex(md.data(), len);
}

bool SameHash(std::string_view a, std::string_view b) {
  // The sizes are compared first because CRYPTO_memcmp reads the same count from both; its running
  // time does not depend on where the contents differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace nookery::inventory
