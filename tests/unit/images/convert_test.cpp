// The whole conversion: decoding by content, the stored size, Lanczos resampling, encoding by
// extension, and the refusals.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <cmath>

#include "images/bmp.hpp"
#include "images/convert.hpp"
#include "images/format.hpp"
#include "samples.hpp"

namespace nookery::images {
namespace {

using test::Decode;
using test::Gradient;

std::string Take(VipsBlob* raw) {
  std::size_t len = 0;
  const void* data = vips_blob_get(raw, &len);
  std::string out(static_cast<const char*>(data), len);
  vips_area_unref(VIPS_AREA(raw));
  return out;
}

std::string Encoded(const vips::VImage& img, std::string_view format) {
  if (format == "bmp") {
    std::size_t size = 0;
    void* mem = img.write_to_memory(&size);
    std::string out =
        EncodeBmp(static_cast<const std::uint8_t*>(mem), img.width(), img.height(), img.bands());
    g_free(mem);
    return out;
  }
  return test::Save(img, format);
}

struct SizeCase {
  int w, h, tw, th;
};

class StoredSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(StoredSize, ExactTargetSize) {
  const auto c = GetParam();
  auto out = Convert(test::Save(Gradient(c.w, c.h), "png"), ".png");
  ASSERT_TRUE(out) << out.error().text();
  auto d = Decode(*out);
  EXPECT_EQ(d.width, c.tw);
  EXPECT_EQ(d.height, c.th);
}

INSTANTIATE_TEST_SUITE_P(Sizes, StoredSize,
                         ::testing::Values(SizeCase{4000, 3000, 1000, 750}, SizeCase{3000, 4000, 600, 800},
                                           SizeCase{500, 500, 800, 800}, SizeCase{5000, 2, 1000, 1},
                                           SizeCase{2, 5000, 1, 800}, SizeCase{1, 1, 800, 800},
                                           SizeCase{999, 1, 1000, 1}, SizeCase{1234, 777, 1000, 630},
                                           SizeCase{801, 800, 1000, 999}, SizeCase{1000, 800, 1000, 800},
                                           SizeCase{640, 800, 640, 800}));

TEST(Convert, EveryReadableFormatToEveryWritableOne) {
  const vips::VImage src = Gradient(300, 200);
  const std::vector<std::pair<std::string, std::string_view>> outputs{
      {".jpg", "\xFF\xD8\xFF"}, {".JPEG", "\xFF\xD8\xFF"}, {".png", "\x89PNG"}, {".Gif", "GIF8"},
      {".tif", "II*"},          {".TIFF", "II*"},          {".bmp", "BM"}};
  for (std::string_view in : {"jpeg", "png", "gif", "tiff", "bmp"}) {
    const std::string file = Encoded(src, in);
    for (const auto& [ext, magic] : outputs) {
      SCOPED_TRACE(std::string(in) + " -> " + ext);
      auto out = Convert(file, ext);
      ASSERT_TRUE(out) << out.error().text();
      EXPECT_TRUE(std::string_view(*out).starts_with(magic));
      auto d = Decode(*out);
      EXPECT_EQ(d.width, 1000);
      EXPECT_EQ(d.height, 667);
      // The gradient survives: the right edge is red, the left edge is not.
      const std::size_t mid = std::size_t(d.height / 2) * std::size_t(d.width);
      const int leftRed = d.pixels[mid * std::size_t(d.bands)];
      const int rightRed = d.pixels[(mid + std::size_t(d.width) - 1) * std::size_t(d.bands)];
      EXPECT_LT(leftRed, 20);
      EXPECT_GT(rightRed, 235);
    }
  }
}

TEST(Convert, ContentDecidesTheDecoderAndTheNameTheEncoder) {
  auto out = Convert(test::Save(Gradient(64, 48), "png"), ".JPG");
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*Detect(*out), Format::Jpeg);
  auto out2 = Convert(test::Save(Gradient(64, 48), "jpeg"), ".png");
  ASSERT_TRUE(out2) << out2.error().text();
  EXPECT_EQ(*Detect(*out2), Format::Png);
}

TEST(Convert, RefusalsAndTheirTexts) {
  const std::string png = test::Save(Gradient(20, 10), "png");
  struct Case {
    std::string data, ext, text;
  };
  const std::vector<Case> cases{
      {"hello, this is not a picture", ".png", "image: unknown format"},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>", ".svg",
       "image: unknown format"},
      {"%PDF-1.4\n", ".jpg", "image: unknown format"},
      {"", ".jpg", "image: unknown format"},
      {png, ".html", "image: unsupported format"},
      {png, ".svg", "image: unsupported format"},
      {png, "", "image: unsupported format"},
      {png, ".webp", "image: unsupported format"},
      {test::PngBomb(20000, 20000), ".png", "image: too large"},
      {test::PngBomb(10001, 10000), ".png", "image: too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " " + c.ext);
    auto out = Convert(c.data, c.ext);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), c.text);
  }
}

TEST(Convert, TheDefaultLimitIsFiftyMillionPixels) {
  // Exactly at the limit the picture is decoded (and here found damaged), not refused.
  std::string png = test::PngBomb(10000, 5000);
  png.resize(png.size() / 2);  // cut the pixel data, keep the header
  auto out = Convert(png, ".png");
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().text(), "image: too large");
  auto over = Convert(test::PngBomb(10001, 5000), ".png");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "image: too large");
}

TEST(Convert, TheLimitIsTheCallers) {
  const std::string at = test::Save(Gradient(100, 100), "png");
  const std::string over = test::Save(Gradient(101, 100), "png");
  EXPECT_TRUE(Convert(at, ".png", 10'000));
  auto refused = Convert(over, ".png", 10'000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "image: too large");
  // The same for the bitmaps read here.
  auto bmpAt = Convert(Convert(at, ".bmp").value(), ".png", 800 * 800);  // stored 800 x 800
  EXPECT_TRUE(bmpAt) << bmpAt.error().text();
  auto bmpOver = Convert(Convert(at, ".bmp").value(), ".png", 800 * 800 - 1);
  ASSERT_FALSE(bmpOver);
  EXPECT_EQ(bmpOver.error().text(), "image: too large");
}

// Headers promising far more pixels than the budget, in every readable format, with next to no
// data behind them: refused from the header, before anything is decoded or allocated.
TEST(Picture, BombsAreRefusedFromTheirHeader) {
  struct Case {
    std::string name, file;
  };
  const std::vector<Case> cases{
      {"png 20000 x 20000", test::PngBomb(20000, 20000)},
      {"png just over", test::PngBomb(10001, 5000)},
      {"gif one huge frame", test::GifHeader(10000, 10000, 10000, 10000)},
      {"gif frame beyond its small screen", test::GifHeader(1, 1, 10000, 10000)},
      {"gif 65535 x 65535", test::GifHeader(65535, 65535, 65535, 65535)},
      {"tiff 100000 x 100000", test::TiffHeader(100000, 100000)},
      {"tiff 8000 x 8000", test::TiffHeader(8000, 8000)},
      {"jpeg 8000 x 8000", test::JpegHeader(8000, 8000)},
      {"jpeg 60000 x 60000", test::JpegHeader(60000, 60000)},
      {"bmp 100000 x 100000", test::BmpHeader(100000, 100000)},
      {"bmp top-down 8000 x 8000", test::BmpHeader(8000, -8000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    auto opened = Picture::Open(c.file);
    auto out = Convert(c.file, ".bmp");
    getrusage(RUSAGE_SELF, &after);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text(), "image: too large");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "image: too large");
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 50 * 1024);  // kB
  }
  // The same headers within the budget are opened (and fail later, at decoding, for want of data).
  auto small = Picture::Open(test::TiffHeader(800, 600));
  ASSERT_TRUE(small) << small.error().text();
  EXPECT_EQ(small->width(), 800);
  EXPECT_FALSE(small->Store(Format::Png));
  auto gif = Picture::Open(test::GifHeader(1, 1, 7000, 7000));
  ASSERT_TRUE(gif) << gif.error().text();
  EXPECT_EQ(gif->width(), 7000);
}

TEST(Picture, ManyFramesAreNotABomb) {
  // 4 MiB of one-pixel frames on a large logical screen: only the first frame is decoded, and
  // the screen is the size of the frames it holds.
  std::string gif = test::GifHeader(7000, 7000, 1, 1);
  gif.pop_back();  // the trailer
  const std::string frame = gif.substr(13);
  while (gif.size() + frame.size() < (4u << 20)) gif += frame;
  gif += ';';
  auto picture = Picture::Open(gif);
  ASSERT_TRUE(picture) << picture.error().text();
  EXPECT_EQ(picture->width(), 1);
  EXPECT_EQ(picture->cost(), 800 * 800 * 16);  // the enlargement, not a 7000 x 7000 canvas
  auto out = picture->Store(Format::Png);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(Decode(*out).width, 800);
}

TEST(Picture, CostCountsWhatTheDecoderHolds) {
  const vips::VImage big = Gradient(3000, 1500);
  const std::int64_t pixels = 3000 * 1500;
  const std::int64_t floor = 1000 * 500 * 16;  // the stored size as four bands of floats
  auto cost = [](const std::string& file) {
    auto p = Picture::Open(file);
    EXPECT_TRUE(p) << p.error().text();
    return p ? p->cost() : 0;
  };
  // Streaming decoders: a band of rows, at least the stored size.
  EXPECT_EQ(cost(test::Save(big, "jpeg")), floor);
  EXPECT_EQ(cost(test::Save(big, "png")), floor);
  EXPECT_EQ(cost(test::Save(Gradient(20000, 10), "png")), 20000 * 512 * 4);
  // Decoders that hold the whole picture.
  EXPECT_EQ(cost(test::GifHeader(3000, 1500, 3000, 1500)),
            pixels * 4);  // (libvips' GIF writer leaks on large pictures)
  EXPECT_EQ(cost(test::Save(big, "tiff")), pixels * 3);
  EXPECT_EQ(cost(test::Save(big.colourspace(VIPS_INTERPRETATION_RGB16), "tiff")), pixels * 6);
  EXPECT_EQ(cost(Encoded(big, "bmp")), pixels * 4);
  const auto progressive = [&](bool subsample) {
    return Take(big.jpegsave_buffer(
        vips::VImage::option()
            ->set("interlace", true)
            ->set("subsample_mode", subsample ? VIPS_FOREIGN_SUBSAMPLE_ON : VIPS_FOREIGN_SUBSAMPLE_OFF)));
  };
  EXPECT_EQ(cost(progressive(false)), pixels * 6);  // two bytes a coefficient, three full bands
  EXPECT_EQ(cost(progressive(true)), pixels * 4);   // chroma at a quarter, counted as one band more
  EXPECT_EQ(cost(Take(big.pngsave_buffer(vips::VImage::option()->set("interlace", true)))), pixels * 3);
  // A small picture costs its enlargement.
  EXPECT_EQ(cost(test::Save(Gradient(10, 10), "gif")), 800 * 800 * 16);
}

TEST(Convert, ABombIsRefusedWithoutDecoding) {
  // 20000 x 20000 would need 1.6 GB as RGBA; refusing it from the header costs next to nothing.
  const std::string bomb = test::PngBomb(20000, 20000);
  ASSERT_LT(bomb.size(), 4u << 20);
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  auto out = Convert(bomb, ".png");
  getrusage(RUSAGE_SELF, &after);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "image: too large");
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 * 1024);  // kB
}

TEST(Convert, DamagedPicturesFailWithTheCodecText) {
  for (std::string_view fmt : {"jpeg", "png", "gif", "tiff"}) {
    SCOPED_TRACE(fmt);
    std::string file = test::Save(Gradient(400, 300), fmt);
    file.resize(file.size() / 3);
    auto out = Convert(file, ".png");
    ASSERT_FALSE(out);
    EXPECT_FALSE(out.error().text().empty());
    EXPECT_EQ(out.error().text().find('\n'), std::string::npos);
  }
}

TEST(Convert, JpegQuality95) {
  auto out = Convert(test::Save(Gradient(200, 100), "png"), ".jpg");
  ASSERT_TRUE(out);
  auto tables = test::JpegQuantTables(*out);
  ASSERT_GE(tables.size(), 1u);
  // The IJG luminance table scaled for quality 95 (scale factor 200 - 2 * 95 = 10 percent).
  const int base[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                        14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                        18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  std::vector<int> want;
  for (int v : base) want.push_back(std::clamp((v * 10 + 50) / 100, 1, 255));
  std::vector<int> got = tables[0];
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

TEST(Convert, TiffIsDeflateWithTheHorizontalPredictor) {
  auto out = Convert(test::Save(Gradient(200, 100), "jpeg"), ".tiff");
  ASSERT_TRUE(out);
  const long compression = test::TiffTag(*out, 259);
  EXPECT_TRUE(compression == 8 || compression == 32946) << compression;
  EXPECT_EQ(test::TiffTag(*out, 317), 2);
}

TEST(Convert, AlphaIsKeptWhereTheFormatHasItAndLaidOnWhiteInJpeg) {
  const std::string src = test::Save(Gradient(100, 80, true), "png");  // transparent top row
  auto png = Convert(src, ".png");
  ASSERT_TRUE(png);
  auto d = Decode(*png);
  ASSERT_EQ(d.bands, 4);
  EXPECT_LT(d.pixels[3], 10);                     // top left: still transparent
  EXPECT_GT(d.pixels[d.pixels.size() - 1], 245);  // bottom right: still opaque
  auto jpg = Convert(src, ".jpg");
  ASSERT_TRUE(jpg);
  auto j = Decode(*jpg);
  ASSERT_EQ(j.bands, 3);
  for (int c = 0; c < 3; ++c) EXPECT_GT(j.pixels[std::size_t(c)], 240) << c;  // white where transparent
  auto bmp = Convert(src, ".bmp");
  ASSERT_TRUE(bmp);
  auto b = Decode(*bmp);
  ASSERT_EQ(b.bands, 4);
  EXPECT_LT(b.pixels[3], 10);
}

TEST(Convert, TransparentPixelsDoNotBleedTheirColour) {
  // Left half transparent green, right half opaque red. Resampled premultiplied, the
  // half-transparent pixels along the seam are red; resampled as they are, they would be half
  // green. Both the enlarging and the reducing path.
  for (int w : {40, 4000}) {
    SCOPED_TRACE(w);
    vips::VImage left = vips::VImage::xyz(w, w / 2).extract_band(0) < (w / 2);
    vips::VImage img = vips::VImage::bandjoin({left.ifthenelse(0, 255), left.ifthenelse(255, 0),
                                               vips::VImage::black(w, w / 2), left.ifthenelse(0, 255)})
                           .cast(VIPS_FORMAT_UCHAR)
                           .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    auto out = Convert(test::Save(img, "png"), ".png");
    ASSERT_TRUE(out) << out.error().text();
    auto d = Decode(*out);
    ASSERT_EQ(d.bands, 4);
    int seen = 0;
    for (int x = 0; x < d.width; ++x) {
      const std::uint8_t* p =
          &d.pixels[(std::size_t(d.height / 2) * std::size_t(d.width) + std::size_t(x)) * 4];
      if (p[3] < 16 || p[3] > 239) continue;
      ++seen;
      EXPECT_GT(p[0], 245) << x;
      EXPECT_LT(p[1], 10) << x;
    }
    EXPECT_GT(seen, 0);
  }
}

TEST(Convert, GreyAnd16BitInputsBecomeRgb) {
  vips::VImage grey = Gradient(50, 40).colourspace(VIPS_INTERPRETATION_B_W);
  vips::VImage deep = Gradient(50, 40).colourspace(VIPS_INTERPRETATION_RGB16);
  for (const auto& img : {grey, deep}) {
    auto out = Convert(test::Save(img, "png"), ".png");
    ASSERT_TRUE(out) << out.error().text();
    auto d = Decode(*out);
    EXPECT_EQ(d.bands, 3);
    EXPECT_EQ(d.width, 1000);
  }
}

TEST(Convert, GenericLoadersStayBlocked) {
  ASSERT_TRUE(Convert(test::Save(Gradient(8, 8), "png"), ".png"));  // libvips is started
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>";
  VipsBlob* blob = vips_blob_copy(svg.data(), svg.size());
  EXPECT_THROW(vips::VImage::svgload_buffer(blob).width(), vips::VError);
  EXPECT_THROW(vips::VImage::new_from_buffer(svg, ""), vips::VError);
  vips_area_unref(VIPS_AREA(blob));
  vips_error_clear();
}

}  // namespace
}  // namespace nookery::images
