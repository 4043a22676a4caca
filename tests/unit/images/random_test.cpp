#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/random.hpp"

namespace nookery {
namespace {

const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

TEST(GenerateRandomString, LengthAndAlphabet) {
  for (std::size_t n : {0u, 1u, 10u, 63u, 1000u}) {
    auto s = GenerateRandomString(n);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size(), n);
    EXPECT_EQ(s->find_first_not_of(kAlphabet), std::string::npos) << *s;
  }
}

TEST(GenerateRandomString, CallsInTheSameInstantDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(*GenerateRandomString(10));
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(GenerateRandomString, EveryCharacterEquallyLikely) {
  // 62 000 draws: a plain "byte % 62" would give the first 8 characters 5/4 of the others'
  // share, far outside this chi-square bound (61 degrees of freedom, p ~ 1e-6).
  const std::size_t n = 62000;
  auto s = GenerateRandomString(n);
  ASSERT_TRUE(s);
  std::map<char, int> count;
  for (char c : *s) ++count[c];
  ASSERT_EQ(count.size(), 62u);
  const double expect = double(n) / 62;
  double chi = 0;
  for (const auto& [c, k] : count) chi += (k - expect) * (k - expect) / expect;
  EXPECT_LT(chi, 125.0);
}

}  // namespace
}  // namespace nookery
