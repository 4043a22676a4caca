#pragma once
// Client time zones: resolving the "Timezone" header, the display format, RFC 3339 input.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/time.hpp"
#include "timezone/display_text.hpp"

namespace nookery::tz {

// Resolves a client zone name: "" / "UTC" / "Local" are UTC; names with "..", or that begin
// with "/" or "\", are refused; others are IANA names looked up in the system zone files.
// nullopt when refused or unknown.
std::optional<Zone> Resolve(std::string_view name);

// Moves a time into a zone (same instant, other presentation).
inline Time In(const Time& t, const Zone& z) {
  return Time{t.instant, z};
}

// "YYYY-MM-DD HH:MM:SS" as wall-clock time of t in its zone.
std::string Display(const Time& t);

// The same form for many times shown in one zone: it keeps the offset of the last stretch of
// time it looked up (between two changes of the zone's offset), so that the rows of one answer,
// mostly close in time, ask the zone once.
class Displayer {
 public:
  explicit Displayer(const Zone& zone) : zone_(zone) {}
  DisplayText operator()(const Instant& t);
  DisplayText operator()(const Time& t) { return (*this)(t.instant); }

 private:
  Zone zone_;
  // The offset holds for the UTC seconds in [from_, to_); empty at first.
  std::int64_t from_ = 0;
  std::int64_t to_ = 0;
  std::int32_t offset_ = 0;
  // The local day last written and its "YYYY-MM-DD": the rows of an answer share few days.
  std::int64_t day_ = INT64_MIN;
  char date_[10] = {};
};

// RFC 3339 date-time; the result keeps the written offset (Z or +00:00 give UTC).
Result<Time> ParseRFC3339(std::string_view text);

// Whether every zone a client may name shows the instant within the years 0001 to 9999 (which
// the display form, the database and the web client all need): from 0001-01-02T00:00:00Z and
// before 9999-12-31T00:00:00Z. A day at each end covers any zone's offset.
bool ShownInEveryZone(const Instant& t);
// That range as refusals and reports write it.
inline constexpr std::string_view kShownRange = "0001-01-02 to 9999-12-30 in UTC";

// ParseRFC3339 that also refuses an instant outside ShownInEveryZone ("date out of range").
Result<Time> ParseShownRFC3339(std::string_view text);

// The written form used to bind a time to a timestamptz parameter, e.g.
// "2024-05-01 09:00:00.5+02:00", keeping the offset of its zone at that instant.
std::string ToSql(const Time& t);

}  // namespace nookery::tz
