#include "images/convert.hpp"

#include <vips/vips8>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "images/bmp.hpp"
#include "images/format.hpp"
#include "images/lanczos.hpp"

namespace nookery::images {
namespace {

using vips::VImage;

void IgnoreLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// libvips is started once per process. Its operation cache is off: a server decodes every
// upload once, and cached operations would keep references to finished uploads.
Status Start() {
  static const Status started = []() -> Status {
    if (VIPS_INIT("nookery") != 0) {
      std::string text = vips_error_buffer();
      vips_error_clear();
      return fail(Error::other("image: libvips did not start: " + text));
    }
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_cache_set_max_files(0);
    // One thread per picture: the decoder reads sequentially, so more threads only add
    // overhead and memory, and concurrent uploads already run on their own workers.
    if (std::getenv("VIPS_CONCURRENCY") == nullptr) vips_concurrency_set(1);
    // Only the four loaders called below may ever run; the generic ones (ImageMagick, PDF,
    // SVG, ...) stay blocked even if some code path reached them.
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* name : {"VipsForeignLoadJpegBuffer", "VipsForeignLoadPngBuffer",
                             "VipsForeignLoadNsgifBuffer", "VipsForeignLoadTiffBuffer"}) {
      vips_operation_block_set(name, FALSE);
    }
    // Codec warnings about damaged files would otherwise go to standard error, which carries
    // only fatal and mailed errors.
    g_log_set_handler("VIPS",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                  G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                      IgnoreLog, nullptr);
    return {};
  }();
  return started;
}

struct BlobUnref {
  void operator()(VipsBlob* b) const { vips_area_unref(VIPS_AREA(b)); }
};
using Blob = std::unique_ptr<VipsBlob, BlobUnref>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};

// The text of a libvips failure. Its error buffer is shared by the whole process, so it is
// emptied after every failure and only the first line (the cause) is kept.
Error VipsFailure(const vips::VError& e) {
  std::string text = e.what();
  vips_error_clear();
  if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  if (text.empty()) text = "image: the codec failed";
  return Error::other(std::move(text));
}

bool TooLarge(std::int64_t w, std::int64_t h) {
  return w * h > kMaxPixels;
}

VImage FromMemory(const void* data, std::size_t size, int w, int h, int bands, VipsBandFormat format) {
  VipsImage* im = vips_image_new_from_memory_copy(data, size, w, h, bands, format);
  if (im == nullptr) throw vips::VError();
  return VImage(im).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// 8-bit sRGB, three bands, or four with alpha.
VImage ToRgb8(VImage img) {
  if (vips_colourspace_issupported(img.get_image())) img = img.colourspace(VIPS_INTERPRETATION_sRGB);
  if (img.format() == VIPS_FORMAT_USHORT) {
    img = img.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", true));
  } else if (img.format() != VIPS_FORMAT_UCHAR) {
    img = img.cast(VIPS_FORMAT_UCHAR);
  }
  if (img.bands() == 1) {
    img = VImage::bandjoin({img, img, img});
  } else if (img.bands() == 2) {
    VImage g = img.extract_band(0);
    img = VImage::bandjoin({g, g, g, img.extract_band(1)});
  } else if (img.bands() > 4) {
    img = img.extract_band(0, VImage::option()->set("n", 4));
  }
  return img.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// libvips only shrinks with its Lanczos kernel, so growing along an axis is done here.
VImage EnlargeAxis(const VImage& img, bool horizontal, int to) {
  VImage f = img.cast(VIPS_FORMAT_FLOAT);
  std::size_t size = 0;
  std::unique_ptr<void, GFree> mem(f.write_to_memory(&size));
  const auto* p = static_cast<const float*>(mem.get());
  std::vector<float> in(p, p + size / sizeof(float));
  mem.reset();
  const int bands = f.bands();
  std::vector<float> out = Enlarge(in, f.width(), f.height(), bands, horizontal, to);
  return FromMemory(out.data(), out.size() * sizeof(float), horizontal ? to : f.width(),
                    horizontal ? f.height() : to, bands, VIPS_FORMAT_FLOAT);
}

// First horizontally, then vertically; an axis whose size stays is left alone. Pictures with
// alpha are resampled premultiplied, so transparent pixels do not bleed their colour.
VImage Resize(VImage img, Size target) {
  const bool alpha = img.bands() == 4;
  if (alpha) img = img.premultiply();
  auto lanczos = [] { return VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3); };
  if (target.width < img.width()) {
    img = img.reduceh(double(img.width()) / target.width, lanczos());
  } else if (target.width > img.width()) {
    img = EnlargeAxis(img, true, target.width);
  }
  if (target.height < img.height()) {
    img = img.reducev(double(img.height()) / target.height, lanczos());
  } else if (target.height > img.height()) {
    img = EnlargeAxis(img, false, target.height);
  }
  if (alpha) img = img.unpremultiply();
  if (img.format() != VIPS_FORMAT_UCHAR) img = img.round(VIPS_OPERATION_ROUND_RINT).cast(VIPS_FORMAT_UCHAR);
  return img.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

std::string Take(VipsBlob* raw) {
  Blob blob(raw);
  std::size_t len = 0;
  const void* data = vips_blob_get(blob.get(), &len);
  return std::string(static_cast<const char*>(data), len);
}

std::string Encode(VImage img, Format format) {
  switch (format) {
    case Format::Jpeg:
      // JPEG has no alpha: transparent parts are laid on white.
      if (img.bands() == 4) {
        img = img.flatten(VImage::option()->set("background", std::vector<double>{255, 255, 255}));
        img = img.cast(VIPS_FORMAT_UCHAR);
      }
      return Take(img.jpegsave_buffer(VImage::option()->set("Q", 95)->set("strip", true)));
    case Format::Png:
      return Take(img.pngsave_buffer(VImage::option()->set("strip", true)));
    case Format::Gif:
      return Take(img.gifsave_buffer(VImage::option()->set("strip", true)->set("bitdepth", 8)));
    case Format::Tiff:
      return Take(img.tiffsave_buffer(VImage::option()
                                          ->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE)
                                          ->set("predictor", VIPS_FOREIGN_TIFF_PREDICTOR_HORIZONTAL)
                                          ->set("strip", true)));
    case Format::Bmp: {
      std::size_t size = 0;
      std::unique_ptr<void, GFree> mem(img.write_to_memory(&size));
      return EncodeBmp(static_cast<const std::uint8_t*>(mem.get()), img.width(), img.height(), img.bands());
    }
  }
  return {};
}

VImage Load(Format format, VipsBlob* blob) {
  // Sequential: the picture streams through the resize instead of being held whole.
  auto opt = [] {
    return VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
  };
  switch (format) {
    case Format::Jpeg:
      return VImage::jpegload_buffer(blob, opt());  // orientation is left as stored
    case Format::Png:
      return VImage::pngload_buffer(blob, opt());
    case Format::Gif:
      return VImage::gifload_buffer(blob, opt());  // the first frame
    case Format::Tiff:
      return VImage::tiffload_buffer(blob, opt());  // the first page
    case Format::Bmp:
      break;
  }
  throw vips::VError("image: unknown format");
}

}  // namespace

Result<std::string> Convert(std::string_view upload, std::string_view extension) {
  if (auto st = Start(); !st) return fail(st.error());
  const auto format = Detect(upload);
  if (!format) return fail(Error::other("image: unknown format"));
  const auto out = ForExtension(extension);
  try {
    VImage img;
    if (*format == Format::Bmp) {
      auto size = ReadBmpSize(upload);
      if (!size) return fail(size.error());
      if (TooLarge(size->width, size->height)) return fail(Error::other("image: too large"));
      if (!out) return fail(Error::other("image: unsupported format"));
      auto px = DecodeBmp(upload);
      if (!px) return fail(px.error());
      img = FromMemory(px->data.data(), px->data.size(), px->width, px->height, px->bands, VIPS_FORMAT_UCHAR);
    } else {
      // A copy, so no pipeline can outlive the caller's bytes.
      Blob blob(vips_blob_copy(upload.data(), upload.size()));
      img = Load(*format, blob.get());  // reads the header only
      if (TooLarge(img.width(), img.height())) return fail(Error::other("image: too large"));
      if (!out) return fail(Error::other("image: unsupported format"));
    }
    const Size target = TargetSize(img.width(), img.height());
    VImage resized = Resize(ToRgb8(img), target);
    if (resized.width() != target.width || resized.height() != target.height) {
      return fail(Error::other("image: resize gave the wrong size"));
    }
    return Encode(resized, *out);
  } catch (const vips::VError& e) {
    return fail(VipsFailure(e));
  } catch (const std::exception& e) {
    return fail(Error::other(std::string("image: ") + e.what()));
  }
}

}  // namespace nookery::images
