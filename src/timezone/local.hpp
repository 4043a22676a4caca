#pragma once
// Wall-clock time in a zone and back: what repeating and snoozing reminders count in, so that a
// reminder at 09:00 stays at 09:00 across a change of the zone's offset.
#include <cstdint>
#include <string>

#include "core/time.hpp"

namespace nookery::tz {

// Seconds east of UTC that the zone's clocks show at the instant.
std::int32_t OffsetOf(const Zone& zone, const Instant& t);

// The wall clock of the instant in the zone, as seconds since 1970-01-01 00:00 on that clock.
std::int64_t LocalSeconds(const Zone& zone, const Instant& t);

// The instant at which the zone's clocks show the wall-clock time. A time the clocks skip
// (02:30 as they spring forward) is read as the clock would have it had it not jumped, which
// lands past the gap (03:30); a time shown twice (as they fall back) is its first showing.
Instant FromLocal(const Zone& zone, std::int64_t localSeconds);

// The IANA name of the zone ("Europe/Berlin"), "UTC", or, for a fixed offset, "+02:00".
std::string ZoneName(const Zone& zone);

}  // namespace nookery::tz
