// The shared budget of request bodies: shares, waiting in turn, and bodies larger than it all.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "http/body_budget.hpp"

namespace nookery::http {
namespace {

TEST(BodyBudget, SharesAreTakenAndGivenBack) {
  BodyBudget b(100);
  auto first = b.TryTake(60);
  ASSERT_TRUE(first);
  EXPECT_EQ(b.available(), 40);
  EXPECT_FALSE(b.TryTake(41));
  auto second = b.TryTake(40);
  ASSERT_TRUE(second);
  *first = {};
  EXPECT_EQ(b.available(), 60);
  BodyBudget::Lease moved = std::move(*second);
  second.reset();
  EXPECT_EQ(b.available(), 60);  // the moved-from lease gave nothing back twice
  moved = {};
  EXPECT_EQ(b.available(), 100);
}

TEST(BodyBudget, WaitersAreServedInTurnAsBytesFree) {
  BodyBudget b(100);
  auto held = b.TryTake(90);
  std::vector<int> order;
  std::vector<BodyBudget::Lease> granted;
  b.Enqueue(50, [&](BodyBudget::Lease l) {
    order.push_back(1);
    granted.push_back(std::move(l));
  });
  b.Enqueue(10, [&](BodyBudget::Lease l) {
    order.push_back(2);
    granted.push_back(std::move(l));
  });
  // A small share that would fit does not pass the waiters before it.
  EXPECT_FALSE(b.TryTake(10));
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(b.waiting(), 2u);
  held.reset();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(b.available(), 40);
  granted.clear();
  EXPECT_EQ(b.available(), 100);
}

TEST(BodyBudget, ABodyLargerThanTheBudgetWaitsForAllOfIt) {
  BodyBudget b(100);
  auto small = b.TryTake(1);
  EXPECT_FALSE(b.TryTake(500));
  std::optional<BodyBudget::Lease> big;
  b.Enqueue(500, [&](BodyBudget::Lease l) { big = std::move(l); });
  EXPECT_FALSE(big);
  small.reset();
  ASSERT_TRUE(big);
  EXPECT_EQ(big->bytes(), 100);
  EXPECT_EQ(b.available(), 0);
}

TEST(BodyBudget, AGrantThatEndsItsLeaseAtOnceLetsTheNextIn) {
  BodyBudget b(10);
  auto held = b.TryTake(10);
  int served = 0;
  for (int i = 0; i < 3; ++i) b.Enqueue(10, [&](BodyBudget::Lease) { ++served; });
  held.reset();
  EXPECT_EQ(served, 3);
  EXPECT_EQ(b.available(), 10);
}

}  // namespace
}  // namespace nookery::http
