/*
 * Computes the stored size and enlarges float samples along one axis per call. Enlarge has
 * MakeTaps work out the sources and weights for each position on that axis once, then reuses them
 * across all rows or columns. Growing both axes takes two calls, the second fed with the first's
 * result.
 */
#include "images/lanczos.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace nookery::images {
namespace {

double Sinc(double x) {
  // The limit at zero; the division below would give NaN.
  if (x == 0) return 1;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// For every output position, its six source taps (edge-clamped) and their normalised weights.
struct Taps {
  std::vector<int> index;
  std::vector<float> weight;
};
constexpr int kTaps = 6;

// Both sizes must be at least 1. The kernel is not widened by the scale, so shrinking would skip
// source samples.
Taps MakeTaps(int in, int out) {
  Taps t;
  t.index.resize(std::size_t(out) * kTaps);
  t.weight.resize(std::size_t(out) * kTaps);
  const double scale = double(in) / double(out);
  for (int o = 0; o < out; ++o) {
    // Pixel centres line up: output centre o + 0.5 maps to source position (o + 0.5) · scale.
    const double centre = (o + 0.5) * scale - 0.5;
    // From 2 to 4 samples, output 0 has centre -0.25, so first is -3 and taps -3 to 2 clamp to 0,
    // 0, 0, 0, 1, 1.
    const int first = int(std::floor(centre)) - 2;
    double w[kTaps], sum = 0;
    for (int k = 0; k < kTaps; ++k) {
      w[k] = Lanczos3(centre - (first + k));
      sum += w[k];
    }
    for (int k = 0; k < kTaps; ++k) {
      t.index[std::size_t(o) * kTaps + std::size_t(k)] = std::clamp(first + k, 0, in - 1);
      // Raw weights add up only roughly to 1; dividing by their sum keeps flat areas at their
      // value.
      t.weight[std::size_t(o) * kTaps + std::size_t(k)] = float(w[k] / sum);
    }
  }
  return t;
}

}  // namespace

Size TargetSize(int w, int h) {
  if (w > h) {
    // 1600 x 900 gives 562.5, rounded up to 563; 3000 x 1 would round to 0 without the max.
    return {1000, std::max(1, int(std::floor(1000.0 * h / w + 0.5)))};
  }
  return {std::max(1, int(std::floor(800.0 * w / h + 0.5))), 800};
}

double Lanczos3(double x) {
  if (x <= -3 || x >= 3) return 0;
  return Sinc(x) * Sinc(x / 3);
}

std::vector<float> Enlarge(const std::vector<float>& in, int width, int height, int bands, bool horizontal,
                           int to) {
  const int outW = horizontal ? to : width;
  const int outH = horizontal ? height : to;
  const std::size_t b = std::size_t(bands);
  std::vector<float> out(std::size_t(outW) * std::size_t(outH) * b);
  const Taps taps = MakeTaps(horizontal ? width : height, to);
  for (int y = 0; y < outH; ++y) {
    for (int x = 0; x < outW; ++x) {
      const int o = horizontal ? x : y;
      float* dst = &out[(std::size_t(y) * std::size_t(outW) + std::size_t(x)) * b];
      for (std::size_t c = 0; c < b; ++c) dst[c] = 0;
      for (int k = 0; k < kTaps; ++k) {
        const int i = taps.index[std::size_t(o) * kTaps + std::size_t(k)];
        const float w = taps.weight[std::size_t(o) * kTaps + std::size_t(k)];
        const std::size_t sx = horizontal ? std::size_t(i) : std::size_t(x);
        const std::size_t sy = horizontal ? std::size_t(y) : std::size_t(i);
        const float* src = &in[(sy * std::size_t(width) + sx) * b];
        for (std::size_t c = 0; c < b; ++c) dst[c] += w * src[c];
      }
    }
  }
  return out;
}

}  // namespace nookery::images
