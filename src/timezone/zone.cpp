// Zone lookup and the two written forms of a time: the display form and the SQL parameter form.
#include "timezone/zone.hpp"

#include <date/tz.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "timezone/detail.hpp"

namespace nookery::tz {
namespace {

// The date library is built with USE_OS_TZDB and reads the zone files from here.
constexpr std::string_view kZoneDir = "/usr/share/zoneinfo/";
constexpr std::size_t kMaxZoneFile = 1 << 20;

// What a zone's own file tells us, learned once per zone on first use.
struct ZoneFacts {
  std::once_flag once;
  bool usable = false;
  std::optional<detail::PosixRule> rule;  // only when it has summer time
  std::int64_t lastTransition = std::numeric_limits<std::int64_t>::min();
};

std::optional<std::string> ReadZoneFile(const std::string& name) {
  std::ifstream in(std::string(kZoneDir) + name, std::ios::binary);
  std::string bytes;
  char chunk[4096];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxZoneFile) return std::nullopt;
  }
  if (in.bad() || bytes.empty()) return std::nullopt;
  return bytes;
}

void Learn(ZoneFacts& facts, const date::time_zone& tz) {
  // The library reads any file listed under a zone name; make sure it is TZif before it does.
  auto bytes = ReadZoneFile(tz.name());
  if (!bytes) return;
  auto tail = detail::ReadTzifTail(*bytes);
  if (!tail) return;
  try {
    (void)tz.get_info(date::sys_seconds{});  // loads the table now, where a failure can be caught
  } catch (const std::exception&) {
    return;
  }
  if (auto rule = detail::ParsePosixRule(tail->footer); rule && rule->hasDst) {
    facts.rule = rule;
    facts.lastTransition = tail->lastTransition.value_or(std::numeric_limits<std::int64_t>::min());
  }
  facts.usable = true;
}

class Registry {
 public:
  explicit Registry(const date::tzdb& db)
      : zones_(db.zones), facts_(std::make_unique<ZoneFacts[]>(db.zones.size())) {}

  // Exact, case-sensitive match against the names of the zone files.
  const date::time_zone* Find(std::string_view name) const {
    auto it = std::lower_bound(zones_.begin(), zones_.end(), name,
                               [](const date::time_zone& z, std::string_view n) { return z.name() < n; });
    if (it == zones_.end() || it->name() != name) return nullptr;
    return &*it;
  }

  // nullptr for a zone that does not come from this database.
  const ZoneFacts* Facts(const date::time_zone* tz) {
    const date::time_zone* first = zones_.data();
    std::less<const date::time_zone*> before;
    if (before(tz, first) || !before(tz, first + zones_.size())) return nullptr;
    ZoneFacts& facts = facts_[static_cast<std::size_t>(tz - first)];
    std::call_once(facts.once, [&] { Learn(facts, *tz); });
    return &facts;
  }

 private:
  const std::vector<date::time_zone>& zones_;
  std::unique_ptr<ZoneFacts[]> facts_;
};

Registry& GetRegistry() {
  static Registry registry(date::get_tzdb());
  return registry;
}

// The zone's offset at the instant and the stretch around it where it holds.
detail::OffsetSpan SpanOf(const Zone& zone, std::int64_t utcSeconds) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (zone.tz == nullptr) return {zone.offsetSeconds, kMin, kMax};
  try {
    const ZoneFacts* facts = GetRegistry().Facts(zone.tz);
    if (facts != nullptr && !facts->usable) return {0, kMin, kMax};
    const bool ruled = facts != nullptr && facts->rule;
    if (ruled && utcSeconds > facts->lastTransition) {
      detail::OffsetSpan span = facts->rule->SpanAt(utcSeconds);
      span.from = std::max(span.from, facts->lastTransition + 1);
      return span;
    }
    auto info = zone.tz->get_info(date::sys_seconds{std::chrono::seconds{utcSeconds}});
    detail::OffsetSpan span{static_cast<std::int32_t>(info.offset.count()),
                            info.begin.time_since_epoch().count(), info.end.time_since_epoch().count()};
    if (ruled) span.to = std::min(span.to, facts->lastTransition + 1);
    // A span from the table that does not hold the instant (it should) is not kept.
    if (utcSeconds < span.from || utcSeconds >= span.to) {
      span.from = utcSeconds;
      span.to = utcSeconds + 1;
    }
    return span;
  } catch (const std::exception&) {
    return {0, utcSeconds, utcSeconds + 1};
  }
}

std::int32_t OffsetAt(const Zone& zone, std::int64_t utcSeconds) {
  return SpanOf(zone, utcSeconds).offset;
}

void AppendNumber(std::string& out, std::int64_t v, int width) {
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = end;
  std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (end - p < width) *--p = '0';
  if (v < 0) out.push_back('-');
  out.append(p, end);
}

struct WallClock {
  detail::CivilDate date;
  std::int64_t secondOfDay;
};

WallClock ToWallClock(std::int64_t utcSeconds, std::int32_t offset) {
  const std::int64_t local = utcSeconds + offset;
  const std::int64_t days = detail::FloorDiv(local, detail::kSecondsPerDay);
  return {detail::CivilFromDays(days), local - days * detail::kSecondsPerDay};
}

void AppendClock(std::string& out, const WallClock& w, std::int64_t year) {
  AppendNumber(out, year, 4);
  out.push_back('-');
  AppendNumber(out, w.date.month, 2);
  out.push_back('-');
  AppendNumber(out, w.date.day, 2);
  out.push_back(' ');
  AppendNumber(out, w.secondOfDay / 3600, 2);
  out.push_back(':');
  AppendNumber(out, w.secondOfDay / 60 % 60, 2);
  out.push_back(':');
  AppendNumber(out, w.secondOfDay % 60, 2);
}

std::int64_t FloorSeconds(const Instant& t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

// Two digits at p, from a table: a listing formats two times for each of thousands of rows.
void PutTwo(char* p, std::int64_t v) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  p[0] = kPairs[2 * v];
  p[1] = kPairs[2 * v + 1];
}

}  // namespace

std::optional<Zone> Resolve(std::string_view name) {
  if (name.empty() || name == "UTC" || name == "Local") return Zone::utc();  // the process runs in UTC
  if (name.find("..") != std::string_view::npos || name.front() == '/' || name.front() == '\\') {
    return std::nullopt;
  }
  try {
    Registry& registry = GetRegistry();
    const date::time_zone* tz = registry.Find(name);
    if (tz == nullptr) return std::nullopt;
    const ZoneFacts* facts = registry.Facts(tz);
    if (facts == nullptr || !facts->usable) return std::nullopt;
    return Zone{tz, 0};
  } catch (const std::exception&) {  // no readable zone database
    return std::nullopt;
  }
}

std::int32_t OffsetSeconds(const Zone& zone, std::int64_t utcSeconds) {
  return OffsetAt(zone, utcSeconds);
}

DisplayText Displayer::operator()(const Instant& t) {
  const std::int64_t seconds = FloorSeconds(t);
  if (seconds < from_ || seconds >= to_) {
    const detail::OffsetSpan span = SpanOf(zone_, seconds);
    offset_ = span.offset;
    from_ = span.from;
    to_ = span.to;
  }
  const std::int64_t local = seconds + offset_;
  const std::int64_t days = detail::FloorDiv(local, detail::kSecondsPerDay);
  const std::int64_t secondOfDay = local - days * detail::kSecondsPerDay;
  if (days != day_) {
    const detail::CivilDate date = detail::CivilFromDays(days);
    if (date.year < 0 || date.year > 9999) {
      std::string out;
      AppendClock(out, WallClock{date, secondOfDay}, date.year);
      return DisplayText(out);
    }
    PutTwo(date_, date.year / 100);
    PutTwo(date_ + 2, date.year % 100);
    date_[4] = '-';
    PutTwo(date_ + 5, date.month);
    date_[7] = '-';
    PutTwo(date_ + 8, date.day);
    day_ = days;
  }
  // "YYYY-MM-DD HH:MM:SS" written in place.
  DisplayText text;
  char* buf = text.data();
  std::memcpy(buf, date_, sizeof date_);
  buf[10] = ' ';
  PutTwo(buf + 11, secondOfDay / 3600);
  buf[13] = ':';
  PutTwo(buf + 14, secondOfDay / 60 % 60);
  buf[16] = ':';
  PutTwo(buf + 17, secondOfDay % 60);
  text.setSize(19);
  return text;
}

std::string Display(const Time& t) {
  return Displayer(t.zone)(t.instant).str();
}

std::string ToSql(const Time& t) {
  // PostgreSQL refuses offsets beyond 15:59:59; the instant is all it keeps, so say it in UTC.
  constexpr std::int32_t kMaxSqlOffset = 16 * 3600 - 1;
  const std::int64_t seconds = FloorSeconds(t.instant);
  const std::int64_t micros = (t.instant - std::chrono::sys_seconds{std::chrono::seconds{seconds}}).count();
  std::int32_t offset = OffsetAt(t.zone, seconds);
  if (offset > kMaxSqlOffset || offset < -kMaxSqlOffset) offset = 0;
  const WallClock w = ToWallClock(seconds, offset);

  std::string out;
  out.reserve(40);
  const bool bc = w.date.year <= 0;  // year 0 is 1 BC
  AppendClock(out, w, bc ? 1 - w.date.year : w.date.year);
  if (micros != 0) {
    out.push_back('.');
    AppendNumber(out, micros, 6);
    while (out.back() == '0') out.pop_back();
  }
  const std::int32_t abs = std::abs(offset);
  out.push_back(offset < 0 ? '-' : '+');
  AppendNumber(out, abs / 3600, 2);
  out.push_back(':');
  AppendNumber(out, abs / 60 % 60, 2);
  if (abs % 60 != 0) {
    out.push_back(':');
    AppendNumber(out, abs % 60, 2);
  }
  if (bc) out.append(" BC");
  return out;
}

}  // namespace nookery::tz
