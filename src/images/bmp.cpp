/*
 * Reads and writes Windows bitmaps held in memory. Parse is the gate for both readers: it
 * validates the headers, limits the dimensions and establishes that palette and pixel data lie
 * inside the file, so the row loop of DecodeBmp can index without checking bounds again.
 * Run-length pictures pass through WalkRle twice, first without output as a check, then to fill a
 * buffer of palette indices. Pixels come out top to bottom in RGB or RGBA order, whatever the
 * file's row order. For writing, LayoutOf fixes the sizes, so BmpFileSize and EncodeBmp agree.
 */
#include "images/bmp.hpp"

#include <bit>
#include <optional>

#include "images/format.hpp"

namespace nookery::images {
namespace {

constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6;

std::unexpected<Error> Invalid() {
  return fail(Error::other("bmp: invalid format"));
}
std::unexpected<Error> Unsupported() {
  return fail(Error::other("bmp: unsupported BMP image"));
}

// Reads a little-endian value without a bounds check: the caller must have made sure that at + 1
// lies inside d. The casts to uint8_t keep a byte of 0x80 or more from being sign-extended into
// the high bits.
std::uint32_t U16(std::string_view d, std::size_t at) {
  return static_cast<std::uint8_t>(d[at]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(d[at + 1]))
                                                << 8;
}
std::uint32_t U32(std::string_view d, std::size_t at) {
  return U16(d, at) | U16(d, at + 2) << 16;
}

// One colour channel of a bit-field pixel, scaled to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;

  // A zero mask is accepted as an absent channel, which get reads as 0. For 0x03E0 the shift is 5
  // and max is 31; a mask with a gap, such as 0x05, gives nullopt.
  static std::optional<Channel> Of(std::uint32_t mask) {
    Channel c;
    c.mask = mask;
    if (mask == 0) return c;
    c.shift = std::countr_zero(mask);
    std::uint32_t bits = mask >> c.shift;
    if ((bits & (bits + 1)) != 0) return std::nullopt;  // the set bits must be contiguous
    c.max = bits;
    return c;
  }
  std::uint8_t get(std::uint32_t px) const {
    if (mask == 0) return 0;
    // Rounds to the nearest 8-bit value: a 5-bit 16 gives (4080 + 15) / 31 = 132. The arithmetic
    // is 64-bit because a mask may be up to 32 bits wide.
    std::uint64_t v = (px & mask) >> shift;
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

struct Header {
  int width = 0;
  int height = 0;  // always positive here
  bool topDown = false;
  int bits = 0;
  std::uint32_t compression = kRgb;
  std::size_t paletteAt = 0;
  int paletteEntrySize = 4;
  std::size_t paletteCount = 0;
  std::size_t pixelsAt = 0;
  std::size_t stride = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  bool hasMasks = false;
  bool rle = false;  // RLE8 or RLE4: palette indices in runs, from pixelsAt to the end of the file
};

// Walks a run-length stream (RLE8 for 8 bits, RLE4 for 4) to its end-of-bitmap mark, writing each
// palette index to indices[row * width + x] (rows as stored) when indices is given. Every run,
// literal and skip must stay inside its row and the picture, and the stream must end with the
// mark inside the file: false otherwise. Pixels no run reaches keep index 0. Each step consumes
// at least two bytes, so the walk is bounded by the file.
bool WalkRle(std::string_view d, const Header& h, std::uint8_t* indices) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(d.data()) + h.pixelsAt;
  const std::size_t n = d.size() - h.pixelsAt;
  const std::int64_t width = h.width, height = h.height;
  const bool four = h.bits == 4;
  auto nibble = [](std::uint8_t byte, std::size_t k) -> std::uint8_t {
    return k % 2 == 0 ? byte >> 4 : byte & 0x0F;
  };
  std::size_t i = 0;
  std::int64_t x = 0, y = 0;
  while (true) {
    // i never passes n, which keeps this unsigned difference from wrapping; the check after the
    // literal padding below upholds that.
    if (n - i < 2) return false;
    const std::uint8_t count = p[i], code = p[i + 1];
    i += 2;
    if (count > 0) {  // count pixels of one index (RLE4: two alternating)
      if (y >= height || x + count > width) return false;
      if (indices != nullptr) {
        std::uint8_t* out = indices + y * width + x;
        for (std::size_t k = 0; k < count; ++k) out[k] = four ? nibble(code, k) : code;
      }
      x += count;
    } else if (code == 0) {  // end of line
      x = 0;
      // y may reach height, since the last row can be closed before the end mark, but a run or
      // literal there is refused.
      if (++y > height) return false;
    } else if (code == 1) {  // end of bitmap
      return true;
    } else if (code == 2) {  // skip right and up
      if (n - i < 2) return false;
      x += p[i];
      y += p[i + 1];
      i += 2;
      if (x > width || y > height) return false;
    } else {  // code literal indices, padded to a whole number of 16-bit words
      // Five RLE4 literals take 3 bytes and one of padding; the padding byte too must lie in the
      // file.
      const std::size_t bytes = four ? (std::size_t{code} + 1) / 2 : code;
      if (y >= height || x + code > width || n - i < bytes) return false;
      if (indices != nullptr) {
        std::uint8_t* out = indices + y * width + x;
        for (std::size_t k = 0; k < code; ++k) out[k] = four ? nibble(p[i + k / 2], k) : p[i + k];
      }
      x += code;
      i += bytes + bytes % 2;
      if (i > n) return false;
    }
  }
}

Result<Header> Parse(std::string_view d, std::int64_t maxPixels) {
  // 26 bytes cover the 14-byte file header and the smallest info header of 12, so the reads up to
  // offset 25 need no further check.
  if (d.size() < 26 || d[0] != 'B' || d[1] != 'M') return Invalid();
  Header h;
  h.pixelsAt = U32(d, 10);
  const std::uint32_t infoSize = U32(d, 14);
  std::int64_t width = 0, height = 0;
  std::uint32_t planes = 0;
  if (infoSize == 12) {  // OS/2 BITMAPCOREHEADER
    width = U16(d, 18);
    height = U16(d, 20);
    planes = U16(d, 22);
    h.bits = static_cast<int>(U16(d, 24));
    h.paletteEntrySize = 3;
  } else if (infoSize == 40 || infoSize == 52 || infoSize == 56 || infoSize == 108 || infoSize == 124) {
    if (d.size() < 14 + std::size_t{infoSize}) return Invalid();
    width = static_cast<std::int32_t>(U32(d, 18));
    height = static_cast<std::int32_t>(U32(d, 22));
    planes = U16(d, 26);
    h.bits = static_cast<int>(U16(d, 28));
    h.compression = U32(d, 30);
    h.paletteCount = U32(d, 46);
    if (infoSize >= 52) {
      for (int i = 0; i < (infoSize >= 56 ? 4 : 3); ++i) h.masks[i] = U32(d, 54 + 4 * std::size_t(i));
      h.hasMasks = true;
    } else if (h.compression == kBitfields || h.compression == kAlphaBitfields) {
      // A 40-byte header has its masks behind it, so they need their own length check and push the
      // palette back: three masks end at 54 + 12 = 66. Longer headers contain them.
      int n = h.compression == kBitfields ? 3 : 4;
      if (d.size() < 54 + 4 * std::size_t(n)) return Invalid();
      for (int i = 0; i < n; ++i) h.masks[i] = U32(d, 54 + 4 * std::size_t(i));
      h.hasMasks = true;
      h.paletteAt = 54 + 4 * std::size_t(n);
    }
  } else {
    return Unsupported();
  }
  if (h.paletteAt == 0) h.paletteAt = 14 + std::size_t{infoSize};

  // Negating INT32_MIN gives 2147483648, which does not fit the int in Header.
  if (planes != 1 || width <= 0 || height == 0 || height == INT32_MIN) return Invalid();
  if (height < 0) {
    h.topDown = true;
    height = -height;
  }
  h.width = static_cast<int>(width);
  h.height = static_cast<int>(height);
  if (ExceedsPixels(width, height, maxPixels)) return fail(Error::other(std::string(kTooLarge)));

  const bool fields = h.compression == kBitfields || h.compression == kAlphaBitfields;
  switch (h.bits) {
    case 1:
    case 4:
    case 8:
      h.rle = (h.bits == 8 && h.compression == kRle8) || (h.bits == 4 && h.compression == kRle4);
      if (h.compression != kRgb && !h.rle) return Unsupported();
      // Zero stands for a full palette, and a larger count is cut to what the index can address,
      // 16 for 4 bits. The cut also bounds the product below.
      if (h.paletteCount == 0 || h.paletteCount > (std::size_t{1} << h.bits)) {
        h.paletteCount = std::size_t{1} << h.bits;
      }
      if (h.paletteAt + h.paletteCount * std::size_t(h.paletteEntrySize) > d.size()) return Invalid();
      break;
    case 16:
      if (h.compression == kRgb) {
        // Without bit fields 16-bit pixels are 5-5-5 with the top bit ignored; any masks read from
        // a longer header are overwritten.
        h.masks[0] = 0x7C00, h.masks[1] = 0x03E0, h.masks[2] = 0x001F, h.masks[3] = 0;
      } else if (!fields || !h.hasMasks) {
        return Unsupported();
      }
      break;
    case 24:
      if (h.compression != kRgb) return Unsupported();
      break;
    case 32:
      if (h.compression == kRgb) {
        // The fourth byte is nominally unused; it is taken as alpha unless it is zero
        // everywhere (see DecodeBmp).
        h.masks[0] = 0x00FF0000, h.masks[1] = 0x0000FF00, h.masks[2] = 0x000000FF, h.masks[3] = 0xFF000000;
      } else if (!fields || !h.hasMasks) {
        return Unsupported();
      }
      break;
    default:
      return Unsupported();
  }
  if (h.compression == kBitfields && h.bits != 16 && h.bits != 32) return Unsupported();
  if (h.bits >= 16) {
    for (auto m : h.masks) {
      if (!Channel::Of(m)) return Unsupported();
    }
  }

  // Rows are padded to 32 bits: 5 pixels of 24 bits are 120 bits, so (120 + 31) / 32 * 4 = 16
  // bytes.
  h.stride = (static_cast<std::size_t>(h.width) * std::size_t(h.bits) + 31) / 32 * 4;
  // This must come before WalkRle and the subtraction below, both of which compute the file size
  // minus pixelsAt in unsigned arithmetic.
  if (h.pixelsAt > d.size()) return Invalid();
  if (h.rle) {
    if (h.topDown || !WalkRle(d, h, nullptr)) return Invalid();  // run-length rows are bottom-up only
    return h;
  }
  const std::size_t need = h.stride * std::size_t(h.height);
  if (d.size() - h.pixelsAt < need) return Invalid();
  return h;
}

}  // namespace

Result<BmpSize> ReadBmpSize(std::string_view file, std::int64_t maxPixels) {
  auto h = Parse(file, maxPixels);
  if (!h) return fail(h.error());
  return BmpSize{h->width, h->height};
}

Result<Pixels> DecodeBmp(std::string_view d, std::int64_t maxPixels) {
  auto parsed = Parse(d, maxPixels);
  if (!parsed) return fail(parsed.error());
  const Header& h = *parsed;

  Channel ch[4];
  for (int i = 0; i < 4; ++i) ch[i] = Channel::Of(h.masks[i]).value_or(Channel{});  // checked in Parse
  // A 24-bit file whose header names an alpha mask gets four bands too; its fourth byte stays
  // zero, and the compaction at the end returns it to three.
  const bool alphaMask = h.bits >= 16 && h.masks[3] != 0;

  Pixels out;
  out.width = h.width;
  out.height = h.height;
  out.bands = alphaMask ? 4 : 3;
  out.data.resize(std::size_t(h.width) * std::size_t(h.height) * std::size_t(out.bands));
  bool anyAlpha = false;
  std::vector<std::uint8_t> indices;  // run-length pictures: their palette indices, rows as stored
  if (h.rle) {
    // Zero-filled, so pixels the stream skips show palette entry 0.
    indices.resize(std::size_t(h.width) * std::size_t(h.height));
    if (!WalkRle(d, h, indices.data())) return Invalid();  // checked in Parse
  }

  for (int y = 0; y < h.height; ++y) {
    // Output is top to bottom: in a bottom-up picture of 3 rows, y = 0 reads stored row 2.
    const int srcRow = h.topDown ? y : h.height - 1 - y;
    const auto* row = h.rle ? nullptr
                            : reinterpret_cast<const std::uint8_t*>(d.data() + h.pixelsAt +
                                                                    h.stride * std::size_t(srcRow));
    const std::uint8_t* rowIndices = h.rle ? indices.data() + std::size_t(srcRow) * std::size_t(h.width) : nullptr;
    std::uint8_t* dst = out.data.data() + std::size_t(y) * std::size_t(h.width) * std::size_t(out.bands);
    for (int x = 0; x < h.width; ++x, dst += out.bands) {
      if (h.bits <= 8) {
        std::size_t index = 0;
        if (rowIndices != nullptr) {
          index = rowIndices[x];
        } else {
          const std::size_t bitPos = std::size_t(x) * std::size_t(h.bits);
          // The leftmost pixel sits in the highest bits: at 1 bit, x = 10 is in byte 1 with shift
          // 8 - 1 - 2 = 5.
          const unsigned shift = 8 - unsigned(h.bits) - unsigned(bitPos % 8);
          index = (row[bitPos / 8] >> shift) & ((1u << h.bits) - 1);
        }
        // A palette may be shorter than the index range; an index past its end becomes black
        // instead of reading beyond the checked entries.
        if (index < h.paletteCount) {
          const auto* p = reinterpret_cast<const std::uint8_t*>(d.data() + h.paletteAt +
                                                                index * std::size_t(h.paletteEntrySize));
          dst[0] = p[2], dst[1] = p[1], dst[2] = p[0];
        } else {
          dst[0] = dst[1] = dst[2] = 0;
        }
      } else if (h.bits == 24) {
        const std::uint8_t* p = row + std::size_t(x) * 3;
        dst[0] = p[2], dst[1] = p[1], dst[2] = p[0];
      } else {
        std::uint32_t px;
        if (h.bits == 16) {
          px = row[2 * std::size_t(x)] | std::uint32_t(row[2 * std::size_t(x) + 1]) << 8;
        } else {
          const std::uint8_t* p = row + 4 * std::size_t(x);
          px = p[0] | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
        }
        dst[0] = ch[0].get(px), dst[1] = ch[1].get(px), dst[2] = ch[2].get(px);
        if (alphaMask) {
          dst[3] = ch[3].get(px);
          anyAlpha = anyAlpha || dst[3] != 0;
        }
      }
    }
  }

  // Many writers leave the alpha bytes zero: such a picture is opaque, not invisible.
  if (alphaMask && !anyAlpha) {
    std::size_t n = std::size_t(h.width) * std::size_t(h.height);
    // Packs in place: the write position 3i never overtakes the read position 4i, so no unread
    // sample is overwritten.
    for (std::size_t i = 0, j = 0; i < n; ++i, j += 4) {
      out.data[i * 3] = out.data[j], out.data[i * 3 + 1] = out.data[j + 1],
                   out.data[i * 3 + 2] = out.data[j + 2];
    }
    out.bands = 3;
    out.data.resize(n * 3);
  }
  return out;
}

namespace {

void Put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

struct Layout {
  bool alpha;
  std::uint32_t infoSize, bits;
  std::size_t stride, pixelsAt, total;
};

// For 5 x 2 pixels in 3 bands: stride 16, pixelsAt 14 + 40 = 54, total 54 + 32 = 86. With 4 bands
// a row is a multiple of 4 bytes already and has no padding.
Layout LayoutOf(int width, int height, int bands) {
  Layout l{};
  l.alpha = bands == 4;
  l.infoSize = l.alpha ? 108 : 40;
  l.bits = l.alpha ? 32 : 24;
  l.stride = (std::size_t(width) * l.bits + 31) / 32 * 4;
  l.pixelsAt = 14 + l.infoSize;
  l.total = l.pixelsAt + l.stride * std::size_t(height);
  return l;
}

}  // namespace

std::int64_t BmpFileSize(int width, int height, int bands) {
  return static_cast<std::int64_t>(LayoutOf(width, height, bands).total);
}

std::string EncodeBmp(const std::uint8_t* data, int width, int height, int bands) {
  // The names bind by position, so they must follow the member order of Layout.
  const auto [alpha, infoSize, bits, stride, pixelsAt, total] = LayoutOf(width, height, bands);

  std::string s;
  s.reserve(total);
  s += "BM";
  Put32(s, static_cast<std::uint32_t>(total));
  Put32(s, 0);
  Put32(s, static_cast<std::uint32_t>(pixelsAt));
  Put32(s, infoSize);
  Put32(s, static_cast<std::uint32_t>(width));
  Put32(s, static_cast<std::uint32_t>(height));  // positive: bottom-up, the form every reader knows
  Put16(s, 1);
  Put16(s, bits);
  Put32(s, alpha ? kBitfields : kRgb);
  Put32(s, static_cast<std::uint32_t>(stride * std::size_t(height)));
  Put32(s, 2835);  // 72 dpi
  Put32(s, 2835);
  Put32(s, 0);
  Put32(s, 0);
  // 40 header bytes so far, 16 of masks, 4 of colour space and 48 zeros make the 108 of infoSize,
  // so the pixels start at pixelsAt.
  if (alpha) {
    Put32(s, 0x00FF0000);
    Put32(s, 0x0000FF00);
    Put32(s, 0x000000FF);
    Put32(s, 0xFF000000);
    Put32(s, 0x73524742);     // 'sRGB'
    s.append(36 + 12, '\0');  // end points and gamma, unused for sRGB
  }
  for (int y = height - 1; y >= 0; --y) {
    const std::uint8_t* src = data + std::size_t(y) * std::size_t(width) * std::size_t(bands);
    std::size_t written = 0;
    for (int x = 0; x < width; ++x, src += bands) {
      s += static_cast<char>(src[2]);
      s += static_cast<char>(src[1]);
      s += static_cast<char>(src[0]);
      if (alpha) s += static_cast<char>(src[3]);
      written += alpha ? 4 : 3;
    }
    // Fills the row up to stride: the 15 bytes of 5 RGB pixels get one zero.
    s.append(stride - written, '\0');
  }
  return s;
}

}  // namespace nookery::images
