#pragma once
// Which picture formats are read (recognised from the content) and written (chosen by the
// stored name's extension).
#include <cstdint>
#include <optional>
#include <string_view>

namespace nookery::images {

enum class Format { Jpeg, Png, Gif, Bmp, Tiff };

// The largest picture (width x height) decoded unless configured otherwise, and the refusal of a
// larger one, given from its header before any pixel is decoded.
inline constexpr std::int64_t kDefaultMaxPixels = 50'000'000;
inline constexpr std::string_view kTooLarge = "image: too large";

inline bool ExceedsPixels(std::int64_t width, std::int64_t height, std::int64_t maxPixels) {
  return width > 0 && height > 0 && width > maxPixels / height;
}

// The format the bytes begin with; nullopt for anything but the five readable formats.
std::optional<Format> Detect(std::string_view data);

// The format an extension such as ".JPG" asks for (letter case ignored); nullopt when it names
// no writable format.
std::optional<Format> ForExtension(std::string_view extension);

// The extension of a stored path or file name: from the last "." of its final "/" segment,
// the dot included; empty when that segment has no dot.
std::string_view ExtensionOf(std::string_view name);

}  // namespace nookery::images
