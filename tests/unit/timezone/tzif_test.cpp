/*
 * Tests the pieces that carry a zone past the end of its transition table: calendar arithmetic on
 * day counts, the POSIX rule parser, the offset a rule gives at an instant, and the reader that
 * takes the footer and last transition out of a TZif file. The calendar is compared with the date
 * library, which also supplies the expected instants. Rules are tested from literal texts, while
 * the file reader works on the system's zoneinfo files, so those must be installed.
 */
#include <date/date.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "timezone/detail.hpp"

namespace nookery::tz::detail {
namespace {

// Gives seconds since 1970-01-01 00:00 UTC, negative before it, which is the form OffsetAt takes
// and lastTransition holds.
std::int64_t UtcSeconds(int y, unsigned m, unsigned d, int h = 0, int min = 0) {
  const date::sys_seconds t =
      date::sys_days{date::year{y} / m / d} + std::chrono::hours{h} + std::chrono::minutes{min};
  return t.time_since_epoch().count();
}

// Opened in binary because TZif is not text. A file that cannot be opened yields an empty string,
// so the tests check the size before relying on the content.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Civil, MatchesTheDateLibrary) {
  // The years include negative ones, year 0, both sides of 1970, and centuries with a leap day
  // (1600, 2000) and without (1900, 2100). Together with the months around the end of February,
  // these are the places where day counting easily slips by one.
  for (int y : {-4713, -1, 0, 1, 999, 1600, 1900, 1969, 1970, 2000, 2024, 2100, 9999, 30000}) {
    for (unsigned m : {1u, 2u, 3u, 12u}) {
      const unsigned last =
          static_cast<unsigned>(date::year_month_day_last{date::year{y} / date::month{m} / date::last}.day());
      for (unsigned d : {1u, 15u, last}) {
        const auto days = date::sys_days{date::year{y} / m / d}.time_since_epoch().count();
        EXPECT_EQ(DaysFromCivil(y, static_cast<int>(m), static_cast<int>(d)), days)
            << y << '-' << m << '-' << d;
        // Converts the same day count back, so both directions are tied to the library and to each
        // other.
        const CivilDate c = CivilFromDays(days);
        EXPECT_EQ(c.year, y);
        EXPECT_EQ(c.month, static_cast<int>(m));
        EXPECT_EQ(c.day, static_cast<int>(d));
        // c_encoding counts from Sunday as 0 to Saturday as 6, so WeekdayFromDays has to use that
        // numbering.
        EXPECT_EQ(WeekdayFromDays(days),
                  static_cast<int>(date::weekday{date::sys_days{date::days{days}}}.c_encoding()));
        EXPECT_EQ(DaysInMonth(y, static_cast<int>(m)), static_cast<int>(last));
      }
    }
  }
}

TEST(PosixRule, ParsesFootersOfTheZoneFiles) {
  // POSIX writes offsets as positive to the west, so "CET-1" becomes +3600. Without an offset of
  // its own, summer time is one hour ahead of standard: NST3:30 is -12600, and NDT is -9000. A
  // change without a time happens at 02:00, thus 7200; written times may be negative or pass 24
  // hours, as /26 does with 93600.
  const struct {
    const char* text;
    std::int32_t stdOffset;
    bool hasDst;
    std::int32_t dstOffset;
    std::int32_t startTime;
    std::int32_t endTime;
  } cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", 3600, true, 7200, 7200, 3 * 3600},
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", -7200, true, -3600, -3600, 0},
      {"IST-2IDT,M3.4.4/26,M10.5.0", 7200, true, 10800, 26 * 3600, 7200},
      {"IST-1GMT0,M10.5.0,M3.5.0/1", 3600, true, 0, 7200, 3600},
      {"<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45", 45900, true, 49500, 9900, 13500},
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", 37800, true, 39600, 7200, 7200},
      {"NST3:30NDT,M3.2.0,M11.1.0", -12600, true, -9000, 7200, 7200},
      {"EST5EDT", -18000, true, -14400, 7200, 7200},  // rules left out: the US ones
      {"JST-9", 32400, false, 0, 7200, 7200},
      {"<+00>0", 0, false, 0, 7200, 7200},
  };
  for (const auto& c : cases) {
    auto r = ParsePosixRule(c.text);
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(r->stdOffset, c.stdOffset) << c.text;
    EXPECT_EQ(r->hasDst, c.hasDst) << c.text;
    // A rule without summer time has no changes to compare, so only its standard offset and the
    // flag are checked.
    if (!c.hasDst) continue;
    EXPECT_EQ(r->dstOffset, c.dstOffset) << c.text;
    EXPECT_EQ(r->start.time, c.startTime) << c.text;
    EXPECT_EQ(r->end.time, c.endTime) << c.text;
  }
}

TEST(PosixRule, RefusesMalformedText) {
  // Each text breaks one thing, among them a name under three letters, an unclosed or empty <>, an
  // offset of 25 hours, month 13, week 0, weekday 7, a missing second change, J0, day 366, a
  // change time of 168 hours and a wrong separator.
  for (const char* text : {"", "CE-1", "CET", "<CET-1", "<>-1", "CET-25", "CET-1CEST,M13.1.0,M10.5.0",
                           "CET-1CEST,M3.0.0,M10.5.0", "CET-1CEST,M3.5.7,M10.5.0", "CET-1CEST,M3.5.0",
                           "CET-1CEST,M3.5.0,M10.5.0/3x", "CET-1CEST,J0,J10", "CET-1CEST,366,J10",
                           "CET-1CEST,M3.5.0/168,M10.5.0", "CET-1CEST;M3.5.0,M10.5.0"}) {
    EXPECT_FALSE(ParsePosixRule(text).has_value()) << text;
  }
}

TEST(PosixRule, OffsetAtInstants) {
  // Pairs one minute apart pin the exact second of a change. The J form never counts February 29,
  // so J60 is always March 1. The plain form counts from 0 and does include it: day 59 is February
  // 29 in 2040 but March 1 in 2041.
  const struct {
    const char* rule;
    std::int64_t at;
    std::int32_t offset;
  } cases[] = {
      // Northern rule: changes at 01:00 UTC on the last Sundays of March and October.
      {"CET-1CEST,M3.5.0,M10.5.0/3", UtcSeconds(2041, 3, 31, 0, 59), 3600},
      {"CET-1CEST,M3.5.0,M10.5.0/3", UtcSeconds(2041, 3, 31, 1, 0), 7200},
      {"CET-1CEST,M3.5.0,M10.5.0/3", UtcSeconds(2041, 10, 27, 0, 59), 7200},
      {"CET-1CEST,M3.5.0,M10.5.0/3", UtcSeconds(2041, 10, 27, 1, 0), 3600},
      // Southern rule: summer spans the new year.
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", UtcSeconds(2041, 1, 1), 39600},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", UtcSeconds(2041, 6, 1), 36000},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", UtcSeconds(2041, 12, 31, 23), 39600},
      // Summer all year (the RFC 8536 example), Julian days with and without February 29.
      {"EST5EDT4,0/0,J365/25", UtcSeconds(2041, 1, 1, 4), -14400},
      {"EST5EDT4,0/0,J365/25", UtcSeconds(2041, 7, 1), -14400},
      {"EST5EDT4,0/0,J365/25", UtcSeconds(2041, 12, 31, 23), -14400},
      {"XXX0YYY,J60/0,J61/0", UtcSeconds(2040, 2, 29, 12), 0},
      {"XXX0YYY,J60/0,J61/0", UtcSeconds(2040, 3, 1, 12), 3600},
      {"XXX0YYY,59/0,60/0", UtcSeconds(2040, 2, 29, 12), 3600},
      {"XXX0YYY,59/0,60/0", UtcSeconds(2041, 3, 1, 12), 3600},
      {"XXX0YYY,59/0,60/0", UtcSeconds(2041, 2, 28, 12), 0},
      {"JST-9", UtcSeconds(2100, 7, 1), 32400},
  };
  for (const auto& c : cases) {
    auto r = ParsePosixRule(c.rule);
    ASSERT_TRUE(r.has_value()) << c.rule;
    EXPECT_EQ(r->OffsetAt(c.at), c.offset) << c.rule << " at " << c.at;
  }
}

TEST(TzifTail, ReadsFooterAndLastTransition) {
  const std::string berlin = ReadFile("/usr/share/zoneinfo/Europe/Berlin");
  ASSERT_FALSE(berlin.empty());
  auto tail = ReadTzifTail(berlin);
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(tail->footer, "CET-1CEST,M3.5.0,M10.5.0/3");
  ASSERT_TRUE(tail->lastTransition.has_value());
  // The last Sunday of October 2037 is the 25th, and 03:00 summer time there is 01:00 UTC. This
  // expects zone files that list their transitions up to 2037.
  EXPECT_EQ(*tail->lastTransition, UtcSeconds(2037, 10, 25, 1));

  // UTC has never changed its offset, so there is a footer but no last transition; a missing one
  // is a valid answer, not an error.
  auto utc = ReadTzifTail(ReadFile("/usr/share/zoneinfo/Etc/UTC"));
  ASSERT_TRUE(utc.has_value());
  EXPECT_EQ(utc->footer, "UTC0");
  EXPECT_FALSE(utc->lastTransition.has_value());
}

TEST(TzifTail, RefusesWhatIsNotTzif) {
  const std::string berlin = ReadFile("/usr/share/zoneinfo/Europe/Berlin");
  // The cuts below need a real file: from an empty string they would all be empty too, and would
  // no longer test truncation.
  ASSERT_GT(berlin.size(), 100u);
  // Two text files from the same directory, then data that starts properly but stops early. A TZif
  // header is 44 bytes long, so that cut leaves the first header with nothing after it.
  const std::string cases[] = {
      ReadFile("/usr/share/zoneinfo/zone.tab"),
      ReadFile("/usr/share/zoneinfo/tzdata.zi"),
      "",
      "TZif",
      berlin.substr(0, 44),
      berlin.substr(0, berlin.size() / 2),
      berlin.substr(0, berlin.size() - 1),  // footer without its closing line feed
  };
  for (const auto& bytes : cases) {
    EXPECT_FALSE(ReadTzifTail(bytes).has_value()) << bytes.size() << " bytes";
  }
}

}  // namespace
}  // namespace nookery::tz::detail
