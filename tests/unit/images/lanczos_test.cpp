#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "images/lanczos.hpp"

namespace nookery::images {
namespace {

TEST(TargetSize, LandscapeWidth1000OtherwiseHeight800) {
  struct Case {
    int w, h;
    Size want;
  };
  const std::vector<Case> cases{
      {4000, 3000, {1000, 750}}, {3000, 4000, {600, 800}}, {500, 500, {800, 800}},
      {5000, 2, {1000, 1}},      {2, 5000, {1, 800}},      {1, 1, {800, 800}},
      {1000, 999, {1000, 999}},  {999, 1000, {799, 800}},  {3, 2, {1000, 667}},
      {2000, 1001, {1000, 501}}, {2000, 999, {1000, 500}}, {1601, 1000, {1000, 625}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TargetSize(c.w, c.h), c.want) << c.w << "x" << c.h;
  }
}

TEST(Lanczos3, Kernel) {
  EXPECT_DOUBLE_EQ(Lanczos3(0), 1);
  for (double x : {1.0, 2.0, -1.0, -2.0, 3.0, -3.0, 3.5, 100.0}) EXPECT_NEAR(Lanczos3(x), 0, 1e-12) << x;
  // sinc(0.5) · sinc(1/6) = (2/π) · (3/π)
  EXPECT_NEAR(Lanczos3(0.5), (2 / std::numbers::pi) * (3 / std::numbers::pi), 1e-12);
  EXPECT_LT(Lanczos3(1.5), 0);  // the negative lobe
  EXPECT_GT(Lanczos3(2.5), 0);
  EXPECT_DOUBLE_EQ(Lanczos3(1.3), Lanczos3(-1.3));
}

TEST(Enlarge, KeepsAConstantPicture) {
  std::vector<float> in(5 * 3 * 4);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = float(i % 4) * 50 + 7;
  for (bool horizontal : {true, false}) {
    auto out = Enlarge(in, 5, 3, 4, horizontal, 17);
    ASSERT_EQ(out.size(), std::size_t(horizontal ? 17 * 3 * 4 : 5 * 17 * 4));
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], float(i % 4) * 50 + 7, 1e-3) << i;
  }
}

TEST(Enlarge, SamplesTheKernelAtTheMappedPositions) {
  // One bright sample in the middle of a dark row of 11, grown to 33 (three times): each
  // output pixel o sits at source position (o + 0.5) / 3 - 0.5 and so weighs the bright
  // sample with the kernel at that distance (normalised over its six taps).
  std::vector<float> in(11, 0.f);
  in[5] = 1.f;
  auto out = Enlarge(in, 11, 1, 1, true, 33);
  ASSERT_EQ(out.size(), 33u);
  for (int o = 0; o < 33; ++o) {
    const double centre = (o + 0.5) / 3 - 0.5;
    const int first = int(std::floor(centre)) - 2;
    double sum = 0;
    for (int k = 0; k < 6; ++k) sum += Lanczos3(centre - (first + k));
    EXPECT_NEAR(out[std::size_t(o)], Lanczos3(centre - 5) / sum, 1e-6) << o;
  }
  // Pixel 16 maps exactly onto the bright sample.
  EXPECT_NEAR(out[16], 1.0, 1e-6);
  // Symmetric input, symmetric output.
  for (int o = 0; o < 33; ++o) EXPECT_NEAR(out[std::size_t(o)], out[std::size_t(32 - o)], 1e-6);
}

TEST(Enlarge, VerticalMatchesHorizontalOnTheTransposedPicture) {
  const int w = 4, h = 6;
  std::vector<float> in(std::size_t(w * h)), tr(std::size_t(w * h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      in[std::size_t(y * w + x)] = float((x * 7 + y * 13) % 11);
      tr[std::size_t(x * h + y)] = in[std::size_t(y * w + x)];
    }
  }
  auto v = Enlarge(in, w, h, 1, false, 15);
  auto t = Enlarge(tr, h, w, 1, true, 15);
  for (int y = 0; y < 15; ++y) {
    for (int x = 0; x < w; ++x) EXPECT_FLOAT_EQ(v[std::size_t(y * w + x)], t[std::size_t(x * 15 + y)]);
  }
}

}  // namespace
}  // namespace nookery::images
