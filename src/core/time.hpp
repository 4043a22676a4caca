#pragma once
// A point in time together with the zone it is shown in.
#include <chrono>
#include <cstdint>

namespace date {
class time_zone;
}

namespace nookery {

using Instant = std::chrono::sys_time<std::chrono::microseconds>;

struct Zone {
  // nullptr with offset 0 is UTC; a non-null tz is an IANA zone; otherwise a fixed offset.
  const date::time_zone* tz = nullptr;
  std::int32_t offsetSeconds = 0;

  static Zone utc() { return {}; }
  static Zone fixed(std::int32_t seconds) { return {nullptr, seconds}; }
  bool isUtc() const { return tz == nullptr && offsetSeconds == 0; }
};

struct Time {
  Instant instant{};
  Zone zone{};
};

}  // namespace nookery
