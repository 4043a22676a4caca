// Statements, rows, transactions and the schema against a real server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/pool.hpp"
#include "pg_server.hpp"

namespace nookery::db {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Isolation and access mode are spelled out, so these transactions do not depend on the server's
// configured defaults.
constexpr const char* kBegin = "BEGIN ISOLATION LEVEL READ COMMITTED READ WRITE";

// gtest builds a new fixture for each test, so every test has a pool of its own. The fixture
// deletes no rows, which is why tests look rows up by the ids their own inserts returned rather
// than count whole tables.
class Sql : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so the bodies can use the pool
  // without checking it for null.
  void SetUp() override {
    auto p = Pool::Init(test::ServerEnv());
    ASSERT_TRUE(p.has_value()) << p.error().text();
    pool = std::move(*p);
  }

  // Unwraps a result that the test expects to succeed. An ASSERT cannot be used in a function that
  // returns a value, so a failure is recorded and the test goes on with a Rows built from nullptr.
  // The error text is only evaluated when the check fails.
  Rows must(Result<Rows> r) {
    EXPECT_TRUE(r.has_value()) << r.error().text();
    return r ? std::move(*r) : Rows(nullptr);
  }
  // The statement has to return the new id as its first column. With a null tx it runs outside any
  // transaction and commits by itself. When no integer can be read at row 0, column 0, the result
  // is -1, which callers can tell from a real id by its sign.
  std::int64_t insertId(Tx* tx, std::string_view sql, const std::vector<Param>& params) {
    auto rows = must(db::Run(*pool, tx, sql, params));
    return rows.int64(0, 0).value_or(-1);
  }
  std::int64_t addThing(Tx* tx = nullptr) {
    return insertId(tx, "INSERT INTO thing (title,description) VALUES ($1,$2) RETURNING id",
                    {P("lamp"), P("")});
  }
  // An empty parent is bound as NULL, which makes a place at the top level.
  std::int64_t addPlace(const std::string& title, std::optional<std::int64_t> parent, Tx* tx = nullptr) {
    return insertId(tx, "INSERT INTO place (title,parent_id) VALUES ($1,$2) RETURNING id",
                    {P(title), P(parent)});
  }
  // Asks through the pool and never through a test's open transaction, so it sees committed rows
  // only: 1 once the place is committed, 0 before that or after a rollback.
  std::size_t countPlaces(std::int64_t id) {
    return static_cast<std::size_t>(must(pool->Query("SELECT id FROM place WHERE id = $1", {P(id)})).size());
  }

  // Outlives the locals of a test body, so a Tx left open there ends while its pool still exists.
  std::unique_ptr<Pool> pool;
};

// Builds the instant from UTC calendar fields, counted from 1970-01-01. For example, 1969-12-31
// 23:59:59.5 comes out as -500000 microseconds.
Instant at(int y, unsigned mo, unsigned d, hours h, minutes mi, seconds s, microseconds us = {}) {
  return Instant(sys_days(year(y) / month(mo) / day(d))) + h + mi + s + us;
}

TEST_F(Sql, ReminderConstraintsReportTheirSqlstate) {
  const std::int64_t thing = addThing();
  const char* insert = "INSERT INTO thing_notification (thing_id,notification_date) VALUES ($1,$2)";
  must(pool->Query(insert, {P(thing), P("2030-01-01T10:00:00+02:00")}));
  // Far above the id just handed out, so that no thing is expected to carry it.
  const std::int64_t missing = thing + 1000000;
  struct Case {
    const char* name;
    std::int64_t thingId;
    const char* sqlstate;
    std::string text;
  };
  // 23505 is a unique violation and 23503 a foreign key violation. The full texts are the server's
  // English messages, so they also depend on its message language.
  const std::vector<Case> cases = {
      {"second reminder", thing, "23505",
       "ERROR: duplicate key value violates unique constraint \"thing_notification_pkey\" (SQLSTATE 23505)"},
      {"missing thing", missing, "23503",
       "ERROR: insert or update on table \"thing_notification\" violates foreign key constraint "
       "\"thing_notification_thing_id_fkey\" (SQLSTATE 23503)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The date differs from the first reminder's, which was 08:00 UTC, so the conflict comes from
    // the thing id alone: a thing has at most one reminder.
    auto r = pool->Query(insert, {P(c.thingId), P("2030-01-01T10:00:00Z")});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), Error::Kind::Database);
    EXPECT_EQ(r.error().sqlstate(), c.sqlstate);
    EXPECT_EQ(r.error().text(), c.text);
  }
  // The connection that saw the errors is still good for the next statement.
  EXPECT_EQ(must(pool->Query("SELECT count(*) FROM thing_notification WHERE thing_id = $1", {P(thing)}))
                .int64(0, 0)
                .value_or(-1),
            1);
}

TEST_F(Sql, NullParametersAndNullableColumns) {
  // An untyped nullopt, an empty optional, a filled optional and an empty string go through the
  // same binding. The casts give the server a type for each parameter, which it could not infer
  // from a bare SELECT.
  auto rows = must(pool->Query(
      "SELECT $1::text IS NULL, $2::bigint, $3::bigint, $4::text",
      {std::nullopt, P(std::optional<std::int64_t>()), P(std::optional<std::int64_t>(7)), P("")}));
  EXPECT_EQ(rows.text(0, 0), "t");
  EXPECT_TRUE(rows.isNull(0, 1));
  // The outer value() unwraps the result and the inner optional stands for the column. NULL is
  // therefore a successful read here, not an error.
  EXPECT_EQ(rows.optInt64(0, 1).value(), std::nullopt);
  EXPECT_EQ(rows.optInt64(0, 2).value(), 7);
  EXPECT_FALSE(rows.isNull(0, 3)) << "the empty text is not NULL";

  // The plain reader has no way to express NULL, so the same cell that optInt64 accepts is an
  // error for it.
  auto nullId = rows.int64(0, 1);
  ASSERT_FALSE(nullId.has_value());
  EXPECT_NE(nullId.error().text().find("converting NULL to int64"), std::string::npos)
      << nullId.error().text();

  const std::int64_t top = addPlace("attic", std::nullopt);
  auto place = must(pool->Query("SELECT id, parent_id FROM place WHERE id = $1", {P(top)}));
  ASSERT_EQ(place.size(), 1);
  EXPECT_EQ(place.optInt64(0, 1).value(), std::nullopt);
}

// A query that finds nothing still succeeds, and the lack of a row only shows when a cell is read.
// Callers can read row 0 directly and use isNoRows() to tell "not found" from a conversion error.
TEST_F(Sql, ReadingPastTheLastRowIsTheNoRowError) {
  auto rows = must(pool->Query("SELECT id FROM place WHERE id = -1", {}));
  EXPECT_TRUE(rows.empty());
  auto id = rows.int64(0, 0);
  ASSERT_FALSE(id.has_value());
  EXPECT_TRUE(id.error().isNoRows());
  auto t = rows.time(0, 0);
  ASSERT_FALSE(t.has_value());
  EXPECT_TRUE(t.error().isNoRows());
}

TEST_F(Sql, TimestampsComeBackAsInstants) {
  struct Case {
    const char* literal;
    Instant want;
  };
  // The offset is subtracted from the written time: 09:00:00.5+02 is 07:00:00.5 UTC. In the third
  // case 23:59:59-05:30 gains 5 h 30 min and crosses into the next year, 2000-01-01 05:29:59.
  const std::vector<Case> cases = {
      {"2024-05-01 07:00:00.123456+00", at(2024, 5, 1, 7h, 0min, 0s, 123456us)},
      {"2024-05-01 09:00:00.5+02", at(2024, 5, 1, 7h, 0min, 0s, 500000us)},
      {"1999-12-31 23:59:59-05:30", at(2000, 1, 1, 5h, 29min, 59s)},
      {"2024-02-29 00:00:00.000001+00", at(2024, 2, 29, 0h, 0min, 0s, 1us)},
      {"0999-03-01 12:00:00+00", at(999, 3, 1, 12h, 0min, 0s)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    // The cast makes the server parse the literal and write it out again, so the reader is given
    // the server's format and not the text above.
    auto rows = must(pool->Query("SELECT $1::timestamptz", {P(c.literal)}));
    auto t = rows.time(0, 0);
    ASSERT_TRUE(t.has_value()) << t.error().text();
    EXPECT_EQ(t->instant, c.want) << rows.text(0, 0);
    // timestamptz keeps an instant and not the offset it was written with, so +02 and -05:30 leave
    // no trace in the zone.
    EXPECT_TRUE(t->zone.isUtc());
  }
}

TEST_F(Sql, NowMatchesTheServerClock) {
  // now() is fixed at the start of the transaction, so both columns describe the same moment and
  // can be compared to the microsecond.
  auto rows = must(pool->Query("SELECT now(), (extract(epoch FROM now()) * 1000000)::bigint", {}));
  auto t = rows.time(0, 0);
  ASSERT_TRUE(t.has_value()) << t.error().text();
  EXPECT_EQ(t->instant.time_since_epoch().count(), rows.int64(0, 1).value());
}

// The server's own text of thousands of instants, from year 1 to 9999, with fractions of every
// length and none, reads back as the instant the server says it is.
TEST_F(Sql, TimestampsOfManyDatesReadAsTheServerCountsThem) {
  // Each step is 730 days plus 0.123457 s, so 5000 rows run from year 1 to about year 9992, and
  // the two modulo terms vary the fraction digits. Both columns derive from the same t, so
  // rounding in the interval arithmetic cannot make them disagree.
  auto rows = must(pool->Query(
      "SELECT t::text, ((extract(epoch FROM t) * 1000000)::numeric(30, 0))::text FROM (SELECT timestamptz "
      "'0001-01-01 00:00:00+00' + (n * 63072000.123457 + (n % 7) * 0.1 + (n % 11) * 0.000001) * interval '1 "
      "second' AS t FROM generate_series(0, 4999) n) s",
      {}));
  ASSERT_EQ(rows.size(), 5000);
  int fractions = 0;
  for (int i = 0; i < rows.size(); ++i) {
    auto t = rows.time(i, 0);
    ASSERT_TRUE(t.has_value()) << t.error().text();
    EXPECT_EQ(t->instant.time_since_epoch().count(), rows.int64(i, 1).value()) << rows.text(i, 0);
    // The comparison adds 1 for a text with a fraction and 0 for one without.
    fractions += rows.text(i, 0).find('.') != std::string_view::npos;
  }
  // Guards the test itself: if the generated instants were mostly whole seconds, the loop would
  // pass without trying the fraction path.
  EXPECT_GT(fractions, 1000);
}

TEST_F(Sql, TimestampTextForms) {
  struct Case {
    const char* text;
    std::optional<Instant> want;
  };
  // An offset may carry minutes and seconds: 12:45:30+05:45:30 is 07:00:00 UTC, and a text with no
  // offset counts as UTC. A fraction has one to six digits, so "00.+00" and seven digits are
  // refused. Dates are checked against the calendar: 2000 is a leap year, 1900 is not. Several
  // refused texts differ from a good one in a single character, such as the letter O in "2O24".
  const std::vector<Case> cases = {
      {"2024-05-01 07:00:00+00", at(2024, 5, 1, 7h, 0min, 0s)},
      {"2024-05-01 07:00:00+00:00", at(2024, 5, 1, 7h, 0min, 0s)},
      {"2024-05-01 07:00:00.1+00", at(2024, 5, 1, 7h, 0min, 0s, 100000us)},
      {"2024-05-01 07:00:00.123+00", at(2024, 5, 1, 7h, 0min, 0s, 123000us)},
      {"2024-05-01 12:45:30+05:45:30", at(2024, 5, 1, 7h, 0min, 0s)},
      {"2024-05-01 07:00:00", at(2024, 5, 1, 7h, 0min, 0s)},
      {"12024-05-01 07:00:00+00", at(12024, 5, 1, 7h, 0min, 0s)},
      {"2024-05-01 08:00:00+01", at(2024, 5, 1, 7h, 0min, 0s)},
      {"2024-05-01 07:00:00.999999+00", at(2024, 5, 1, 7h, 0min, 0s, 999999us)},
      {"2000-02-29 07:00:00+00", at(2000, 2, 29, 7h, 0min, 0s)},
      {"1970-01-01 00:00:00+00", at(1970, 1, 1, 0h, 0min, 0s)},
      {"1969-12-31 23:59:59.5+00", at(1969, 12, 31, 23h, 59min, 59s, 500000us)},
      {"1900-02-29 07:00:00+00", std::nullopt},
      {"2024-04-31 07:00:00+00", std::nullopt},
      {"2024-00-10 07:00:00+00", std::nullopt},
      {"2024-05-00 07:00:00+00", std::nullopt},
      {"2024-05-01 07:60:00+00", std::nullopt},
      {"2024-05-01 07:00:60+00", std::nullopt},
      {"2024-05-01 07:00:00.12a+00", std::nullopt},
      {"2024-05-01 07:0a:00+00", std::nullopt},
      {"2O24-05-01 07:00:00+00", std::nullopt},
      {"2024/05-01 07:00:00+00", std::nullopt},
      {"2024-05/01 07:00:00+00", std::nullopt},
      {"2024-05-01_07:00:00+00", std::nullopt},
      {"2024-05-01 07-00:00+00", std::nullopt},
      {"2024-05-01 07:00-00+00", std::nullopt},
      {"2024-05-01 07:00:00,123456+00", std::nullopt},
      {"2024-05-01 07:00:00.12345a+00", std::nullopt},
      {"2024-05-01 07:00:00.a23456+00", std::nullopt},
      {"2024-05-01 07:00:00.123456-00", at(2024, 5, 1, 7h, 0min, 0s, 123456us)},
      {"2024-05-01 07:00:00.123456+01", at(2024, 5, 1, 6h, 0min, 0s, 123456us)},
      {"2024-\xc3\xa9-01 07:00:00+00", std::nullopt},
      {"9999-12-31 23:59:59.999999+00", at(9999, 12, 31, 23h, 59min, 59s, 999999us)},
      {"2024-05-01T07:00:00.5+00", at(2024, 5, 1, 7h, 0min, 0s, 500000us)},
      {"2024-13-01 07:00:00+00", std::nullopt},
      {"2023-02-29 07:00:00+00", std::nullopt},
      {"2024-05-01 24:00:00+00", std::nullopt},
      {"2024-05-01 07:00:00.+00", std::nullopt},
      {"2024-05-01 07:00:00.1234567+00", std::nullopt},
      {"2024-05-01 07:00:00+00 BC", std::nullopt},
      {"2024-05-01", std::nullopt},
      {"infinity", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A cast to text hands the string back unchanged, so forms that the server would never write
    // for a timestamp still reach the reader.
    auto rows = must(pool->Query("SELECT $1::text", {P(c.text)}));
    auto t = rows.time(0, 0);
    if (c.want) {
      ASSERT_TRUE(t.has_value()) << t.error().text();
      EXPECT_EQ(t->instant, *c.want);
    } else {
      ASSERT_FALSE(t.has_value());
      // The refusal has to be a parse error, as opposed to the errors for NULL or a missing row.
      EXPECT_NE(t.error().text().find("cannot parse"), std::string::npos) << t.error().text();
    }
  }
}

TEST_F(Sql, IntegerTextForms) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  // The limits of int64 are both accepted and one past the maximum is refused. The minimum needs
  // care in a parser, because its magnitude 9223372036854775808 does not fit as a positive int64.
  // A plus sign, a leading blank and trailing letters are refused, also after 17 good digits.
  const std::vector<Case> cases = {
      {"0", 0},
      {"-0", 0},
      {"7", 7},
      {"-7", -7},
      {"123456789012345678", 123456789012345678},
      {"-123456789012345678", -123456789012345678},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1a", std::nullopt},
      {"12345678901234567a", std::nullopt},
      {"ÿÿÿÿÿÿÿÿÿ", std::nullopt},  // bytes far above "9"
      {"--1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto rows = must(pool->Query("SELECT $1::text", {P(c.text)}));
    auto v = rows.int64(0, 0);
    // Both readers get the same cell and have to agree. Only NULL may separate them, and no case
    // here is NULL.
    auto opt = rows.optInt64(0, 0);
    if (c.want) {
      ASSERT_TRUE(v.has_value()) << v.error().text();
      EXPECT_EQ(*v, *c.want);
      ASSERT_TRUE(opt.has_value()) << opt.error().text();
      EXPECT_EQ(*opt, c.want);
    } else {
      ASSERT_FALSE(v.has_value());
      EXPECT_NE(v.error().text().find("cannot convert"), std::string::npos) << v.error().text();
      ASSERT_FALSE(opt.has_value());
      // Text that is no number must not turn into an empty optional, which would look like NULL to
      // the caller.
      EXPECT_EQ(opt.error().text(), v.error().text());
    }
  }
}

TEST_F(Sql, BigintArraysAsTheServerWritesThem) {
  auto rows = must(pool->Query(
      "SELECT '{1,-2,9223372036854775807}'::bigint[], '{}'::bigint[], NULL::bigint[], '{1,NULL}'::bigint[], "
      "'{{1,2},{3,4}}'::bigint[]",
      {}));
  // Starts with an element already in place, to show that the reader adds to the vector and does
  // not replace its content.
  std::vector<std::int64_t> got = {7};
  ASSERT_TRUE(rows.int64Array(0, 0, got).has_value());
  EXPECT_EQ(got, (std::vector<std::int64_t>{7, 1, -2, 9223372036854775807}));  // appended
  got.clear();
  ASSERT_TRUE(rows.int64Array(0, 1, got).has_value());
  EXPECT_TRUE(got.empty());
  // NULL and '{}' are different answers: the empty array is a success that adds nothing, while
  // NULL is an error.
  auto null = rows.int64Array(0, 2, got);
  ASSERT_FALSE(null.has_value());
  EXPECT_NE(null.error().text().find("converting NULL to int64 array"), std::string::npos)
      << null.error().text();
  // Column 3 holds a NULL element and column 4 a nested array. Neither fits a flat list of
  // integers, so both are refused rather than flattened or shortened.
  for (int col : {3, 4}) {
    auto bad = rows.int64Array(0, col, got);
    ASSERT_FALSE(bad.has_value()) << col;
    EXPECT_NE(bad.error().text().find("cannot convert"), std::string::npos) << bad.error().text();
  }
  // The result has a single row, so row 1 is past its end and gives the same no-row error as the
  // scalar readers.
  auto past = rows.int64Array(1, 0, got);
  ASSERT_FALSE(past.has_value());
  EXPECT_TRUE(past.error().isNoRows());

  // Covers missing braces, empty elements, a letter, a blank and a number of twenty digits, which
  // is too large for int64.
  for (const char* text :
       {"", "{", "}", "1,2", "{1,}", "{,1}", "{1,,2}", "{a}", "{1 }", "{99999999999999999999}"}) {
    SCOPED_TRACE(text);
    auto r = must(pool->Query("SELECT $1::text", {P(text)}));
    std::vector<std::int64_t> ids;
    auto st = r.int64Array(0, 0, ids);
    ASSERT_FALSE(st.has_value());
    // The message names the column by its zero-based index.
    EXPECT_NE(st.error().text().find("Scan error on column index 0"), std::string::npos) << st.error().text();
  }
}

TEST_F(Sql, TransactionDroppedWithoutCommitRollsBack) {
  std::int64_t id = 0;
  {
    // The inner block ends the transaction's life without a Commit, and its destructor has to do
    // the rollback.
    auto tx = pool->Begin(kBegin);
    ASSERT_TRUE(tx.has_value()) << tx.error().text();
    id = addPlace("cellar", std::nullopt, &*tx);
    ASSERT_GT(id, 0);
    // The same id is looked up from both sides: the transaction sees its own insert, while the
    // pool's other connection does not.
    EXPECT_EQ(must(tx->Query("SELECT id FROM place WHERE id = $1", {P(id)})).size(), 1);
    EXPECT_EQ(countPlaces(id), 0u) << "visible outside before commit";
  }
  EXPECT_EQ(countPlaces(id), 0u);
  // The rolled-back connection is clean and goes back to the pool.
  EXPECT_EQ(pool->openCount(), pool->idleCount());
}

TEST_F(Sql, CommittedTransactionIsVisible) {
  auto tx = pool->Begin(kBegin);
  ASSERT_TRUE(tx.has_value()) << tx.error().text();
  auto level = must(tx->Query("SELECT current_setting('transaction_isolation')", {}));
  EXPECT_EQ(level.text(0, 0), "read committed");
  const std::int64_t id = addPlace("garage", std::nullopt, &*tx);
  // Passing no transaction sends this insert over another connection while tx is still open, so it
  // commits at once and independently of tx.
  const std::int64_t outside = addPlace("shed", std::nullopt, nullptr);
  EXPECT_EQ(countPlaces(outside), 1u) << "a statement without a transaction commits by itself";
  EXPECT_EQ(countPlaces(id), 0u);
  ASSERT_TRUE(tx->Commit().has_value());
  EXPECT_EQ(countPlaces(id), 1u);
  // A committed Tx is spent: a further statement and a second Commit both come back as errors.
  auto again = tx->Query("SELECT 1", {});
  ASSERT_FALSE(again.has_value());
  EXPECT_FALSE(tx->Commit().has_value());
}

TEST_F(Sql, CommitOfAFailedTransactionIsAnError) {
  auto tx = pool->Begin(kBegin);
  ASSERT_TRUE(tx.has_value()) << tx.error().text();
  const std::int64_t id = addPlace("loft", std::nullopt, &*tx);
  // No thing has the id -5, so the foreign key refuses the row. PostgreSQL then marks the whole
  // transaction as failed, including the insert of the place that had succeeded.
  auto bad =
      tx->Query("INSERT INTO place_thing (place_id,thing_id) VALUES ($1,$2)", {P(id), P(std::int64_t{-5})});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().sqlstate(), "23503");
  // PostgreSQL answers COMMIT of a failed transaction with a ROLLBACK tag and no error. Commit has
  // to notice this itself, or the caller would believe that the place was stored.
  auto st = tx->Commit();
  ASSERT_FALSE(st.has_value()) << "COMMIT of a failed transaction reported success";
  EXPECT_EQ(countPlaces(id), 0u);
}

TEST_F(Sql, BeginWithBadTextFails) {
  auto tx = pool->Begin("BEGIN ISOLATION LEVEL SOMETIMES");
  ASSERT_FALSE(tx.has_value());
  // 42601 is a syntax error, so the server's own refusal of the text reaches the caller of Begin.
  EXPECT_EQ(tx.error().sqlstate(), "42601");
}

TEST_F(Sql, RecursiveWalkWithUnionEndsOnACycle) {
  const std::int64_t a = addPlace("a", std::nullopt);
  const std::int64_t b = addPlace("b", a);
  const std::int64_t c = addPlace("c", b);
  const std::int64_t lone = addPlace("lone", std::nullopt);
  // UNION drops rows that the walk has already produced, and the recursion stops when a round adds
  // nothing new. With UNION ALL the loop closed below would never end.
  const char* walk =
      "WITH RECURSIVE cte (id, parent_id) AS (SELECT id, parent_id FROM place WHERE id = $1 UNION "
      "SELECT p.id, p.parent_id FROM place p INNER JOIN cte ON p.parent_id = cte.id )SELECT id FROM cte";
  // The places form a chain with a above b above c. From a the walk finds all three, from c or the
  // lone place only the start itself, and from an unknown id nothing.
  EXPECT_EQ(must(pool->Query(walk, {P(a)})).size(), 3);
  EXPECT_EQ(must(pool->Query(walk, {P(c)})).size(), 1);
  EXPECT_EQ(must(pool->Query(walk, {P(lone)})).size(), 1);
  EXPECT_EQ(must(pool->Query(walk, {P(std::int64_t{-1})})).size(), 0);
  // Close the loop: a now lies in c.
  must(pool->Query("UPDATE place SET title = $1, parent_id = $2, updated_at = $3 WHERE id = $4",
                   {P("a"), P(c), P("NOW()"), P(a)}));
  // From b the walk goes to c and then to a. The next round yields b again with the same parent,
  // which UNION discards, so the count stays at 3.
  EXPECT_EQ(must(pool->Query(walk, {P(b)})).size(), 3);
}

TEST_F(Sql, InsertsFillTheirTimesFromDefaults) {
  // One transaction holds all the inserts, because now() keeps its value for as long as the
  // transaction lasts. It is never committed, so the rows, including the fixed user name, vanish
  // at the end.
  auto tx = pool->Begin(kBegin);
  ASSERT_TRUE(tx.has_value()) << tx.error().text();
  Tx* t = &*tx;
  const std::int64_t place = addPlace("hall", std::nullopt, t);
  const std::int64_t thing = addThing(t);
  const std::int64_t tag =
      insertId(t, "INSERT INTO tag (title,style) VALUES ($1,$2) RETURNING id", {P("red"), P("")});
  struct Case {
    std::string sql;
    std::vector<Param> params;
  };
  const std::string times = " RETURNING created_at, updated_at, now()";
  // The image tables have no updated_at. Selecting created_at twice keeps the three-column shape
  // that the loop below reads.
  const std::string created = " RETURNING created_at, created_at, now()";
  const std::vector<Case> cases = {
      {"INSERT INTO place (title,parent_id) VALUES ($1,$2)" + times, {P("x"), std::nullopt}},
      {"INSERT INTO thing (title,description) VALUES ($1,$2)" + times, {P("x"), P("y")}},
      {"INSERT INTO tag (title,style) VALUES ($1,$2)" + times, {P("x"), P("y")}},
      {"INSERT INTO place_thing (place_id,thing_id) VALUES ($1,$2)" + times, {P(place), P(thing)}},
      {"INSERT INTO place_image (place_id,image) VALUES ($1,$2)" + created, {P(place), P("/files/a.jpg")}},
      {"INSERT INTO thing_image (thing_id,image) VALUES ($1,$2)" + created, {P(thing), P("/files/b.jpg")}},
      {"INSERT INTO thing_notification (thing_id,notification_date) VALUES ($1,$2)" + times,
       {P(thing), P("2030-01-01T00:00:00Z")}},
      {"INSERT INTO \"user\" (username,password) VALUES ($1,$2)" + times,
       {P("defaults-user"), P("$2a$10$x")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto rows = must(tx->Query(c.sql, c.params));
    ASSERT_EQ(rows.size(), 1);
    // Column 2 is the transaction's time, and a column default of now() has to match it exactly. A
    // default that reads the running clock would drift away from it.
    auto now = rows.time(0, 2);
    ASSERT_TRUE(now.has_value()) << now.error().text();
    for (int col = 0; col < 2; ++col) {
      auto v = rows.time(0, col);
      ASSERT_TRUE(v.has_value()) << v.error().text();
      EXPECT_EQ(v->instant, now->instant);
    }
  }
  // This table has no time columns, so it stays out of the list and only has to accept the row.
  must(tx->Query("INSERT INTO thing_tag (thing_id,tag_id) VALUES ($1,$2)", {P(thing), P(tag)}));
}

TEST_F(Sql, BindingNowTextStoresTheTransactionTime) {
  const std::int64_t id = addPlace("porch", std::nullopt);
  std::this_thread::sleep_for(5ms);  // so the update's time differs from the insert's
  auto tx = pool->Begin(kBegin);
  ASSERT_TRUE(tx.has_value()) << tx.error().text();
  // The string "NOW()" is bound as a value and not run as a function call. PostgreSQL's timestamp
  // input recognises it as the special word "now" and turns it into the start time of the current
  // transaction.
  auto rows =
      must(tx->Query("UPDATE place SET title = $1, parent_id = $2, updated_at = $3 WHERE id = $4 "
                     "RETURNING updated_at, now(), created_at",
                     {P("porch"), std::nullopt, P("NOW()"), P(id)}));
  ASSERT_EQ(rows.size(), 1);
  const Instant updated = rows.time(0, 0).value().instant;
  EXPECT_EQ(updated, rows.time(0, 1).value().instant);
  // The place was inserted before the pause and outside this transaction, so its created_at has to
  // be earlier.
  EXPECT_GT(updated, rows.time(0, 2).value().instant);
  ASSERT_TRUE(tx->Commit().has_value());
  // Read again after the commit to show that a fixed instant was stored, not something that is
  // evaluated anew on each read.
  auto stored = must(pool->Query("SELECT updated_at FROM place WHERE id = $1", {P(id)}));
  EXPECT_EQ(stored.time(0, 0).value().instant, updated);
}

TEST_F(Sql, SchemaAppliesAgainAndHasTheStoresColumns) {
  // Applies the schema over the one already in place, so its statements have to tolerate existing
  // objects.
  ASSERT_EQ(test::ApplySchema(), 0);
  // The names are listed in the tables' own column order, so a column that is moved fails the
  // check just as a missing or extra one does.
  const char* expected[][2] = {
      {"place", "id parent_id title created_at updated_at"},
      {"thing", "id title description created_at updated_at"},
      {"place_thing", "place_id thing_id created_at updated_at"},
      {"tag", "id title style created_at updated_at"},
      {"thing_tag", "thing_id tag_id"},
      {"place_image", "id place_id image created_at"},
      {"thing_image", "id thing_id image created_at"},
      {"thing_notification", "thing_id notification_date created_at updated_at"},
      {"user", "id username password created_at updated_at"},
  };
  for (const auto& [table, columns] : expected) {
    SCOPED_TRACE(table);
    auto rows =
        must(pool->Query("SELECT string_agg(column_name, ' ' ORDER BY ordinal_position) "
                         "FROM information_schema.columns WHERE table_schema = current_schema() "
                         "AND table_name = $1",
                         {P(table)}));
    EXPECT_EQ(rows.text(0, 0), columns);
  }
  // Selects only the offenders, so an empty result is the success case. The names in the failure
  // message are read only when there is such a row.
  auto wrongTimes =
      must(pool->Query("SELECT table_name, column_name FROM information_schema.columns "
                       "WHERE table_schema = current_schema() AND column_name IN "
                       "('created_at', 'updated_at', 'notification_date') "
                       "AND data_type <> 'timestamp with time zone'",
                       {}));
  EXPECT_EQ(wrongTimes.size(), 0) << wrongTimes.text(0, 0) << "." << wrongTimes.text(0, 1);
  // The thing read filters on a bare id, which only thing may have.
  const std::int64_t place = addPlace("room", std::nullopt);
  const std::int64_t thing = addThing();
  must(pool->Query("INSERT INTO place_thing (place_id,thing_id) VALUES ($1,$2)", {P(place), P(thing)}));
  auto read =
      must(pool->Query("SELECT t.id, t.title, t.description, t.created_at, t.updated_at, p.place_id FROM "
                       "thing t JOIN place_thing p ON p.thing_id = t.id WHERE id = $1",
                       {P(thing)}));
  ASSERT_EQ(read.size(), 1);
  EXPECT_EQ(read.int64(0, 5).value(), place);
  // A second placement of the same thing is refused.
  auto twice =
      pool->Query("INSERT INTO place_thing (place_id,thing_id) VALUES ($1,$2)", {P(place), P(thing)});
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().sqlstate(), "23505");
}

TEST_F(Sql, SearchCanUseTheTrigramIndexes) {
  auto tx = pool->Begin(kBegin);
  ASSERT_TRUE(tx.has_value()) << tx.error().text();
  // Makes the planner avoid sequential scans, which it would otherwise prefer on a small table.
  // LOCAL ends the setting with the transaction, so it does not follow the connection back into
  // the pool.
  must(tx->Query("SET LOCAL enable_seqscan = off", {}));
  // EXPLAIN only plans the query and returns the plan one line per row, so matching rows are not
  // needed. The pattern starts with a wildcard, which a plain btree index cannot serve.
  auto plan =
      must(tx->Query("EXPLAIN SELECT t.id, t.title, t.description, t.created_at, t.updated_at, p.place_id "
                     "FROM thing t JOIN place_thing p ON p.thing_id = t.id WHERE t.title ILIKE $1 OR "
                     "t.description ILIKE $2 ORDER BY t.updated_at DESC",
                     {P("%ёлка%"), P("%ёлка%")}));
  std::string text;
  for (int i = 0; i < plan.size(); ++i) text.append(plan.text(i, 0)).append("\n");
  // Both names are required: with OR between two columns, a single index would still leave the
  // other half to a full scan.
  EXPECT_NE(text.find("thing_title_trgm_idx"), std::string::npos) << text;
  EXPECT_NE(text.find("thing_description_trgm_idx"), std::string::npos) << text;
}

// The migration that folds ё into е, found by its name so that its number may change.
std::string FoldedIndexMigration() {
  namespace fs = std::filesystem;
  // Only the end of the name is compared, which skips the number in front.
  for (const auto& e : fs::directory_iterator(fs::path(NOOKERY_SOURCE_DIR) / "db" / "migrations")) {
    if (e.path().filename().string().ends_with("_search_folds_yo.sql")) return e.path().string();
  }
  // An empty path means that nothing matched, and the caller asserts against it before applying
  // anything.
  return {};
}

// Column and pattern get the same folding, so either spelling finds the other: "Ёлка" becomes
// "ёлка" and then "елка". lower() runs first, so translate() needs only the small letter. The
// planner can use an expression index only when the query repeats its expression, so these calls
// have to stay in step with the migration.
constexpr const char* kFoldedSearch =
    "SELECT t.id, t.title, t.description, t.created_at, t.updated_at, p.place_id FROM thing t JOIN "
    "place_thing p ON p.thing_id = t.id WHERE translate(lower(t.title), 'ё', 'е') LIKE "
    "translate(lower($1), 'ё', 'е') OR translate(lower(t.description), 'ё', 'е') LIKE "
    "translate(lower($2), 'ё', 'е') ORDER BY t.updated_at DESC";

TEST_F(Sql, FoldedSearchCanUseItsTrigramIndexes) {
  const std::string migration = FoldedIndexMigration();
  ASSERT_FALSE(migration.empty());
  ASSERT_EQ(test::ApplySqlFile(migration), 0);
  ASSERT_EQ(test::ApplySqlFile(migration), 0) << "the migration must be safe to apply twice";
  auto tx = pool->Begin(kBegin);
  ASSERT_TRUE(tx.has_value()) << tx.error().text();
  // Off too: a full walk of the primary key would otherwise win on this small table.
  must(tx->Query("SET LOCAL enable_seqscan = off", {}));
  // This switch does not cover bitmap scans, which remain open to the trigram indexes.
  must(tx->Query("SET LOCAL enable_indexscan = off", {}));
  auto plan = must(tx->Query(std::string("EXPLAIN ") + kFoldedSearch, {P("%Отвертка%"), P("%Отвертка%")}));
  std::string text;
  for (int i = 0; i < plan.size(); ++i) text.append(plan.text(i, 0)).append("\n");
  EXPECT_NE(text.find("thing_title_folded_trgm_idx"), std::string::npos) << text;
  EXPECT_NE(text.find("thing_description_folded_trgm_idx"), std::string::npos) << text;
}

TEST_F(Sql, IlikeFoldsCyrillic) {
  const std::int64_t thing =
      insertId(nullptr, "INSERT INTO thing (title,description) VALUES ($1,$2) RETURNING id",
               {P("Ёлочные Игрушки"), P("")});
  // Only the case of the first letter differs between the title and the pattern. Whether ILIKE
  // folds Cyrillic depends on the database's locale, so this also checks how the test database was
  // created. The id keeps other things out of the count.
  auto rows =
      must(pool->Query("SELECT id FROM thing WHERE id = $1 AND title ILIKE $2", {P(thing), P("%игрушки%")}));
  EXPECT_EQ(rows.size(), 1);
}

}  // namespace
}  // namespace nookery::db
