#include "images/convert.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <new>

#include "images/bmp.hpp"
#include "images/codec_module.hpp"
#include "images/format.hpp"
#include "images/lanczos.hpp"

namespace nookery::images {
namespace {

struct Handle {
  const nk_codec* codec = nullptr;
  void operator()(nk_codec_picture* p) const {
    if (p != nullptr) codec->close(p);
  }
};
using CodecPicture = std::unique_ptr<nk_codec_picture, Handle>;

// The codec's number for a format; BMP is written here, from the codec's raw samples.
int CodecFormat(Format f) {
  switch (f) {
    case Format::Jpeg:
      return NK_CODEC_JPEG;
    case Format::Png:
      return NK_CODEC_PNG;
    case Format::Gif:
      return NK_CODEC_GIF;
    case Format::Tiff:
      return NK_CODEC_TIFF;
    case Format::Bmp:
      break;
  }
  return NK_CODEC_RAW;
}

using ErrorText = std::array<char, 512>;

// Collects the written picture; nothing thrown may cross back into the codec.
struct Output {
  Format format = Format::Jpeg;
  int width = 0, height = 0;
  std::string bytes;

  static int Take(void* ctx, const char* data, std::size_t size, int bands) {
    auto* self = static_cast<Output*>(ctx);
    try {
      if (self->format != Format::Bmp) {
        self->bytes.assign(data, size);
      } else {
        if ((bands != 3 && bands != 4) || size != std::size_t(self->width) * self->height * bands) return 1;
        self->bytes =
            EncodeBmp(reinterpret_cast<const std::uint8_t*>(data), self->width, self->height, bands);
      }
      return 0;
    } catch (const std::bad_alloc&) {
      return 1;
    }
  }
};

// A band of rows of this many pixels' width is what a streaming decoder and the resize hold.
constexpr std::int64_t kStreamRows = 512;

}  // namespace

struct Picture::Impl {
  const nk_codec* codec = nullptr;
  Format format = Format::Jpeg;
  std::string_view upload;  // BMP: decoded here, from the caller's bytes
  std::int64_t maxPixels = 0;
  int width = 0, height = 0;
  // Bytes per pixel that decoding holds for the whole picture; 0 for a decoder that streams.
  std::int64_t heldPerPixel = 4;
  bool alpha = false;
  CodecPicture handle;  // the others: the codec's copy of the upload, its header read
  bool used = false;
};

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
  // What is no picture at all is refused without loading the codec.
  const auto format = Detect(upload);
  if (!format) return fail(Error::other("image: unknown format"));
  auto codec = Codec();
  if (!codec) return fail(codec.error());
  auto impl = std::make_unique<Impl>();
  impl->codec = *codec;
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
  ErrorText err{};
  nk_codec_picture* raw = nullptr;
  nk_codec_header header{};
  const int rc = (*codec)->open(upload.data(), upload.size(), CodecFormat(*format), &raw, &header, err.data(),
                                err.size());
  impl->handle = CodecPicture(raw, Handle{*codec});
  if (rc != 0) return fail(Error::other(err.data()));
  impl->width = header.width;
  impl->height = header.height;
  if (ExceedsPixels(impl->width, impl->height, maxPixels)) return fail(Error::other(std::string(kTooLarge)));
  impl->heldPerPixel = header.held_per_pixel;
  impl->alpha = header.alpha != 0;
  return Picture(std::move(impl));
}

Result<std::string> Picture::Store(Format out) {
  if (impl_->used) return fail(Error::other("image: the picture was already stored"));
  impl_->used = true;
  const nk_codec* codec = impl_->codec;
  ErrorText err{};
  Pixels px;  // BMP only; outlives the codec's picture made over it
  CodecPicture handle = std::move(impl_->handle);
  if (impl_->format == Format::Bmp) {
    auto decoded = DecodeBmp(impl_->upload, impl_->maxPixels);
    if (!decoded) return fail(decoded.error());
    px = std::move(*decoded);
    nk_codec_picture* raw = nullptr;
    const int rc = codec->open_pixels(px.data.data(), px.data.size(), px.width, px.height, px.bands, &raw,
                                      err.data(), err.size());
    handle = CodecPicture(raw, Handle{codec});
    if (rc != 0) return fail(Error::other(err.data()));
  }
  const Size t = target();
  Output output{out, t.width, t.height, {}};
  if (codec->store(handle.get(), t.width, t.height, CodecFormat(out), &output, &Output::Take, err.data(),
                   err.size()) != 0) {
    return fail(Error::other(err.data()));
  }
  return std::move(output.bytes);
}

Result<std::string> Convert(std::string_view upload, std::string_view extension, std::int64_t maxPixels) {
  auto picture = Picture::Open(upload, maxPixels);
  if (!picture) return fail(picture.error());
  const auto out = ForExtension(extension);
  if (!out) return fail(Error::other("image: unsupported format"));
  return picture->Store(*out);
}

}  // namespace nookery::images
