#pragma once
// Turns an uploaded picture into the stored one: decoded by its content, resized to the
// stored size with Lanczos-3, written in the format that the stored name's extension asks for.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "images/format.hpp"
#include "images/lanczos.hpp"

namespace nookery::images {

// An upload opened from its header alone: its size is known, no pixel has been decoded. It
// refers to the upload's bytes, which must outlive it.
class Picture {
 public:
  // Errors: "image: unknown format" (not one of JPEG, PNG, GIF, BMP, TIFF), "image: too large"
  // (more than maxPixels, found from the header) and the codec's text for an unreadable header.
  static Result<Picture> Open(std::string_view upload, std::int64_t maxPixels = kDefaultMaxPixels);

  Picture(Picture&&) noexcept;
  Picture& operator=(Picture&&) noexcept;
  ~Picture();

  int width() const;
  int height() const;
  // The stored size.
  Size target() const;
  // Whether the stored picture has an alpha band, as far as the header tells (for a BMP only
  // decoding tells: false).
  bool alpha() const;
  // About the bytes that working on it holds at most, from its header: the decoded picture for
  // the decoders that hold all of it, a band of rows for those that stream, and at least the
  // stored size as floats.
  std::int64_t cost() const;

  // Decodes, resizes and encodes as `out`; the codec's own text for damaged files. Once only.
  Result<std::string> Store(Format out);

 private:
  struct Impl;
  explicit Picture(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Open, then Store in the format of the extension. Errors as Open, and "image: unsupported
// format" (the extension names no writable format), checked before anything is decoded.
Result<std::string> Convert(std::string_view upload, std::string_view extension,
                            std::int64_t maxPixels = kDefaultMaxPixels);

}  // namespace nookery::images
