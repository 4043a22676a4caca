// Size and CPU time of brotli and gzip at each level on one file (a JSON answer saved by the
// bench): the figures behind the service's choice of levels.
//   g++ -O2 -std=c++20 bench/lib/compress_levels.cpp -lbrotlienc -lz -o compress_levels
//   ./compress_levels FILE [repetitions]
#include <brotli/encode.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

static std::size_t Brotli(const std::string& in, int quality, std::vector<std::uint8_t>& out) {
  std::size_t size = out.size();
  BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                        reinterpret_cast<const std::uint8_t*>(in.data()), &size, out.data());
  return size;
}

static std::size_t Gzip(const std::string& in, int level, std::vector<std::uint8_t>& out) {
  z_stream zs{};
  deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  const std::size_t n = zs.total_out;
  deflateEnd(&zs);
  return n;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: compress_levels FILE [repetitions]\n");
    return 2;
  }
  std::ifstream f(argv[1], std::ios::binary);
  const std::string in((std::istreambuf_iterator<char>(f)), {});
  const int reps = argc > 2 ? std::atoi(argv[2]) : 20;
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(in.size()) + 1024);
  auto measure = [&](const char* name, int level, auto fn) {
    std::size_t size = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) size = fn(in, level, out);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / reps;
    std::printf("%-6s %2d  %9zu B  %5.1f %%  %7.2f ms\n", name, level, size, 100.0 * size / in.size(), ms);
  };
  std::printf("input %zu B, %d repetitions each\n", in.size(), reps);
  for (int q = 1; q <= 7; ++q) measure("brotli", q, Brotli);
  for (int l = 1; l <= 9; ++l) measure("gzip", l, Gzip);
}
