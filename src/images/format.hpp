#pragma once
// Which picture formats are read (recognised from the content) and written (chosen by the
// stored name's extension).
#include <optional>
#include <string_view>

namespace nookery::images {

enum class Format { Jpeg, Png, Gif, Bmp, Tiff };

// The format the bytes begin with; nullopt for anything but the five readable formats.
std::optional<Format> Detect(std::string_view data);

// The format an extension such as ".JPG" asks for (letter case ignored); nullopt when it names
// no writable format.
std::optional<Format> ForExtension(std::string_view extension);

// The extension of a stored path or file name: from the last "." of its final "/" segment,
// the dot included; empty when that segment has no dot.
std::string_view ExtensionOf(std::string_view name);

}  // namespace nookery::images
