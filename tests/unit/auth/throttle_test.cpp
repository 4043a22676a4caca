#include "auth/throttle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace nookery {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  GuessThrottle::Clock Get() {
    return [this] { return now; };
  }
};

TEST(ThrottleTest, TwentyFailuresForANameTurnItAwayForAMinute) {
  FakeClock clock;
  GuessThrottle t({}, clock.Get());
  for (int i = 0; i < 19; ++i) {
    ASSERT_FALSE(t.RetryAfter("10.0.0.1", "anna")) << i;
    t.Failed("10.0.0.1", "anna");
    clock.now += 1s;
  }
  EXPECT_FALSE(t.RetryAfter("10.0.0.1", "anna"));
  t.Failed("10.0.0.1", "anna");  // the 20th
  EXPECT_EQ(t.RetryAfter("10.0.0.1", "anna"), 60);
  // Only that name from that address.
  EXPECT_FALSE(t.RetryAfter("10.0.0.1", "bert"));
  EXPECT_FALSE(t.RetryAfter("10.0.0.2", "anna"));

  clock.now += 59500ms;
  EXPECT_EQ(t.RetryAfter("10.0.0.1", "anna"), 1);
  clock.now += 500ms;
  EXPECT_FALSE(t.RetryAfter("10.0.0.1", "anna"));
  // Within the same ten minutes each further failure turns it away again.
  t.Failed("10.0.0.1", "anna");
  EXPECT_EQ(t.RetryAfter("10.0.0.1", "anna"), 60);

  // A window that opened ten minutes ago is over: counting starts again.
  clock.now += 600s;
  EXPECT_FALSE(t.RetryAfter("10.0.0.1", "anna"));
  for (int i = 0; i < 19; ++i) t.Failed("10.0.0.1", "anna");
  EXPECT_FALSE(t.RetryAfter("10.0.0.1", "anna"));
}

TEST(ThrottleTest, AHundredFailuresFromAnAddressTurnItAwayForEveryName) {
  FakeClock clock;
  GuessThrottle t({}, clock.Get());
  for (int i = 0; i < 99; ++i) t.Failed("10.0.0.1", "name" + std::to_string(i));
  EXPECT_FALSE(t.RetryAfter("10.0.0.1", "anything"));
  t.Failed("10.0.0.1", "name99");
  EXPECT_EQ(t.RetryAfter("10.0.0.1", "anything"), 60);
  EXPECT_FALSE(t.RetryAfter("10.0.0.2", "anything"));
}

TEST(ThrottleTest, AWindowEndsExactlyAtItsLength) {
  FakeClock clock;
  GuessThrottle t({}, clock.Get());
  for (int i = 0; i < 19; ++i) t.Failed("10.0.0.1", "anna");
  // The 20th failure, ten minutes to the tick after the first, is the first of a new window.
  clock.now += 600s;
  t.Failed("10.0.0.1", "anna");
  EXPECT_FALSE(t.RetryAfter("10.0.0.1", "anna"));
  for (int i = 0; i < 18; ++i) t.Failed("10.0.0.1", "anna");
  EXPECT_FALSE(t.RetryAfter("10.0.0.1", "anna"));
  t.Failed("10.0.0.1", "anna");
  EXPECT_EQ(t.RetryAfter("10.0.0.1", "anna"), 60);
}

TEST(ThrottleTest, WhenBothLimitsAreReachedTheLongerBlockIsServed) {
  FakeClock clock;
  GuessThrottle t({}, clock.Get());
  for (int i = 0; i < 20; ++i) t.Failed("10.0.0.1", "anna");  // anna: until 60 s
  clock.now += 20s;
  for (int i = 0; i < 80; ++i) t.Failed("10.0.0.1", "n" + std::to_string(i));  // the address: until 80 s
  EXPECT_EQ(t.RetryAfter("10.0.0.1", "anna"), 60);
  clock.now += 40s;  // anna's own block is over, the address's is not
  EXPECT_EQ(t.RetryAfter("10.0.0.1", "anna"), 20);
  clock.now += 20s;
  EXPECT_FALSE(t.RetryAfter("10.0.0.1", "anna"));
}

TEST(ThrottleTest, SuccessClearsTheNameButNotTheAddress) {
  FakeClock clock;
  GuessThrottle t({}, clock.Get());
  for (int i = 0; i < 19; ++i) t.Failed("10.0.0.1", "anna");
  t.Succeeded("10.0.0.1", "anna");
  t.Failed("10.0.0.1", "anna");
  EXPECT_FALSE(t.RetryAfter("10.0.0.1", "anna"));
  // The address kept its 20 failures: 80 more for other names reach its limit.
  for (int i = 0; i < 80; ++i) t.Failed("10.0.0.1", "other" + std::to_string(i));
  EXPECT_TRUE(t.RetryAfter("10.0.0.1", "anna"));
}

TEST(ThrottleTest, LongNamesAreCountedByTheirHash) {
  FakeClock clock;
  GuessThrottle t({}, clock.Get());
  const std::string huge(1 << 20, 'x');
  for (int i = 0; i < 20; ++i) t.Failed("10.0.0.1", huge);
  EXPECT_TRUE(t.RetryAfter("10.0.0.1", huge));
  EXPECT_FALSE(t.RetryAfter("10.0.0.1", huge + "y"));
}

TEST(ThrottleTest, MemoryIsBoundedWhateverIsMadeUp) {
  FakeClock clock;
  ThrottleLimits limits;
  limits.capacity = 50;
  GuessThrottle t(limits, clock.Get());
  // One address rotating names, then many addresses: each kind keeps at most 50 counters, the
  // ones touched longest ago go first.
  for (int i = 0; i < 10000; ++i) t.Failed("10.0.0.1", "n" + std::to_string(i));
  EXPECT_LE(t.Size(), 51u);
  EXPECT_TRUE(t.RetryAfter("10.0.0.1", "fresh"));  // its own count is kept: it is touched every time
  for (int i = 0; i < 10000; ++i)
    t.Failed("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), "x");
  EXPECT_LE(t.Size(), 100u);
  // Counters without a count or a block left are dropped on the way.
  clock.now += 11min;
  (void)t.RetryAfter("10.0.0.9", "x");
  EXPECT_EQ(t.Size(), 0u);
}

}  // namespace
}  // namespace nookery
