/*
 * Tests the zone module as its callers use it: a name is resolved to a Zone, an instant is paired
 * with it as a Time, and that is shown as wall clock text or written as SQL. Named zones are
 * checked within their transition tables and after them, where the footer rule takes over. A
 * Displayer, which keeps state between calls, is held against independent lookups, and SQL text is
 * parsed back. The last test resolves zones from competing threads in a process of its own. The
 * system's zoneinfo files must be installed.
 */
#include "timezone/zone.hpp"

#include <date/date.h>
#include <date/tz.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <thread>
#include <vector>

namespace nookery {
namespace {

using namespace std::chrono_literals;

// Expected instants are built with the date library's calendar, not the module's own.
Instant Utc(int y, unsigned m, unsigned d, std::chrono::microseconds timeOfDay = {}) {
  return Instant{date::sys_days{date::year{y} / m / d}} + timeOfDay;
}

// Plain addition in microseconds, so fractions can be added to the result and no field is checked
// for its range.
constexpr std::chrono::microseconds Hms(int h, int m, int s) {
  return std::chrono::hours{h} + std::chrono::minutes{m} + std::chrono::seconds{s};
}

// Lets table rows name their zone inline. An unknown name marks the test as failed but still
// returns UTC, so the remaining rows run; the ASSERT macros could not be used here, as they need a
// function returning void.
Zone MustResolve(const std::string& name) {
  auto z = tz::Resolve(name);
  if (!z) ADD_FAILURE() << "zone " << name << " did not resolve";
  return z.value_or(Zone::utc());
}

TEST(Resolve, UtcNames) {
  // The empty name and "Local" both mean UTC, so the result does not depend on the time zone of
  // the host.
  for (const char* name : {"", "UTC", "Local"}) {
    auto z = tz::Resolve(name);
    ASSERT_TRUE(z.has_value()) << '"' << name << '"';
    EXPECT_TRUE(z->isUtc()) << '"' << name << '"';
  }
}

TEST(Resolve, IanaNameGivesThatZone) {
  // The zone must report the very name that was asked for. "GB" is an alias of Europe/London in
  // the zone database and still has to come back as "GB".
  for (const char* name : {"Europe/Berlin", "America/Argentina/Buenos_Aires", "Etc/GMT-14", "GB"}) {
    auto z = tz::Resolve(name);
    ASSERT_TRUE(z.has_value()) << name;
    ASSERT_NE(z->tz, nullptr) << name;
    EXPECT_EQ(z->tz->name(), name);
  }
}

TEST(Resolve, RefusedNames) {
  // These exist on disk, so refusing them shows the lookup is by zone name, not by path.
  ASSERT_TRUE(std::filesystem::is_directory("/usr/share/zoneinfo/Europe"));
  // These are regular files in the zoneinfo directory without being zones, so their names appear
  // again among the refused ones.
  ASSERT_TRUE(std::filesystem::is_regular_file("/usr/share/zoneinfo/zone.tab"));
  ASSERT_TRUE(std::filesystem::is_regular_file("/usr/share/zoneinfo/tzdata.zi"));
  ASSERT_TRUE(std::filesystem::exists("/etc/localtime"));

  // The names cover unknown zones, path tricks, absolute paths, wrong letter case, bare
  // directories, stray slashes and blanks, and data files. Matching is exact: "utc" and "local"
  // are refused although "UTC" and "Local" are accepted.
  for (const char* name : {"Mars/Olympus",
                           "../etc/passwd",
                           "Europe/../Europe/Berlin",
                           "/etc/localtime",
                           "/usr/share/zoneinfo/Europe/Berlin",
                           "\\x",
                           "europe/berlin",
                           "EUROPE/BERLIN",
                           "Europe",
                           "Europe/",
                           "Europe/Berlin/",
                           "Europe//Berlin",
                           " Europe/Berlin",
                           "zone.tab",
                           "zone1970.tab",
                           "tzdata.zi",
                           "leapseconds",
                           "iso3166.tab",
                           "utc",
                           "local"}) {
    EXPECT_FALSE(tz::Resolve(name).has_value()) << name;
  }
  // The explicit length of 15 takes in the 13 letters of the name, the NUL and the x. Without it
  // the view would end at the NUL and hold a valid name. The lookup must use the whole view and
  // not stop at the NUL.
  EXPECT_FALSE(tz::Resolve(std::string_view("Europe/Berlin\0x", 15)).has_value());
}

// One expectation: the instant at, seen in the named zone, reads as shown. The thread test near
// the end uses it as well.
struct DisplayCase {
  const char* zone;
  Instant at;
  const char* shown;
};

TEST(Display, WallClockInNamedZones) {
  // The rows cover offsets that are not whole hours: -3:30 in St. John's moves midnight UTC to
  // 20:30 the day before, Kathmandu adds 5:45, and Chatham adds 13:45 in its summer. Berlin
  // appears in winter (+1) and summer (+2).
  const DisplayCase cases[] = {
      {"", Utc(2024, 1, 15, Hms(10, 0, 0)), "2024-01-15 10:00:00"},
      {"Europe/Berlin", Utc(2024, 1, 15, Hms(10, 0, 0)), "2024-01-15 11:00:00"},
      {"Europe/Berlin", Utc(2024, 7, 15, Hms(10, 0, 0)), "2024-07-15 12:00:00"},
      {"Europe/Berlin", Utc(1800, 1, 1), "1800-01-01 00:53:28"},  // local mean time
      {"America/St_Johns", Utc(2024, 1, 1), "2023-12-31 20:30:00"},
      {"Asia/Kathmandu", Utc(2024, 5, 1), "2024-05-01 05:45:00"},
      {"Pacific/Chatham", Utc(2024, 1, 1), "2024-01-01 13:45:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tz::Display({c.at, MustResolve(c.zone)}), c.shown) << c.zone;
  }
}

// The zone files list transitions up to 2037 only; later ones come from the rule in their footer.
TEST(Display, SummerTimeContinuesAfter2037) {
  // The Berlin rows stand on both sides of each change in 2040. On 25 March 01:59:59 is followed
  // by 03:00:00, so the hour from 02:00 does not occur. On 28 October 02:59:59 is followed by
  // 02:00:00, so that hour is shown twice. Sydney and Santiago have summer across the new year,
  // and Tokyo has a rule without summer time.
  const DisplayCase cases[] = {
      {"Europe/Berlin", Utc(2038, 7, 15, Hms(10, 0, 0)), "2038-07-15 12:00:00"},
      {"Europe/Berlin", Utc(2040, 7, 1, Hms(10, 0, 0)), "2040-07-01 12:00:00"},
      {"Europe/Berlin", Utc(2040, 3, 25, Hms(0, 59, 59)), "2040-03-25 01:59:59"},
      {"Europe/Berlin", Utc(2040, 3, 25, Hms(1, 0, 0)), "2040-03-25 03:00:00"},
      {"Europe/Berlin", Utc(2040, 10, 28, Hms(0, 59, 59)), "2040-10-28 02:59:59"},
      {"Europe/Berlin", Utc(2040, 10, 28, Hms(1, 0, 0)), "2040-10-28 02:00:00"},
      {"Europe/Berlin", Utc(2040, 12, 1), "2040-12-01 01:00:00"},
      {"America/New_York", Utc(2050, 7, 4, Hms(16, 0, 0)), "2050-07-04 12:00:00"},
      {"Australia/Sydney", Utc(2040, 1, 15), "2040-01-15 11:00:00"},
      {"Australia/Sydney", Utc(2040, 7, 15), "2040-07-15 10:00:00"},
      {"America/Nuuk", Utc(2040, 7, 1, Hms(12, 0, 0)), "2040-07-01 11:00:00"},  // rule time -1
      {"America/Nuuk", Utc(2040, 12, 1, Hms(12, 0, 0)), "2040-12-01 10:00:00"},
      {"Asia/Jerusalem", Utc(2040, 7, 1, Hms(12, 0, 0)), "2040-07-01 15:00:00"},  // rule time 26
      {"Europe/Dublin", Utc(2040, 1, 1, Hms(12, 0, 0)), "2040-01-01 12:00:00"},   // winter is "summer"
      {"Europe/Dublin", Utc(2040, 7, 1, Hms(12, 0, 0)), "2040-07-01 13:00:00"},
      {"America/Santiago", Utc(2040, 1, 1, Hms(12, 0, 0)), "2040-01-01 09:00:00"},
      {"America/Santiago", Utc(2040, 7, 1, Hms(12, 0, 0)), "2040-07-01 08:00:00"},
      {"Asia/Tokyo", Utc(2100, 7, 1), "2100-07-01 09:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tz::Display({c.at, MustResolve(c.zone)}), c.shown) << c.zone;
  }
}

TEST(Display, FixedOffsetsAndFormat) {
  // Years are padded to four digits, with a minus sign in front when negative, and grow to five
  // when needed. The offset is applied before the date is split up, so 23:00 on 9999-12-31 at
  // +01:00 rolls over into the year 10000, and one minute west of 0001-01-01 falls in year 0.
  const struct {
    Time t;
    const char* shown;
  } cases[] = {
      {{Utc(2024, 1, 1, Hms(2, 0, 0)), Zone::fixed(-(3 * 3600 + 30 * 60))}, "2023-12-31 22:30:00"},
      {{Utc(2024, 5, 1, Hms(7, 0, 0)), Zone::fixed(7200)}, "2024-05-01 09:00:00"},
      {{Utc(999, 6, 1, Hms(12, 0, 0)), Zone::utc()}, "0999-06-01 12:00:00"},
      {{Utc(5, 1, 2), Zone::utc()}, "0005-01-02 00:00:00"},
      {{Utc(-1, 3, 4), Zone::utc()}, "-0001-03-04 00:00:00"},
      {{Utc(12345, 1, 1), Zone::utc()}, "12345-01-01 00:00:00"},
      {{Utc(0, 12, 31, Hms(23, 59, 59)), Zone::utc()}, "0000-12-31 23:59:59"},
      {{Utc(9999, 12, 31, Hms(23, 59, 59)), Zone::utc()}, "9999-12-31 23:59:59"},
      {{Utc(9999, 12, 31, Hms(23, 0, 0)), Zone::fixed(3600)}, "10000-01-01 00:00:00"},
      {{Utc(1, 1, 1), Zone::fixed(-60)}, "0000-12-31 23:59:00"},
      {{Utc(2009, 10, 19, Hms(18, 47, 36)), Zone::utc()}, "2009-10-19 18:47:36"},
      // Fractions are dropped toward the earlier second, before 1970 too.
      {{Utc(2024, 5, 1, Hms(9, 0, 0) + 999999us), Zone::utc()}, "2024-05-01 09:00:00"},
      {{Utc(1970, 1, 1) - 1us, Zone::utc()}, "1969-12-31 23:59:59"},
      {{Utc(1960, 1, 1) - 500ms, Zone::fixed(3600)}, "1960-01-01 00:59:59"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tz::Display(c.t), c.shown);
  }
}

TEST(Display, MovingKeepsTheInstant) {
  // The offset given here and Berlin's in May are both +02:00, so the text stays the same there;
  // New York is at -04:00, which turns 07:00 UTC into 03:00.
  const Time summer{Utc(2024, 5, 1, Hms(7, 0, 0)), Zone::fixed(7200)};
  const Time inBerlin = tz::In(summer, MustResolve("Europe/Berlin"));
  EXPECT_EQ(inBerlin.instant, summer.instant);
  EXPECT_EQ(tz::Display(inBerlin), "2024-05-01 09:00:00");
  EXPECT_EQ(tz::Display(tz::In(summer, Zone::utc())), "2024-05-01 07:00:00");
  EXPECT_EQ(tz::Display(tz::In(summer, MustResolve("America/New_York"))), "2024-05-01 03:00:00");
}

TEST(ToSql, WrittenForms) {
  // The clock time is local and followed by its offset. Fractions lose their trailing zeros, so
  // 500000us is written as .5, and the offset gets seconds only when it has some, as with
  // +00:53:28. A year y before 1 is written as 1 - y with BC: 0 becomes 0001 and -9 becomes 0010.
  // An offset of 15:59 is still written as it is, while 16:00 switches the whole text to UTC.
  const struct {
    Time t;
    const char* sql;
  } cases[] = {
      {{Utc(2024, 5, 1, Hms(7, 0, 0)), Zone::fixed(7200)}, "2024-05-01 09:00:00+02:00"},
      {{Utc(2024, 5, 1, Hms(7, 0, 0) + 500000us), Zone::fixed(7200)}, "2024-05-01 09:00:00.5+02:00"},
      {{Utc(2024, 5, 1, Hms(7, 0, 0) + 1us), Zone::utc()}, "2024-05-01 07:00:00.000001+00:00"},
      {{Utc(2024, 1, 1, Hms(2, 0, 0)), Zone::fixed(-(3 * 3600 + 30 * 60))}, "2023-12-31 22:30:00-03:30"},
      {{Utc(2024, 1, 15, Hms(10, 0, 0)), MustResolve("Europe/Berlin")}, "2024-01-15 11:00:00+01:00"},
      {{Utc(2024, 7, 15, Hms(10, 0, 0)), MustResolve("Europe/Berlin")}, "2024-07-15 12:00:00+02:00"},
      {{Utc(1800, 1, 1), MustResolve("Europe/Berlin")}, "1800-01-01 00:53:28+00:53:28"},
      {{Utc(999, 6, 1, Hms(12, 0, 0)), Zone::utc()}, "0999-06-01 12:00:00+00:00"},
      // PostgreSQL counts years before 1 as BC and knows no year 0.
      {{Utc(0, 6, 1), Zone::utc()}, "0001-06-01 00:00:00+00:00 BC"},
      {{Utc(-9, 6, 1), Zone::utc()}, "0010-06-01 00:00:00+00:00 BC"},
      // Offsets PostgreSQL cannot read are written in UTC.
      {{Utc(2024, 5, 1, Hms(7, 0, 0)), Zone::fixed(16 * 3600)}, "2024-05-01 07:00:00+00:00"},
      {{Utc(2024, 5, 1, Hms(7, 0, 0)), Zone::fixed(15 * 3600 + 59 * 60)}, "2024-05-01 22:59:00+15:59"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tz::ToSql(c.t), c.sql);
  }
}

TEST(ToSql, ParsesBackToTheSameInstantAndOffset) {
  const Zone berlin = MustResolve("Europe/Berlin");
  // Only values that RFC 3339 can express belong here: years from 0 to 9999 and offsets in whole
  // minutes. Berlin's local mean time or a BC year would be written in a form the parser does not
  // take.
  const Time times[] = {
      {Utc(2024, 5, 1, Hms(7, 0, 0)), Zone::fixed(7200)},
      {Utc(2024, 5, 1, Hms(7, 0, 0) + 123456us), Zone::fixed(-(9 * 3600 + 30 * 60))},
      {Utc(2024, 1, 15, Hms(10, 0, 0) + 10us), berlin},
      {Utc(2024, 7, 15, Hms(23, 59, 59)), berlin},
      {Utc(1969, 12, 31, Hms(23, 59, 59) + 999999us), Zone::utc()},
      {Utc(999, 2, 28, Hms(23, 0, 0)), Zone::fixed(3600)},
      {Utc(2040, 7, 1, Hms(10, 0, 0)), berlin},
  };
  for (const auto& t : times) {
    std::string text = tz::ToSql(t);
    ASSERT_GE(text.size(), 11u);
    text[10] = 'T';  // the RFC 3339 separator
    auto back = tz::ParseRFC3339(text);
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().text();
    EXPECT_EQ(back->instant, t.instant) << text;
    // With equal instants, equal wall clock texts mean equal offsets to the second. The zones
    // themselves are not compared, since the parser returns a fixed offset even where the original
    // was Berlin.
    EXPECT_EQ(tz::Display(*back), tz::Display(t)) << text;
  }
}

// One displayer shows a whole answer and keeps the offset of the stretch of time it last looked
// up. Fed a run of instants forward or backward, it shows each as a lookup of its own does. The
// run steps a day and an hour at a time from 1890 to 2200, so it crosses the changes of offset
// in each zone's table, the end of the table where the zone's rule takes over, and year ends.
TEST(Displayer, ShowsEachInstantAsALookupOfItsOwn) {
  std::vector<Instant> run;
  // Each step is 25 h 1 min, so the time of day shifts by 61 minutes from one instant to the next
  // and does not stay at the same hour. The run holds about 108,600 instants.
  for (Instant t = Utc(1890, 1, 1); t < Utc(2200, 1, 1); t += 24h + 61min) run.push_back(t);
  for (const char* name : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "America/Sao_Paulo",
                           "Africa/Casablanca", "Antarctica/Troll", "Asia/Kathmandu"}) {
    const Zone zone = MustResolve(name);
    // A generic lambda, because the forward and the reverse iterators are different types.
    auto check = [&](auto first, auto last, const char* order) {
      // A new Displayer for each run, so that the backward run does not start with a stretch
      // remembered from the forward one.
      tz::Displayer shown(zone);
      int wrong = 0;
      // Stops after three mismatches; an offset kept for too long could otherwise report thousands
      // of lines.
      for (auto it = first; it != last && wrong < 3; ++it) {
        const std::string alone = tz::Display({*it, zone});
        const tz::DisplayText inRun = shown(*it);
        if (inRun != alone) {
          ADD_FAILURE() << name << ", " << order << ": " << inRun.str() << " where a lookup of its own shows "
                        << alone;
          ++wrong;
        }
      }
    };
    // Going forward leaves a remembered stretch through its end, and going backward leaves it
    // through its start, so both bounds are tested.
    check(run.begin(), run.end(), "forward");
    check(run.rbegin(), run.rend(), "backward");
  }
}

// Many requests resolve zones at once. Run in a fresh process so that the zone database and
// every zone are loaded for the first time by competing threads.
int ResolveFromManyThreads() {
  const DisplayCase cases[] = {
      {"Asia/Kathmandu", Utc(2024, 5, 1), "2024-05-01 05:45:00"},
      {"Australia/Lord_Howe", Utc(2024, 1, 1), "2024-01-01 11:00:00"},
      {"America/Sao_Paulo", Utc(2024, 1, 1, Hms(12, 0, 0)), "2024-01-01 09:00:00"},
      {"Europe/Helsinki", Utc(2045, 7, 1), "2045-07-01 03:00:00"},
      {"Africa/Casablanca", Utc(2024, 1, 1), "2024-01-01 01:00:00"},
      {"UTC", Utc(2024, 1, 1), "2024-01-01 00:00:00"},
  };
  const char* refused[] = {"Mars/Olympus", "zone.tab", "europe/helsinki", "../etc/passwd"};
  constexpr int kThreads = 16;
  std::atomic<int> wrong{0};
  // Holds the threads until all 16 have started, so the first lookups really do compete.
  std::latch go(kThreads);
  std::vector<std::jthread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is copied because the loop goes on changing it while the thread runs. The rest is captured
    // by reference, which requires the threads to be joined before this function returns.
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      for (int round = 0; round < 200; ++round) {
        // Neighbouring threads start on different zones, but with 16 threads and 6 rows some share
        // one: threads 0, 6 and 12 all begin with Asia/Kathmandu. Both loading the same zone and
        // loading different ones are therefore contended.
        const auto& c = cases[(i + round) % std::size(cases)];
        auto z = tz::Resolve(c.zone);
        if (!z || tz::Display({c.at, *z}) != c.shown) {
          // Written to stderr because this runs in the child process of a death test, where the
          // exit code is what decides the result.
          std::fprintf(stderr, "thread %d: %s wrong\n", i, c.zone);
          ++wrong;
        }
        // Refused names are mixed in, so failing lookups run beside the ones that load zones and
        // must not start to succeed.
        if (tz::Resolve(refused[(i + round) % std::size(refused)]).has_value()) ++wrong;
      }
    });
  }
  // Destroying a jthread joins it, so the counter is final when it is read on the next line.
  threads.clear();
  return wrong.load() == 0 ? 0 : 1;
}

TEST(ResolveConcurrency, ColdStartFromManyThreads) {
  // In this style the test binary is started again for the child instead of only being forked. The
  // child then has none of the zones that earlier tests loaded into this process, which the cold
  // start depends on.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(ResolveFromManyThreads()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace nookery
