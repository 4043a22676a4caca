/*
 * Checks the RFC 3339 parser from text to instant, offset and error message. Accepted texts are
 * compared with instants built through the date library's calendar, so the expected values do not
 * rest on the parser's own arithmetic. A parsed time carries a fixed offset and no named zone, and
 * some tests pass it on through tz::In and tz::Display to see it as wall clock time. Refused texts
 * are compared with the full message, including the quoted remainder at which parsing stopped.
 */
#include <date/date.h>
#include <gtest/gtest.h>

#include "timezone/zone.hpp"

namespace nookery {
namespace {

using namespace std::chrono_literals;

// The date is taken as a UTC day and the time of day is added as a plain duration; left out, it
// gives midnight. Callers have to pass a date that exists.
Instant Utc(int y, unsigned m, unsigned d, std::chrono::microseconds timeOfDay = {}) {
  return Instant{date::sys_days{date::year{y} / m / d}} + timeOfDay;
}

// Returns microseconds so that fractions such as 500ms or 1us can be added to the result without
// loss.
constexpr std::chrono::microseconds Hms(int h, int m, int s) {
  return std::chrono::hours{h} + std::chrono::minutes{m} + std::chrono::seconds{s};
}

TEST(ParseRFC3339, KeepsTheWrittenOffset) {
  auto t = tz::ParseRFC3339("2024-05-01T09:00:00+02:00");
  ASSERT_TRUE(t.has_value()) << t.error().text();
  EXPECT_EQ(t->instant, Utc(2024, 5, 1, Hms(7, 0, 0)));
  EXPECT_EQ(t->zone.tz, nullptr);
  EXPECT_EQ(t->zone.offsetSeconds, 7200);
  EXPECT_EQ(tz::Display(*t), "2024-05-01 09:00:00");

  // 09:00 at +02:00 is 07:00 UTC. Berlin is on summer time in May, so moving there gives the
  // written clock time back, while moving to UTC shows 07:00: the offset went into the instant and
  // was not merely stored beside it.
  auto berlin = tz::Resolve("Europe/Berlin");
  ASSERT_TRUE(berlin.has_value());
  EXPECT_EQ(tz::Display(tz::In(*t, *berlin)), "2024-05-01 09:00:00");
  EXPECT_EQ(tz::Display(tz::In(*t, Zone::utc())), "2024-05-01 07:00:00");
}

TEST(ParseRFC3339, AcceptedForms) {
  // The offset is subtracted from the written clock time: 02:30 at -04:30 is 07:00 UTC, and 00:30
  // at +23:59 is 00:31 on the day before. Fractions count forward even before 1970, so 23:59:59.5
  // on 1969-12-31 lies half a second before the epoch, not one and a half.
  const struct {
    const char* text;
    Instant instant;
    std::int32_t offset;
  } cases[] = {
      {"2024-05-01T07:00:00Z", Utc(2024, 5, 1, Hms(7, 0, 0)), 0},
      {"2024-05-01T07:00:00+00:00", Utc(2024, 5, 1, Hms(7, 0, 0)), 0},
      {"2024-05-01T07:00:00-00:00", Utc(2024, 5, 1, Hms(7, 0, 0)), 0},
      {"2024-05-01T02:30:00-04:30", Utc(2024, 5, 1, Hms(7, 0, 0)), -(4 * 3600 + 30 * 60)},
      {"2024-05-01T00:30:00+23:59", Utc(2024, 4, 30, Hms(0, 31, 0)), 23 * 3600 + 59 * 60},
      {"2024-12-31T23:00:00-02:00", Utc(2025, 1, 1, Hms(1, 0, 0)), -7200},
      {"2024-05-01T07:00:00.5Z", Utc(2024, 5, 1, Hms(7, 0, 0) + 500ms), 0},
      {"2024-05-01T07:00:00,25Z", Utc(2024, 5, 1, Hms(7, 0, 0) + 250ms), 0},
      {"2024-05-01T07:00:00.000001+01:00", Utc(2024, 5, 1, Hms(6, 0, 0) + 1us), 3600},
      // Below a microsecond is cut off; Go ignores digits past the ninth.
      {"2024-05-01T07:00:00.123456789Z", Utc(2024, 5, 1, Hms(7, 0, 0) + 123456us), 0},
      {"2024-05-01T07:00:00.99999999999999Z", Utc(2024, 5, 1, Hms(7, 0, 0) + 999999us), 0},
      {"2024-02-29T00:00:00Z", Utc(2024, 2, 29), 0},
      {"2000-02-29T00:00:00Z", Utc(2000, 2, 29), 0},
      {"0999-06-01T12:00:00Z", Utc(999, 6, 1, Hms(12, 0, 0)), 0},
      {"0000-01-01T00:00:00Z", Utc(0, 1, 1), 0},
      {"9999-12-31T23:59:59Z", Utc(9999, 12, 31, Hms(23, 59, 59)), 0},
      {"1969-12-31T23:59:59.5Z", Utc(1969, 12, 31, Hms(23, 59, 59) + 500ms), 0},
      // Go reads the hour with one or two digits.
      {"2024-05-01T7:00:00Z", Utc(2024, 5, 1, Hms(7, 0, 0)), 0},
  };
  for (const auto& c : cases) {
    auto t = tz::ParseRFC3339(c.text);
    // The streamed part is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error().text();
    EXPECT_EQ(t->instant, c.instant) << c.text;
    EXPECT_EQ(t->zone.tz, nullptr) << c.text;
    EXPECT_EQ(t->zone.offsetSeconds, c.offset) << c.text;
  }
}

TEST(ParseRFC3339, ZeroYearDisplaysPadded) {
  // A year below 1000 has to keep its leading zero on display. 03:04:05 at +01:00 is 02:04:05 UTC,
  // on the same day.
  auto t = tz::ParseRFC3339("0999-01-02T03:04:05+01:00");
  ASSERT_TRUE(t.has_value()) << t.error().text();
  EXPECT_EQ(tz::Display(*t), "0999-01-02 03:04:05");
  EXPECT_EQ(tz::Display(tz::In(*t, Zone::utc())), "0999-01-02 02:04:05");
}

TEST(ParseRFC3339, RefusedFormsNameWhereParsingStopped) {
  // The middle of the messages for texts of the wrong form, which quote the whole layout. Messages
  // for values out of range and for extra text go without it.
  const std::string as = R"( as "2006-01-02T15:04:05Z07:00": )";
  // A text of the wrong form names the unread rest and the layout element expected there: in
  // "2024-5-01T09:00:00Z" the year and dash are consumed, leaving "5-01T09:00:00Z" against "01". A
  // well-formed field with an impossible value is named instead, and what follows a complete time
  // is extra text. The last row shows the quoting: a double quote gets a backslash, while a line
  // feed and bytes beyond ASCII become \x and two hex digits.
  const struct {
    const char* text;
    std::string error;
  } cases[] = {
      {"2024-05-01 09:00:00",
       R"(parsing time "2024-05-01 09:00:00")" + as + R"(cannot parse " 09:00:00" as "T")"},
      {"2024-05-01t09:00:00Z",
       R"(parsing time "2024-05-01t09:00:00Z")" + as + R"(cannot parse "t09:00:00Z" as "T")"},
      {"2024-05-01T09:00:00",
       R"(parsing time "2024-05-01T09:00:00")" + as + R"(cannot parse "" as "Z07:00")"},
      {"2024-05-01", R"(parsing time "2024-05-01")" + as + R"(cannot parse "" as "T")"},
      {"", R"(parsing time "")" + as + R"(cannot parse "" as "2006")"},
      {"24-05-01T09:00:00Z",
       R"(parsing time "24-05-01T09:00:00Z")" + as + R"(cannot parse "24-05-01T09:00:00Z" as "2006")"},
      {"2024-5-01T09:00:00Z",
       R"(parsing time "2024-5-01T09:00:00Z")" + as + R"(cannot parse "5-01T09:00:00Z" as "01")"},
      {"2024-05-1T09:00:00Z",
       R"(parsing time "2024-05-1T09:00:00Z")" + as + R"(cannot parse "1T09:00:00Z" as "02")"},
      {"2024-05-01T09:0:00Z",
       R"(parsing time "2024-05-01T09:0:00Z")" + as + R"(cannot parse "0:00Z" as "04")"},
      {"2024-05-01T09:00:0Z", R"(parsing time "2024-05-01T09:00:0Z")" + as + R"(cannot parse "0Z" as "05")"},
      {"2024-05-01T09.00:00Z",
       R"(parsing time "2024-05-01T09.00:00Z")" + as + R"(cannot parse ".00:00Z" as ":")"},
      {"2024-05-01T09:00:00z",
       R"(parsing time "2024-05-01T09:00:00z")" + as + R"(cannot parse "z" as "Z07:00")"},
      {"2024-05-01T09:00:00.Z",
       R"(parsing time "2024-05-01T09:00:00.Z")" + as + R"(cannot parse ".Z" as "Z07:00")"},
      {"2024-05-01T09:00:00+0200",
       R"(parsing time "2024-05-01T09:00:00+0200")" + as + R"(cannot parse "+0200" as "Z07:00")"},
      {"2024-05-01T09:00:00+02",
       R"(parsing time "2024-05-01T09:00:00+02")" + as + R"(cannot parse "+02" as "Z07:00")"},
      {"2024-05-01T09:00:00*02:00",
       R"(parsing time "2024-05-01T09:00:00*02:00")" + as + R"(cannot parse "*02:00" as "Z07:00")"},
      {"2024-05-01T09:00:00+2:00x",
       R"(parsing time "2024-05-01T09:00:00+2:00x")" + as + R"(cannot parse "+2:00x" as "Z07:00")"},
      {"2024-02-30T09:00:00Z", R"(parsing time "2024-02-30T09:00:00Z": day out of range)"},
      {"2023-02-29T09:00:00Z", R"(parsing time "2023-02-29T09:00:00Z": day out of range)"},
      {"1900-02-29T09:00:00Z", R"(parsing time "1900-02-29T09:00:00Z": day out of range)"},
      {"2024-04-31T09:00:00Z", R"(parsing time "2024-04-31T09:00:00Z": day out of range)"},
      {"2024-05-00T09:00:00Z", R"(parsing time "2024-05-00T09:00:00Z": day out of range)"},
      {"2024-13-01T09:00:00Z", R"(parsing time "2024-13-01T09:00:00Z": month out of range)"},
      {"2024-00-01T09:00:00Z", R"(parsing time "2024-00-01T09:00:00Z": month out of range)"},
      {"2024-05-01T24:00:00Z", R"(parsing time "2024-05-01T24:00:00Z": hour out of range)"},
      {"2024-05-01T09:60:00Z", R"(parsing time "2024-05-01T09:60:00Z": minute out of range)"},
      {"2024-05-01T09:00:60Z", R"(parsing time "2024-05-01T09:00:60Z": second out of range)"},
      {"2024-05-01T09:00:00+24:00",
       R"(parsing time "2024-05-01T09:00:00+24:00": time zone offset hour out of range)"},
      {"2024-05-01T09:00:00-01:60",
       R"(parsing time "2024-05-01T09:00:00-01:60": time zone offset minute out of range)"},
      {"2024-05-01T09:00:00Z trailing",
       R"(parsing time "2024-05-01T09:00:00Z trailing": extra text: " trailing")"},
      {"2024-05-01T09:00:00+02:00x", R"(parsing time "2024-05-01T09:00:00+02:00x": extra text: "x")"},
      {"2024-05-01T09:00:00Z\xc3\xa9\"\n",
       R"(parsing time "2024-05-01T09:00:00Z\xc3\xa9\"\x0a": extra text: "\xc3\xa9\"\x0a")"},
  };
  for (const auto& c : cases) {
    auto t = tz::ParseRFC3339(c.text);
    // Dereferencing t in the message is sound because it happens only when the assertion fails,
    // which is when a value exists.
    ASSERT_FALSE(t.has_value()) << c.text << " parsed as " << tz::Display(*t);
    EXPECT_EQ(t.error().text(), c.error);
    EXPECT_EQ(t.error().kind(), Error::Kind::Other) << "the handler picks the status";
  }
}

}  // namespace
}  // namespace nookery
