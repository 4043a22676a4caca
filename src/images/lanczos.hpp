#pragma once
// The stored size of a picture and the Lanczos-3 enlargement that libvips lacks (its reduce
// operations only shrink, and its resize enlarges with a bicubic interpolator).
#include <vector>

namespace nookery::images {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// Landscape pictures become 1000 wide, all others 800 high; the other side keeps the aspect
// ratio, rounded, and is at least 1.
Size TargetSize(int width, int height);

// sinc(x)·sinc(x/3) for |x| < 3, else 0.
double Lanczos3(double x);

// Resamples interleaved float samples (bands per pixel, rows top to bottom) along one axis
// to a larger size with the Lanczos-3 kernel; samples beyond the edges repeat the edge.
// horizontal: width grows from width to to; otherwise height grows from height to to.
std::vector<float> Enlarge(const std::vector<float>& in, int width, int height, int bands, bool horizontal,
                           int to);

}  // namespace nookery::images
