// Reading and writing Windows bitmaps, against files laid out byte by byte here.
#include <gtest/gtest.h>

#include "images/bmp.hpp"

namespace nookery::images {
namespace {

// Appends the low byte first and drops bits above the sixteenth, so 0x1234 becomes 34 12 and a
// negative number cast to unsigned keeps its low half.
void Le16(std::string& s, std::uint32_t v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
void Le32(std::string& s, std::uint32_t v) {
  Le16(s, v & 0xFFFF);
  Le16(s, v >> 16);
}

// The defaults describe an uncompressed 2 x 2 picture, which needs 16 pixel bytes: six per row,
// padded to eight. Nothing checks that the fields agree, and the refusal tests rely on that to
// build broken files.
struct Spec {
  std::uint32_t info = 40;  // 12, 40, 108
  std::int32_t width = 2, height = 2;
  int bits = 24;
  std::uint32_t compression = 0;
  std::vector<std::uint32_t> palette = {};  // 0x00RRGGBB
  std::vector<std::uint32_t> masks = {};    // after a 40-byte header, or inside a 108-byte one
  std::string pixels = {};                  // rows as stored, padded
};

// Builds the info header and the palette first, because the 14-byte file header in front of them
// holds the pixel offset and the total size, which depend on their lengths.
std::string Make(const Spec& s) {
  std::string info;
  Le32(info, s.info);
  // The 12-byte header has 16-bit dimensions and no fields for compression, sizes or palette
  // length, so those parts of the Spec are not written.
  if (s.info == 12) {
    Le16(info, std::uint32_t(s.width));
    Le16(info, std::uint32_t(s.height));
    Le16(info, 1);
    Le16(info, std::uint32_t(s.bits));
  } else {
    // The cast keeps the two's complement bits: a height of -2, meaning rows stored from the top,
    // is written as 0xFFFFFFFE.
    Le32(info, std::uint32_t(s.width));
    Le32(info, std::uint32_t(s.height));
    Le16(info, 1);
    Le16(info, std::uint32_t(s.bits));
    Le32(info, s.compression);
    Le32(info, std::uint32_t(s.pixels.size()));
    Le32(info, 2835);
    Le32(info, 2835);
    Le32(info, std::uint32_t(s.palette.size()));
    Le32(info, 0);
    if (s.info == 108) {
      // The fields so far take 40 bytes and the four masks 16, so the append below adds 52 zero
      // bytes to reach 108.
      for (std::size_t i = 0; i < 4; ++i) Le32(info, i < s.masks.size() ? s.masks[i] : 0);
      info.append(108 - info.size(), '\0');
    } else {
      // These masks lie behind the header, whose size field still says 40, but they count in
      // info.size() and so move the pixel offset below.
      for (auto m : s.masks) Le32(info, m);
    }
  }
  std::string pal;
  for (auto c : s.palette) {
    // Entries are stored blue, green, red, with a fourth zero byte except after the 12-byte
    // header, where they are three bytes long.
    pal += char(c & 0xFF), pal += char((c >> 8) & 0xFF), pal += char((c >> 16) & 0xFF);
    if (s.info != 12) pal += '\0';
  }
  std::string out = "BM";
  // With a 40-byte header and four palette colours this is 14 + 40 + 16 = 70.
  const std::uint32_t at = 14 + std::uint32_t(info.size() + pal.size());
  Le32(out, at + std::uint32_t(s.pixels.size()));
  Le32(out, 0);
  Le32(out, at);
  return out + info + pal + s.pixels;
}

std::vector<std::uint8_t> Px(std::initializer_list<int> v) {
  return std::vector<std::uint8_t>(v.begin(), v.end());
}

TEST(DecodeBmp, LayoutsAndDepths) {
  struct Case {
    std::string name;
    Spec spec;
    int bands;
    std::vector<std::uint8_t> want;  // top row first
  };
  // Two by two: top row red, green; bottom row blue, white.
  const std::string bgr24 =
      std::string("\xFF\0\0\xFF\xFF\xFF\0\0", 8) + std::string("\0\0\xFF\0\xFF\0\0\0", 8);
  // The stored bytes above differ from this in three ways: the bottom row comes first, a pixel is
  // blue, green, red, and two pad bytes end each row. The string lengths are given because the
  // literals contain zero bytes, where a plain conversion would stop.
  const std::vector<std::uint8_t> rgbw = Px({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
  std::vector<Case> cases;
  cases.push_back({"24-bit bottom-up", Spec{.pixels = bgr24}, 3, rgbw});
  {
    Spec s{.height = -2};
    s.pixels = std::string("\0\0\xFF\0\xFF\0\0\0", 8) + std::string("\xFF\0\0\xFF\xFF\xFF\0\0", 8);
    cases.push_back({"24-bit top-down", s, 3, rgbw});
  }
  {
    Spec s{.info = 12};
    s.pixels = bgr24;
    cases.push_back({"24-bit OS/2 header", s, 3, rgbw});
  }
  {
    Spec s{.bits = 8, .palette = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}};
    s.pixels = std::string("\x02\x03\0\0", 4) + std::string("\x00\x01\0\0", 4);
    cases.push_back({"8-bit palette", s, 3, rgbw});
  }
  {
    // The high half of a byte is the left pixel: 0x23 gives indices 2 and 3.
    Spec s{.bits = 4, .palette = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}};
    s.pixels = std::string("\x23\0\0\0", 4) + std::string("\x01\0\0\0", 4);
    cases.push_back({"4-bit palette", s, 3, rgbw});
  }
  {
    Spec s{.width = 3, .height = 1, .bits = 1, .palette = {0x000000, 0xFFFFFF}};
    s.pixels = std::string("\xA0\0\0\0", 4);  // 1 0 1
    cases.push_back({"1-bit", s, 3, Px({255, 255, 255, 0, 0, 0, 255, 255, 255})});
  }
  {
    Spec s{.width = 2, .height = 1, .bits = 8, .palette = {0x102030}};
    s.pixels = std::string("\x00\x07\0\0", 4);  // index 7 is past the palette
    cases.push_back({"index past the palette is black", s, 3, Px({0x10, 0x20, 0x30, 0, 0, 0})});
  }
  {
    // Read low byte first, the pixels are 0x7C00, all five red bits, and 0x03E0, all five green
    // bits. A full field must widen to 255, not to 248.
    Spec s{.width = 2, .height = 1, .bits = 16};
    s.pixels = std::string("\x00\x7C\xE0\x03", 4);  // 5-5-5: red, green
    cases.push_back({"16-bit 555", s, 3, Px({255, 0, 0, 0, 255, 0})});
  }
  {
    Spec s{.width = 2, .height = 1, .bits = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}};
    s.pixels = std::string("\x1F\x00\xE0\x07", 4);  // 5-6-5: blue, green
    cases.push_back({"16-bit 565 bit fields", s, 3, Px({0, 0, 255, 0, 255, 0})});
  }
  {
    // The first pixel reads as 0x80FF0000: alpha 0x80, which is 128, and full red. An alpha mask
    // gives four bands.
    Spec s{.info = 108,
           .width = 2,
           .height = 1,
           .bits = 32,
           .compression = 3,
           .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}};
    s.pixels = std::string("\x00\x00\xFF\x80\xFF\x00\x00\x00", 8);
    cases.push_back({"32-bit with alpha", s, 4, Px({255, 0, 0, 128, 0, 0, 255, 0})});
  }
  {
    // No mask declares alpha here, so the fourth bytes decide: if all are zero they are taken as
    // unused, or the whole picture would be transparent.
    Spec s{.width = 2, .height = 1, .bits = 32};
    s.pixels = std::string("\x00\x00\xFF\x00\xFF\x00\x00\x00", 8);
    cases.push_back({"32-bit, alpha bytes all zero: opaque", s, 3, Px({255, 0, 0, 0, 0, 255})});
  }
  {
    Spec s{.width = 2, .height = 1, .bits = 32};
    s.pixels = std::string("\x00\x00\xFF\x40\xFF\x00\x00\xFF", 8);
    cases.push_back({"32-bit, alpha bytes used", s, 4, Px({255, 0, 0, 64, 0, 0, 255, 255})});
  }
  const std::vector<std::uint32_t> rgbwPalette = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  {
    // Rows bottom-up: a run of one index each, end of line, end of bitmap.
    Spec s{.bits = 8, .compression = 1, .palette = rgbwPalette};
    // In pairs: 01 02 is one pixel of index 2, 01 03 one of index 3, 00 00 ends the line, 01 00
    // and 01 01 make the top row, and 00 01 ends the bitmap.
    s.pixels = std::string("\x01\x02\x01\x03\0\0\x01\x00\x01\x01\0\x01", 12);
    cases.push_back({"RLE8 runs", s, 3, rgbw});
  }
  {
    // Bottom row literal (three indices and a pad byte); top row: a skip over its first pixel,
    // which keeps index 0, then a run of two.
    Spec s{.width = 3, .bits = 8, .compression = 1, .palette = rgbwPalette};
    // 00 03 starts the literal 02 03 01, and a zero byte pads it to an even length. After the line
    // end, 00 02 01 00 moves one pixel right and no row up, then 02 01 writes index 1 twice.
    s.pixels = std::string("\0\x03\x02\x03\x01\0\0\0\0\x02\x01\0\x02\x01\0\x01", 16);
    cases.push_back({"RLE8 literal and skip", s, 3, Px({255, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 255, 0})});
  }
  {
    // Runs alternate the two indices of their byte.
    Spec s{.bits = 4, .compression = 2, .palette = rgbwPalette};
    s.pixels = std::string("\x02\x23\0\0\x02\x01\0\x01", 8);
    cases.push_back({"RLE4 runs", s, 3, rgbw});
  }
  {
    Spec s{.width = 3, .height = 1, .bits = 4, .compression = 2, .palette = rgbwPalette};
    s.pixels = std::string("\0\x03\x12\x30\0\x01", 6);  // three literal indices in two bytes
    cases.push_back({"RLE4 literal", s, 3, Px({0, 255, 0, 0, 0, 255, 255, 255, 255})});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto px = DecodeBmp(Make(c.spec));
    ASSERT_TRUE(px) << px.error().text();
    EXPECT_EQ(px->width, c.spec.width);
    EXPECT_EQ(px->height, std::abs(c.spec.height));
    EXPECT_EQ(px->bands, c.bands);
    EXPECT_EQ(px->data, c.want);
  }
}

TEST(DecodeBmp, RefusesWhatItCannotReadSafely) {
  struct Case {
    std::string name, file, text;
  };
  // A sound file of 54 header bytes and 16 pixel bytes. Several cases below damage one thing in a
  // copy of it, so that the refusal has one cause.
  const std::string ok = Make(Spec{.pixels = std::string(16, '\0')});
  std::vector<Case> cases{
      {"truncated pixels", ok.substr(0, ok.size() - 1), "bmp: invalid format"},
      {"truncated header", ok.substr(0, 30), "bmp: invalid format"},
      {"RLE8 without its end mark", Make(Spec{.bits = 8, .compression = 1, .palette = {0}, .pixels = "\0\0"}),
       "bmp: invalid format"},
      {"RLE on the wrong depth", Make(Spec{.bits = 4, .compression = 1, .palette = {0}, .pixels = "\0\x01"}),
       "bmp: unsupported BMP image"},
      {"embedded JPEG", Make(Spec{.compression = 4, .pixels = std::string(16, '\0')}),
       "bmp: unsupported BMP image"},
      {"zero width", Make(Spec{.width = 0, .pixels = ""}), "bmp: invalid format"},
      {"zero height", Make(Spec{.height = 0, .pixels = ""}), "bmp: invalid format"},
      {"2 bits per pixel", Make(Spec{.bits = 2, .pixels = std::string(8, '\0')}),
       "bmp: unsupported BMP image"},
      {"holey mask",
       Make(Spec{.width = 1,
                 .height = 1,
                 .bits = 32,
                 .compression = 3,
                 .masks = {0x00FF00FF, 0x0000FF00, 0x000000FF},
                 .pixels = std::string(4, '\0')}),
       "bmp: unsupported BMP image"},
      {"unknown header size",
       [&] {
         // Byte 14 is the lowest byte of the info header's size field, so this turns 40 into 64.
         std::string f = ok;
         f[14] = 64;
         return f;
       }(),
       "bmp: unsupported BMP image"},
  };
  {
    // A height of INT32_MIN has no positive counterpart.
    std::string f = ok;
    // Bytes 22 to 25 hold the height, which becomes 0x80000000. Negating that would overflow a
    // 32-bit integer.
    f[22] = 0, f[23] = 0, f[24] = 0, f[25] = char(0x80);
    cases.push_back({"height INT32_MIN", f, "bmp: invalid format"});
  }
  {
    // Width x height far beyond the file: refused before anything is allocated.
    std::string f = ok;
    // Bytes 18 to 21 hold the width, now 0x40000000. Two rows at three bytes a pixel come to
    // 6,442,450,944 bytes, more than 32 bits can count.
    f[18] = 0, f[19] = 0, f[20] = 0, f[21] = 0x40;
    cases.push_back({"huge width", f, "bmp: invalid format"});
  }
  // Run-length streams on a 2 x 2 picture: every run, literal and skip is bounded by its row and
  // the picture, and the stream by the file.
  const std::vector<std::pair<std::string, std::string>> streams{
      {"run past the row", std::string("\x03\x00\0\x01", 4)},
      {"run after the last row", std::string("\0\0\0\0\x01\x00\0\x01", 8)},
      {"line ends past the last row", std::string("\0\0\0\0\0\0\0\x01", 8)},
      {"literal past the row", std::string("\x01\x00\0\x03\x00\x00\x00\x00\0\x01", 10)},
      {"skip past the row", std::string("\0\x02\x03\x00\0\x01", 6)},
      {"skip past the picture", std::string("\0\x02\x00\x03\0\x01", 6)},
      {"cut inside a skip", std::string("\0\x02\x01", 3)},
      {"no end mark", std::string("\x02\x00\0\0\x02\x00", 6)},
      {"nothing", std::string()},
  };
  // The first stream asks for a run of three in a row of two, and the skip past the picture moves
  // up three rows of two. The stream called "no end mark" fills both rows, yet is refused because
  // the closing 00 01 is absent.
  for (const auto& [name, stream] : streams) {
    cases.push_back({"RLE8 " + name, Make(Spec{.bits = 8, .compression = 1, .palette = {0}, .pixels = stream}),
                     "bmp: invalid format"});
  }
  cases.push_back({"RLE8 literal past the file",
                   Make(Spec{.width = 4, .height = 1, .bits = 8, .compression = 1, .palette = {0},
                             .pixels = std::string("\0\x04\x00\x00", 4)}),
                   "bmp: invalid format"});
  // A negative height is accepted for uncompressed rows, as LayoutsAndDepths shows, but not
  // together with run-length data.
  cases.push_back({"RLE8 top-down",
                   Make(Spec{.height = -2, .bits = 8, .compression = 1, .palette = {0}, .pixels = std::string("\0\x01", 2)}),
                   "bmp: invalid format"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto px = DecodeBmp(c.file);
    ASSERT_FALSE(px);
    EXPECT_EQ(px.error().text(), c.text);
    // Some of these files have a sound header and a fault in the run-length stream alone, so
    // ReadBmpSize has to look further than the header before it reports a size.
    EXPECT_FALSE(ReadBmpSize(c.file));
  }
}

TEST(EncodeBmp, RoundTripsWithRowPadding) {
  for (int bands : {3, 4}) {
    // With three bands these widths need 1, 2, 3 and 1 pad bytes per row. With four bands a row is
    // a multiple of four already.
    for (int width : {1, 2, 3, 5}) {
      SCOPED_TRACE(std::to_string(bands) + " bands, width " + std::to_string(width));
      const int height = 3;
      std::vector<std::uint8_t> px(std::size_t(width * height * bands));
      // 37 is odd, so the values modulo 256 do not repeat within the 60 bytes of the largest
      // picture, and a swapped row or channel shows.
      for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t(i * 37 + 11);
      if (bands == 4) px[3] = 200;  // some alpha not zero, not all opaque
      const std::string file = EncodeBmp(px.data(), width, height, bands);
      // Rounds the row up to whole 32-bit words: width 5 with three bands is 120 bits, (120 + 31)
      // / 32 = 4 words, 16 bytes.
      const std::size_t stride = (std::size_t(width) * std::size_t(bands) * 8 + 31) / 32 * 4;
      EXPECT_EQ(file.size(), 14 + (bands == 4 ? 108u : 40u) + stride * height);
      auto back = DecodeBmp(file);
      ASSERT_TRUE(back) << back.error().text();
      EXPECT_EQ(back->bands, bands);
      EXPECT_EQ(back->data, px);
    }
  }
}

TEST(DecodeBmp, ABudgetIsCheckedFromTheHeaderBeforeAnythingElse) {
  // Headers claiming more pixels than allowed, with no pixel data behind them (which alone would
  // be "invalid format"): refused as too large, from the dimensions.
  for (const Spec& spec : {Spec{.width = 100000, .height = 100000}, Spec{.width = 8000, .height = -8000},
                           Spec{.info = 12, .width = 65535, .height = 65535, .bits = 24},
                           Spec{.width = 3, .height = 3, .pixels = std::string(36, '\0')}}) {
    SCOPED_TRACE(std::to_string(spec.width) + " x " + std::to_string(spec.height));
    const std::string file = Make(spec);
    // The 3 x 3 file has all its pixel data, so nine pixels against a limit of eight is its sole
    // fault. The others exceed 50 million, the smallest with 64 million, and 100000 x 100000 does
    // not fit in 32 bits.
    const std::int64_t limit = spec.width == 3 ? 8 : 50'000'000;
    auto px = DecodeBmp(file, limit);
    ASSERT_FALSE(px);
    EXPECT_EQ(px.error().text(), "image: too large");
    auto size = ReadBmpSize(file, limit);
    ASSERT_FALSE(size);
    EXPECT_EQ(size.error().text(), "image: too large");
  }
  // Exactly at the budget it is decoded.
  auto px = DecodeBmp(Make(Spec{.width = 3, .height = 3, .pixels = std::string(36, '\0')}), 9);
  ASSERT_TRUE(px) << px.error().text();
  // Nine pixels of three bytes: the three pad bytes of each stored row are gone.
  EXPECT_EQ(px->data.size(), 27u);
}

TEST(BmpFileSize, IsTheSizeEncodeBmpWrites) {
  for (int bands : {3, 4}) {
    for (auto [w, h] : {std::pair{1, 1}, {2, 3}, {800, 800}, {1000, 1}, {999, 7}}) {
      const std::vector<std::uint8_t> px(std::size_t(w) * std::size_t(h) * std::size_t(bands), 7);
      // The size computed from the dimensions must match the bytes written, padding included: 999
      // pixels in three bands take 2997 bytes, stored as 3000.
      EXPECT_EQ(BmpFileSize(w, h, bands), std::int64_t(EncodeBmp(px.data(), w, h, bands).size()));
    }
  }
  EXPECT_EQ(BmpFileSize(800, 800, 3), 54 + 2400 * 800);  // a one-pixel picture, stored
}

TEST(ReadBmpSize, ReportsTheHeaderSize) {
  // The negative height marks the row order and is reported as 2. The 24 bytes are two rows of
  // nine, each padded to twelve.
  auto size = ReadBmpSize(Make(Spec{.width = 3, .height = -2, .pixels = std::string(24, '\0')}));
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 3);
  EXPECT_EQ(size->height, 2);
}

}  // namespace
}  // namespace nookery::images
