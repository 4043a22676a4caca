#include "images/convert.hpp"

#include <vips/vips8>

#include <algorithm>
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
    // overhead and memory; pictures run side by side in the picture pool instead.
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

VImage FromMemory(const void* data, std::size_t size, int w, int h, int bands, VipsBandFormat format) {
  VipsImage* im = vips_image_new_from_memory_copy(data, size, w, h, bands, format);
  if (im == nullptr) throw vips::VError();
  return VImage(im).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Wraps pixels without copying them; they must outlive every image made from the result.
VImage OverMemory(const std::vector<std::uint8_t>& px, int w, int h, int bands) {
  VipsImage* im = vips_image_new_from_memory(px.data(), px.size(), w, h, bands, VIPS_FORMAT_UCHAR);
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

struct Picture::Impl {
  Format format = Format::Jpeg;
  std::string_view upload;  // BMP: decoded here, from the caller's bytes
  std::int64_t maxPixels = 0;
  int width = 0, height = 0;
  // Bytes per pixel that decoding holds for the whole picture; 0 for a decoder that streams.
  std::int64_t heldPerPixel = 4;
  bool alpha = false;
  Blob blob;  // the others: libvips' own copy, and the header it read
  VImage img;
  bool used = false;
};

namespace {

// What decoding holds, from the header: GIF decodes into a canvas of the whole logical screen,
// progressive JPEG keeps every coefficient (two bytes a sample, chroma often at a quarter), and
// interlaced PNG and TIFF strips are read whole; baseline JPEG and plain PNG stream a band of rows.
std::int64_t HeldPerPixel(Format format, VImage& img) {
  VipsImage* im = img.get_image();
  const std::int64_t bands = img.bands();
  const std::int64_t sample = bands * std::int64_t(vips_format_sizeof(img.format()));
  auto flag = [&](const char* name) {
    return vips_image_get_typeof(im, name) != 0 && img.get_int(name) != 0;
  };
  switch (format) {
    case Format::Gif:
      return 4;
    case Format::Jpeg: {
      if (!flag("interlaced")) return 0;
      const char* sub = nullptr;
      const bool full = vips_image_get_typeof(im, "jpeg-chroma-subsample") == 0 ||
                        vips_image_get_string(im, "jpeg-chroma-subsample", &sub) != 0 ||
                        std::string_view(sub) == "4:4:4";
      return 2 * (full || bands < 3 ? bands : 2);
    }
    case Format::Png:
      return flag("interlaced") ? sample : 0;
    case Format::Tiff:
    case Format::Bmp:
      break;
  }
  return sample;
}

// A band of rows of this many pixels' width is what a streaming decoder and the resize hold.
constexpr std::int64_t kStreamRows = 512;

}  // namespace

Picture::Picture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Picture::Picture(Picture&&) noexcept = default;
Picture& Picture::operator=(Picture&&) noexcept = default;
Picture::~Picture() = default;

int Picture::width() const {
  return impl_->width;
}
int Picture::height() const {
  return impl_->height;
}
Size Picture::target() const {
  return TargetSize(impl_->width, impl_->height);
}
bool Picture::alpha() const {
  return impl_->alpha;
}

std::int64_t Picture::cost() const {
  const std::int64_t pixels = std::int64_t(impl_->width) * impl_->height;
  const std::int64_t decoding =
      impl_->heldPerPixel > 0 ? pixels * impl_->heldPerPixel : std::int64_t(impl_->width) * kStreamRows * 4;
  // The resize and the encoders hold the stored size, as four bands of floats while enlarging.
  const Size t = target();
  return std::max(decoding, std::int64_t(t.width) * t.height * 16);
}

Result<Picture> Picture::Open(std::string_view upload, std::int64_t maxPixels) {
  if (auto st = Start(); !st) return fail(st.error());
  const auto format = Detect(upload);
  if (!format) return fail(Error::other("image: unknown format"));
  auto impl = std::make_unique<Impl>();
  impl->format = *format;
  impl->maxPixels = maxPixels;
  if (*format == Format::Bmp) {
    auto size = ReadBmpSize(upload, maxPixels);
    if (!size) return fail(size.error());
    impl->upload = upload;
    impl->width = size->width;
    impl->height = size->height;
    return Picture(std::move(impl));
  }
  try {
    // A copy, so no pipeline can outlive the caller's bytes.
    impl->blob.reset(vips_blob_copy(upload.data(), upload.size()));
    impl->img = Load(*format, impl->blob.get());  // reads the header only
    impl->width = impl->img.width();
    impl->height = impl->img.height();
    if (ExceedsPixels(impl->width, impl->height, maxPixels))
      return fail(Error::other(std::string(kTooLarge)));
    impl->heldPerPixel = HeldPerPixel(*format, impl->img);
    impl->alpha = vips_image_hasalpha(impl->img.get_image()) != 0;
  } catch (const vips::VError& e) {
    return fail(VipsFailure(e));
  }
  return Picture(std::move(impl));
}

Result<std::string> Picture::Store(Format out) {
  if (impl_->used) return fail(Error::other("image: the picture was already stored"));
  impl_->used = true;
  try {
    Pixels px;  // BMP only; outlives every image below
    VImage img;
    if (impl_->format == Format::Bmp) {
      auto decoded = DecodeBmp(impl_->upload, impl_->maxPixels);
      if (!decoded) return fail(decoded.error());
      px = std::move(*decoded);
      img = OverMemory(px.data, px.width, px.height, px.bands);
    } else {
      img = std::move(impl_->img);
    }
    const Size t = target();
    VImage resized = Resize(ToRgb8(img), t);
    if (resized.width() != t.width || resized.height() != t.height) {
      return fail(Error::other("image: resize gave the wrong size"));
    }
    return Encode(resized, out);
  } catch (const vips::VError& e) {
    return fail(VipsFailure(e));
  } catch (const std::exception& e) {
    return fail(Error::other(std::string("image: ") + e.what()));
  }
}

Result<std::string> Convert(std::string_view upload, std::string_view extension, std::int64_t maxPixels) {
  auto picture = Picture::Open(upload, maxPixels);
  if (!picture) return fail(picture.error());
  const auto out = ForExtension(extension);
  if (!out) return fail(Error::other("image: unsupported format"));
  return picture->Store(*out);
}

}  // namespace nookery::images
