// libvips behind the module's C interface (codec/abi.h): decoding by the four loaders the service
// allows, the Lanczos-3 resize and the encoders. Built only into nookery-pictures.so.
#include <vips/vips8>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codec/abi.h"
#include "images/lanczos.hpp"

using vips::VImage;

struct nk_codec_picture {
  VipsBlob* blob = nullptr;  // libvips' own copy of an upload; null for wrapped pixels
  VImage img;
  bool used = false;
  ~nk_codec_picture() {
    img = VImage();  // the pipeline goes before the bytes it reads
    if (blob != nullptr) vips_area_unref(VIPS_AREA(blob));
  }
};

namespace {

void IgnoreLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

int SetError(char* err, std::size_t size, std::string_view text) {
  if (err != nullptr && size > 0) {
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(err, text.data(), n);
    err[n] = '\0';
  }
  return 1;
}

// libvips is started once per process. Its operation cache is off: a server decodes every
// upload once, and cached operations would keep references to finished uploads.
const std::string& StartText() {
  static const std::string text = []() -> std::string {
    if (VIPS_INIT("nookery") != 0) {
      std::string failure = vips_error_buffer();
      vips_error_clear();
      return "image: libvips did not start: " + failure;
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
  return text;
}

struct GFree {
  void operator()(void* p) const { g_free(p); }
};

// The text of a libvips failure. Its error buffer is shared by the whole process, so it is
// emptied after every failure and only the first line (the cause) is kept.
std::string VipsFailure(const vips::VError& e) {
  std::string text = e.what();
  vips_error_clear();
  if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  if (text.empty()) text = "image: the codec failed";
  return text;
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
  std::vector<float> out = nookery::images::Enlarge(in, f.width(), f.height(), bands, horizontal, to);
  return FromMemory(out.data(), out.size() * sizeof(float), horizontal ? to : f.width(),
                    horizontal ? f.height() : to, bands, VIPS_FORMAT_FLOAT);
}

// First horizontally, then vertically; an axis whose size stays is left alone. Pictures with
// alpha are resampled premultiplied, so transparent pixels do not bleed their colour.
VImage Resize(VImage img, int width, int height) {
  const bool alpha = img.bands() == 4;
  if (alpha) img = img.premultiply();
  auto lanczos = [] { return VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3); };
  if (width < img.width()) {
    img = img.reduceh(double(img.width()) / width, lanczos());
  } else if (width > img.width()) {
    img = EnlargeAxis(img, true, width);
  }
  if (height < img.height()) {
    img = img.reducev(double(img.height()) / height, lanczos());
  } else if (height > img.height()) {
    img = EnlargeAxis(img, false, height);
  }
  if (alpha) img = img.unpremultiply();
  if (img.format() != VIPS_FORMAT_UCHAR) img = img.round(VIPS_OPERATION_ROUND_RINT).cast(VIPS_FORMAT_UCHAR);
  return img.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

int Give(VipsBlob* raw, void* ctx, nk_codec_sink sink) {
  std::unique_ptr<VipsBlob, void (*)(VipsBlob*)> blob(raw,
                                                      [](VipsBlob* b) { vips_area_unref(VIPS_AREA(b)); });
  std::size_t len = 0;
  const void* data = vips_blob_get(blob.get(), &len);
  return sink(ctx, static_cast<const char*>(data), len, 0);
}

int Encode(VImage img, int format, void* ctx, nk_codec_sink sink) {
  switch (format) {
    case NK_CODEC_JPEG:
      // JPEG has no alpha: transparent parts are laid on white.
      if (img.bands() == 4) {
        img = img.flatten(VImage::option()->set("background", std::vector<double>{255, 255, 255}));
        img = img.cast(VIPS_FORMAT_UCHAR);
      }
      return Give(img.jpegsave_buffer(VImage::option()->set("Q", 95)->set("strip", true)), ctx, sink);
    case NK_CODEC_PNG:
      return Give(img.pngsave_buffer(VImage::option()->set("strip", true)), ctx, sink);
    case NK_CODEC_GIF:
      return Give(img.gifsave_buffer(VImage::option()->set("strip", true)->set("bitdepth", 8)), ctx, sink);
    case NK_CODEC_TIFF:
      return Give(img.tiffsave_buffer(VImage::option()
                                          ->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE)
                                          ->set("predictor", VIPS_FOREIGN_TIFF_PREDICTOR_HORIZONTAL)
                                          ->set("strip", true)),
                  ctx, sink);
    case NK_CODEC_RAW: {
      std::size_t size = 0;
      std::unique_ptr<void, GFree> mem(img.write_to_memory(&size));
      return sink(ctx, static_cast<const char*>(mem.get()), size, img.bands());
    }
  }
  throw vips::VError("image: unsupported format");
}

VImage Load(int format, VipsBlob* blob) {
  // Sequential: the picture streams through the resize instead of being held whole.
  auto opt = [] {
    return VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
  };
  switch (format) {
    case NK_CODEC_JPEG:
      return VImage::jpegload_buffer(blob, opt());  // orientation is left as stored
    case NK_CODEC_PNG:
      return VImage::pngload_buffer(blob, opt());
    case NK_CODEC_GIF:
      return VImage::gifload_buffer(blob, opt());  // the first frame
    case NK_CODEC_TIFF:
      return VImage::tiffload_buffer(blob, opt());  // the first page
  }
  throw vips::VError("image: unknown format");
}

// What decoding holds, from the header: GIF decodes into a canvas of the whole logical screen,
// progressive JPEG keeps every coefficient (two bytes a sample, chroma often at a quarter), and
// interlaced PNG and TIFF strips are read whole; baseline JPEG and plain PNG stream a band of rows.
std::int64_t HeldPerPixel(int format, VImage& img) {
  VipsImage* im = img.get_image();
  const std::int64_t bands = img.bands();
  const std::int64_t sample = bands * std::int64_t(vips_format_sizeof(img.format()));
  auto flag = [&](const char* name) {
    return vips_image_get_typeof(im, name) != 0 && img.get_int(name) != 0;
  };
  switch (format) {
    case NK_CODEC_GIF:
      return 4;
    case NK_CODEC_JPEG: {
      if (!flag("interlaced")) return 0;
      const char* sub = nullptr;
      const bool full = vips_image_get_typeof(im, "jpeg-chroma-subsample") == 0 ||
                        vips_image_get_string(im, "jpeg-chroma-subsample", &sub) != 0 ||
                        std::string_view(sub) == "4:4:4";
      return 2 * (full || bands < 3 ? bands : 2);
    }
    case NK_CODEC_PNG:
      return flag("interlaced") ? sample : 0;
  }
  return sample;
}

int Start(char* err, std::size_t err_size) {
  try {
    const std::string& text = StartText();
    return text.empty() ? 0 : SetError(err, err_size, text);
  } catch (const std::exception& e) {
    return SetError(err, err_size, std::string("image: libvips did not start: ") + e.what());
  }
}

int Open(const void* data, std::size_t size, int format, nk_codec_picture** out, nk_codec_header* header,
         char* err, std::size_t err_size) {
  *out = nullptr;
  if (Start(err, err_size) != 0) return 1;
  try {
    auto picture = std::make_unique<nk_codec_picture>();
    // A copy, so no pipeline can outlive the caller's bytes.
    picture->blob = vips_blob_copy(data, size);
    picture->img = Load(format, picture->blob);  // reads the header only
    header->width = picture->img.width();
    header->height = picture->img.height();
    header->alpha = vips_image_hasalpha(picture->img.get_image()) != 0;
    header->held_per_pixel = HeldPerPixel(format, picture->img);
    *out = picture.release();
    return 0;
  } catch (const vips::VError& e) {
    return SetError(err, err_size, VipsFailure(e));
  } catch (const std::exception& e) {
    return SetError(err, err_size, std::string("image: ") + e.what());
  }
}

int OpenPixels(const std::uint8_t* pixels, std::size_t size, int width, int height, int bands,
               nk_codec_picture** out, char* err, std::size_t err_size) {
  *out = nullptr;
  if (Start(err, err_size) != 0) return 1;
  try {
    VipsImage* im = vips_image_new_from_memory(pixels, size, width, height, bands, VIPS_FORMAT_UCHAR);
    if (im == nullptr) throw vips::VError();
    auto picture = std::make_unique<nk_codec_picture>();
    picture->img = VImage(im).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    *out = picture.release();
    return 0;
  } catch (const vips::VError& e) {
    return SetError(err, err_size, VipsFailure(e));
  } catch (const std::exception& e) {
    return SetError(err, err_size, std::string("image: ") + e.what());
  }
}

int Store(nk_codec_picture* picture, int width, int height, int format, void* ctx, nk_codec_sink sink,
          char* err, std::size_t err_size) {
  if (picture->used) return SetError(err, err_size, "image: the picture was already stored");
  picture->used = true;
  try {
    VImage resized = Resize(ToRgb8(std::move(picture->img)), width, height);
    if (resized.width() != width || resized.height() != height) {
      return SetError(err, err_size, "image: resize gave the wrong size");
    }
    if (Encode(resized, format, ctx, sink) != 0) return SetError(err, err_size, "image: out of memory");
    return 0;
  } catch (const vips::VError& e) {
    return SetError(err, err_size, VipsFailure(e));
  } catch (const std::exception& e) {
    return SetError(err, err_size, std::string("image: ") + e.what());
  }
}

void Close(nk_codec_picture* picture) {
  delete picture;
}

constexpr nk_codec kCodec{NK_CODEC_VERSION, Start, Open, OpenPixels, Store, Close};

}  // namespace

extern "C" __attribute__((visibility("default"))) const nk_codec* nk_codec_entry(void) {
  return &kCodec;
}
