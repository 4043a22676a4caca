#include "auth/revocation.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <map>
#include <string>

namespace nookery {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kLifetime = 3600;

boost::json::object Claims(std::string_view json) {
  return boost::json::parse(json).as_object();
}

// Accounts by name with the second of their last change; counts the lookups made.
struct Accounts {
  std::map<std::string, std::int64_t, std::less<>> lastChange;
  int lookups = 0;
  bool broken = false;

  LastChangeLookup Lookup() {
    return [this](std::string_view name) -> Result<std::optional<std::int64_t>> {
      ++lookups;
      if (broken) return fail(Error::database("42P01", "ERROR: relation \"user\" does not exist"));
      auto it = lastChange.find(name);
      if (it == lastChange.end()) return std::optional<std::int64_t>{};
      return std::optional<std::int64_t>{it->second};
    };
  }
};

struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  Revocation::Clock Get() {
    return [this] { return now; };
  }
};

std::string Token(std::int64_t issued, std::string_view name = "\"bob\"") {
  return "{\"exp\":" + std::to_string(issued + kLifetime) + ",\"name\":" + std::string(name) + "}";
}

TEST(RevocationTest, JudgesTheIssueSecondAgainstTheLastChange) {
  Accounts accounts;
  accounts.lastChange["bob"] = 1'700'000'000;
  Revocation r(kLifetime, accounts.Lookup(), 0ms);
  struct Case {
    std::string claims;
    bool accepted;
  };
  const Case cases[] = {
      {Token(1'700'000'001), true},
      {Token(1'700'100'000), true},
      {Token(1'700'000'000), false},  // the very second of the change: maybe from before it
      {Token(1'699'999'999), false},
      {Token(1'700'000'001, "\"alice\""), false},  // no account has the name
      {R"({"name":"bob"})", false},                // no expiry: no known issue time
      {R"({"exp":0,"name":"bob"})", false},
      {R"({"exp":"1700003601","name":"bob"})", false},
      {R"({"exp":1700003601.5,"name":"bob"})", true},
      {R"({"exp":1700003600.9,"name":"bob"})", false},
      {R"({"exp":1e300,"name":"bob"})", false},
      {R"({"exp":-9223372036854775807,"name":"bob"})", false},  // exp - lifetime would overflow
      // No text name names no account; the handlers decide what such a token may do.
      {R"({"exp":1,"name":5})", true},
      {R"({"exp":1})", true},
  };
  for (const auto& c : cases) {
    auto st = r.Check(Claims(c.claims));
    EXPECT_EQ(st.has_value(), c.accepted) << c.claims;
    if (!st) {
      EXPECT_EQ(st.error().status(), 403) << c.claims;
      EXPECT_EQ(st.error().text(), "Token is revoked") << c.claims;
    }
  }
}

TEST(RevocationTest, AnswersAreRememberedForTheirTimeOnly) {
  Accounts accounts;
  accounts.lastChange["bob"] = 100;
  FakeClock clock;
  Revocation r(kLifetime, accounts.Lookup(), 1000ms, clock.Get());
  const auto claims = Claims(Token(200));
  ASSERT_TRUE(r.Check(claims));
  ASSERT_TRUE(r.Check(claims));
  EXPECT_EQ(accounts.lookups, 1);

  // Removed by another process: still accepted within the second, refused after it.
  accounts.lastChange.erase("bob");
  clock.now += 999ms;
  EXPECT_TRUE(r.Check(claims));
  clock.now += 1ms;
  EXPECT_FALSE(r.Check(claims));
  EXPECT_EQ(accounts.lookups, 2);

  // The answer "no such account" is remembered as well, until the name is taken here.
  accounts.lastChange["bob"] = 150;
  EXPECT_FALSE(r.Check(claims));
  r.Forget("bob");
  EXPECT_TRUE(r.Check(claims));
  EXPECT_EQ(accounts.lookups, 3);
}

TEST(RevocationTest, AnAnswerReadBeforeAChangeHereIsNotKept) {
  Accounts accounts;
  accounts.lastChange["bob"] = 100;
  Revocation* self = nullptr;
  bool renamed = false;
  // The name is taken over here while the first lookup is on its way back with the old answer.
  auto read = accounts.Lookup();
  Revocation r(kLifetime, [&](std::string_view name) {
    auto last = read(name);
    if (!renamed) {
      renamed = true;
      accounts.lastChange["bob"] = 300;
      self->Forget("bob");
    }
    return last;
  }, 60s);
  self = &r;
  const auto claims = Claims(Token(200));
  EXPECT_TRUE(r.Check(claims));  // judged by what was read: the change came after
  EXPECT_FALSE(r.Check(claims));
  EXPECT_EQ(accounts.lookups, 2);
  // The answer read after the change is kept.
  EXPECT_FALSE(r.Check(claims));
  EXPECT_EQ(accounts.lookups, 2);
}

TEST(RevocationTest, AFreshCheckAsksEveryTime) {
  Accounts accounts;
  accounts.lastChange["bob"] = 100;
  Revocation r(kLifetime, accounts.Lookup(), 60s);
  const auto claims = Claims(Token(200));
  ASSERT_TRUE(r.Check(claims));
  accounts.lastChange["bob"] = 300;  // taken over, by a process without this cache
  EXPECT_TRUE(r.Check(claims));
  EXPECT_FALSE(r.CheckFresh(claims));
  // The fresh answer is kept for the checks that follow.
  EXPECT_FALSE(r.Check(claims));
  EXPECT_EQ(accounts.lookups, 2);
}

TEST(RevocationTest, LookupFailuresAreNoVerdict) {
  Accounts accounts;
  accounts.broken = true;
  Revocation r(kLifetime, accounts.Lookup(), 60s);
  auto st = r.Check(Claims(Token(200)));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().status(), 500);
  EXPECT_EQ(st.error().text(), "ERROR: relation \"user\" does not exist");
  // A failure is not remembered.
  accounts.broken = false;
  accounts.lastChange["bob"] = 100;
  EXPECT_TRUE(r.Check(Claims(Token(200))));
}

TEST(RevocationTest, TheCacheStaysWithinItsCapacity) {
  Accounts accounts;
  FakeClock clock;
  Revocation r(kLifetime, accounts.Lookup(), 1000ms, clock.Get(), 8);
  for (int i = 0; i < 100; ++i) {
    (void)r.Check(Claims(Token(200, "\"n" + std::to_string(i) + "\"")));
  }
  EXPECT_EQ(accounts.lookups, 100);
  // Whatever was pushed out is asked again; at most eight names were kept.
  accounts.lookups = 0;
  for (int i = 0; i < 100; ++i) {
    (void)r.Check(Claims(Token(200, "\"n" + std::to_string(i) + "\"")));
  }
  EXPECT_GE(accounts.lookups, 92);
}

TEST(RevocationTest, ALoginInTheSecondOfAChangeWaitsForTheNextOne) {
  using namespace std::chrono;
  Accounts accounts;
  Revocation r(kLifetime, accounts.Lookup(), 60s);
  const std::int64_t now = floor<seconds>(system_clock::now()).time_since_epoch().count();
  accounts.lastChange["bob"] = now;
  ASSERT_TRUE(r.AwaitIssuable("bob"));
  const std::int64_t after = floor<seconds>(system_clock::now()).time_since_epoch().count();
  EXPECT_GT(after, now);
  // An older change, or no account at all, does not wait.
  accounts.lastChange["bob"] = after - 5;
  const auto t0 = steady_clock::now();
  ASSERT_TRUE(r.AwaitIssuable("bob"));
  ASSERT_TRUE(r.AwaitIssuable("nobody"));
  EXPECT_LT(steady_clock::now() - t0, 500ms);
}

}  // namespace
}  // namespace nookery
