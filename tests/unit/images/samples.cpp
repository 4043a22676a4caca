/*
 * Makes the pictures that the image tests feed in and reads back what comes out. Gradient and Save
 * go through libvips for real pictures, while PngBomb and the header builders assemble bytes by
 * hand, so that a small string can declare a huge picture. Decode, TiffTag and JpegQuantTables
 * inspect encoded files. libvips has to be started first: Gradient and Decode see to that
 * themselves, and Save relies on its image having been made after the start.
 */
#include "samples.hpp"

#include <zlib.h>

#include <memory>
#include <stdexcept>

#include "images/bmp.hpp"

namespace nookery::images::test {

using vips::VImage;

namespace {

// Used as a function-local static, so the start happens once for each function that holds one,
// even with several threads. VIPS_INIT may be called repeatedly. If it throws, the static stays
// unset and the next call tries again.
struct Started {
  Started() {
    if (VIPS_INIT("unit_images") != 0) throw std::runtime_error("vips did not start");
  }
};

// Consumes the caller's reference. The bytes belong to the blob, so they are copied before it is
// released.
std::string Take(VipsBlob* blob) {
  std::size_t len = 0;
  const void* data = vips_blob_get(blob, &len);
  std::string out(static_cast<const char*>(data), len);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

void PutBe32(std::string& s, std::uint32_t v) {
  for (int sh = 24; sh >= 0; sh -= 8) s += char((v >> sh) & 0xFF);
}

// The length counts the data alone, while the checksum covers type and data but not the length. An
// empty IEND therefore still takes 4 + 4 + 0 + 4 = 12 bytes.
void Chunk(std::string& png, std::string_view type, std::string_view data) {
  PutBe32(png, std::uint32_t(data.size()));
  std::string body = std::string(type) + std::string(data);
  png += body;
  PutBe32(png, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

}  // namespace

VImage Gradient(int width, int height, bool alpha) {
  static Started started;
  VImage xy = VImage::xyz(width, height).cast(VIPS_FORMAT_FLOAT);
  // Columns run from 0 to width - 1, so this scale brings the last one to 255. The max avoids
  // dividing by zero: a picture of one pixel gets red 0, green 0 and blue 255, and alpha 0 if
  // asked for.
  VImage r = xy.extract_band(0) * (255.0 / std::max(1, width - 1));
  VImage g = xy.extract_band(1) * (255.0 / std::max(1, height - 1));
  VImage b = (r + g) * 0.5;
  std::vector<VImage> bands{r, g, 255 - b};
  if (alpha) bands.push_back(g);  // transparent at the top, opaque at the bottom
  return VImage::bandjoin(bands)
      .cast(VIPS_FORMAT_UCHAR)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

std::string Save(const VImage& img, std::string_view format) {
  if (format == "jpeg") return Take(img.jpegsave_buffer());
  if (format == "png") return Take(img.pngsave_buffer());
  if (format == "gif") return Take(img.gifsave_buffer());
  if (format == "tiff") return Take(img.tiffsave_buffer());
  throw std::invalid_argument("format");
}

Decoded Decode(std::string_view file) {
  static Started started;
  Decoded d;
  if (file.starts_with("BM")) {
    auto px = DecodeBmp(file);
    if (!px) throw std::runtime_error(px.error().text());
    d.width = px->width, d.height = px->height, d.bands = px->bands, d.pixels = px->data;
    return d;
  }
  VipsBlob* blob = vips_blob_copy(file.data(), file.size());
  VImage img;
  if (file.starts_with("\xFF\xD8")) {
    img = VImage::jpegload_buffer(blob);
  } else if (file.starts_with("\x89PNG")) {
    img = VImage::pngload_buffer(blob);
  } else if (file.starts_with("GIF")) {
    img = VImage::gifload_buffer(blob);
  } else {
    img = VImage::tiffload_buffer(blob);
  }
  // Loading is lazy: the pixels are decoded in write_to_memory below, from the image's own
  // reference to the blob.
  vips_area_unref(VIPS_AREA(blob));
  img = img.cast(VIPS_FORMAT_UCHAR);
  d.width = img.width(), d.height = img.height(), d.bands = img.bands();
  std::size_t size = 0;
  void* mem = img.write_to_memory(&size);
  d.pixels.assign(static_cast<std::uint8_t*>(mem), static_cast<std::uint8_t*>(mem) + size);
  g_free(mem);
  return d;
}

long TiffTag(std::string_view f, int tag) {
  const bool le = f.substr(0, 2) == "II";
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    std::uint8_t a = std::uint8_t(f[at]), b = std::uint8_t(f[at + 1]);
    return le ? (a | b << 8) : (a << 8 | b);
  };
  auto u32 = [&](std::size_t at) -> std::uint32_t {
    return le ? (u16(at) | u16(at + 2) << 16) : (u16(at) << 16 | u16(at + 2));
  };
  std::size_t ifd = u32(4);
  std::uint32_t n = u16(ifd);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::size_t e = ifd + 2 + 12 * std::size_t(i);
    if (int(u16(e)) != tag) continue;
    std::uint32_t type = u16(e + 2);
    // A SHORT fills the first two bytes of the four-byte value field. Read as a LONG in a
    // big-endian file, the value 8 would come out as 8 << 16 = 524288.
    return type == 3 ? long(u16(e + 8)) : long(u32(e + 8));  // SHORT or LONG, one value
  }
  return -1;
}

std::vector<std::vector<int>> JpegQuantTables(std::string_view f) {
  std::vector<std::vector<int>> tables;
  std::size_t pos = 2;
  while (pos + 4 <= f.size() && std::uint8_t(f[pos]) == 0xFF) {
    std::uint8_t marker = std::uint8_t(f[pos + 1]);
    std::size_t len = std::size_t(std::uint8_t(f[pos + 2])) << 8 | std::uint8_t(f[pos + 3]);
    if (marker == 0xDA) break;  // start of scan
    if (marker == 0xDB) {
      // The length includes its own two bytes but not the marker. One 8-bit table gives 2 + 1 + 64
      // = 67, so p goes from pos + 4 to pos + 69, which is end; a segment may hold several tables.
      std::size_t p = pos + 4, end = pos + 2 + len;
      while (p < end) {
        bool wide = (std::uint8_t(f[p]) >> 4) != 0;
        ++p;
        std::vector<int> t;
        for (int i = 0; i < 64; ++i) {
          t.push_back(wide ? (std::uint8_t(f[p]) << 8 | std::uint8_t(f[p + 1])) : std::uint8_t(f[p]));
          p += wide ? 2 : 1;
        }
        tables.push_back(std::move(t));
      }
    }
    pos += 2 + len;
  }
  return tables;
}

std::string PngBomb(std::uint32_t width, std::uint32_t height) {
  std::string png = "\x89PNG\r\n\x1A\n";
  std::string ihdr;
  PutBe32(ihdr, width);
  PutBe32(ihdr, height);
  ihdr += std::string("\x01\x00\x00\x00\x00", 5);  // depth 1, grey, deflate, no filter, not interlaced
  Chunk(png, "IHDR", ihdr);

  // Each row starts with a filter byte, and its bits round up to whole bytes: a width of 20000
  // gives 1 + 2500. The same 64 zero rows are fed repeatedly, so the full picture is never in
  // memory.
  const std::size_t row = 1 + (std::size_t(width) + 7) / 8;
  std::vector<std::uint8_t> zeros(row * 64, 0);
  z_stream zs{};
  deflateInit(&zs, 9);
  std::string idat;
  std::vector<std::uint8_t> out(1 << 16);
  for (std::uint32_t y = 0; y < height; y += 64) {
    std::uint32_t rows = std::min<std::uint32_t>(64, height - y);
    zs.next_in = zeros.data();
    zs.avail_in = uInt(row * rows);
    int flush = y + rows >= height ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled buffer may mean that more output is pending, so deflate runs again until
    // it leaves room.
    do {
      zs.next_out = out.data();
      zs.avail_out = uInt(out.size());
      deflate(&zs, flush);
      idat.append(reinterpret_cast<char*>(out.data()), out.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  Chunk(png, "IDAT", idat);
  Chunk(png, "IEND", "");
  return png;
}

namespace {

void PutLe16(std::string& s, std::uint32_t v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
void PutLe32(std::string& s, std::uint32_t v) {
  PutLe16(s, v & 0xFFFF);
  PutLe16(s, v >> 16);
}

}  // namespace

std::string GifHeader(std::uint16_t screenW, std::uint16_t screenH, std::uint16_t frameW,
                      std::uint16_t frameH) {
  std::string g = "GIF89a";
  PutLe16(g, screenW);
  PutLe16(g, screenH);
  g += std::string("\0\0\0", 3);  // no global palette
  g += ',';
  PutLe32(g, 0);  // at 0, 0
  PutLe16(g, frameW);
  PutLe16(g, frameH);
  g += '\x80';  // a local palette of two colours
  g += std::string("\0\0\0\xFF\xFF\xFF", 6);
  g += std::string("\x02\x02\x44\x01\x00", 5);  // code size 2: clear, one pixel 0, end
  g += ';';
  return g;
}

std::string TiffHeader(std::uint32_t width, std::uint32_t height) {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t value;
  };
  // TIFF wants the entries in ascending tag order. Type 3 is a two-byte value and type 4 a
  // four-byte one.
  const Entry entries[] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},
                           {259, 3, 1},     {262, 3, 1},      {273, 4, 8},
                           {277, 3, 1},     {278, 4, height}, {279, 4, 0xFFFFFFFF}};
  std::string t = std::string("II*\0", 4);
  // The directory starts after the 8 header bytes and the 8 bytes of padding.
  PutLe32(t, 16);
  t.append(8, '\0');  // where the strip would be
  PutLe16(t, std::uint32_t(std::size(entries)));
  for (const auto& e : entries) {
    PutLe16(t, e.tag);
    PutLe16(t, e.type);
    PutLe32(t, 1);
    if (e.type == 3) {
      PutLe16(t, e.value);
      PutLe16(t, 0);
    } else {
      PutLe32(t, e.value);
    }
  }
  PutLe32(t, 0);
  return t;
}

// Patches the size inside a real 16 x 16 JPEG, so everything before and after the frame header
// stays well formed while the scan still holds the small picture.
std::string JpegHeader(std::uint16_t width, std::uint16_t height) {
  std::string j = Save(Gradient(16, 16), "jpeg");
  for (std::size_t at = 2; at + 9 < j.size();) {
    const auto marker = std::uint8_t(j[at + 1]);
    const std::size_t len = std::size_t(std::uint8_t(j[at + 2])) << 8 | std::uint8_t(j[at + 3]);
    if (marker == 0xC0 || marker == 0xC2) {  // baseline or progressive frame: precision, height, width
      j[at + 5] = char(height >> 8), j[at + 6] = char(height & 0xFF);
      j[at + 7] = char(width >> 8), j[at + 8] = char(width & 0xFF);
      return j;
    }
    at += 2 + len;
  }
  throw std::runtime_error("no frame header");
}

std::string BmpHeader(std::int32_t width, std::int32_t height) {
  std::string b = "BM";
  PutLe32(b, 54);
  PutLe32(b, 0);
  PutLe32(b, 54);
  PutLe32(b, 40);
  PutLe32(b, std::uint32_t(width));
  PutLe32(b, std::uint32_t(height));
  PutLe16(b, 1);
  PutLe16(b, 24);
  // These six four-byte fields complete the 40-byte info header, and with the 14 bytes before it
  // the 54 declared above. No pixels follow.
  b.append(24, '\0');  // no compression, sizes and palette unset
  return b;
}

}  // namespace nookery::images::test
