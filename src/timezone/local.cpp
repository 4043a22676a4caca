#include "timezone/local.hpp"

#include <date/tz.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "timezone/detail.hpp"
#include "timezone/zone.hpp"

namespace nookery::tz {
namespace {

std::int64_t Seconds(const Instant& t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

Instant At(std::int64_t utcSeconds) {
  return Instant{std::chrono::seconds{utcSeconds}};
}

}  // namespace

std::int32_t OffsetOf(const Zone& zone, const Instant& t) {
  return OffsetSeconds(zone, Seconds(t));
}

std::int64_t LocalSeconds(const Zone& zone, const Instant& t) {
  const std::int64_t s = Seconds(t);
  return s + OffsetSeconds(zone, s);
}

Instant FromLocal(const Zone& zone, std::int64_t local) {
  // No zone changes its offset twice within two days: the offsets a day before and a day after
  // are the only candidates.
  const std::int32_t before = OffsetSeconds(zone, local - detail::kSecondsPerDay);
  const std::int32_t after = OffsetSeconds(zone, local + detail::kSecondsPerDay);
  const std::int64_t early = local - before;
  const std::int64_t late = local - after;
  const bool earlyHolds = OffsetSeconds(zone, early) == before;
  const bool lateHolds = OffsetSeconds(zone, late) == after;
  if (earlyHolds && lateHolds) return At(std::min(early, late));
  if (earlyHolds) return At(early);
  if (lateHolds) return At(late);
  return At(early);  // skipped: the old offset puts it past the gap
}

std::string ZoneName(const Zone& zone) {
  if (zone.tz != nullptr) return zone.tz->name();
  if (zone.offsetSeconds == 0) return "UTC";
  const std::int32_t a = std::abs(zone.offsetSeconds);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", zone.offsetSeconds < 0 ? '-' : '+', a / 3600, a / 60 % 60);
  return buf;
}

}  // namespace nookery::tz
