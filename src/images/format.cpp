/*
 * Maps content or a name to a picture format: leading bytes decide how an upload is read, an
 * extension how it is written, and the two need not agree.
 */
#include "images/format.hpp"

#include "core/strings.hpp"

namespace nookery::images {

std::optional<Format> Detect(std::string_view d) {
  using namespace std::string_view_literals;
  if (d.starts_with("\xFF\xD8\xFF"sv)) return Format::Jpeg;
  if (d.starts_with("\x89PNG\r\n\x1A\n"sv)) return Format::Png;
  if (d.starts_with("GIF87a"sv) || d.starts_with("GIF89a"sv)) return Format::Gif;
  // The sv suffix keeps the zero bytes in the marks; a view made from a plain literal would end at
  // the first one, leaving just "MM" to match.
  if (d.starts_with("II*\0"sv) || d.starts_with("MM\0*"sv)) return Format::Tiff;
  // "BM" alone is too weak a mark for text: the four reserved header bytes must be zero too.
  if (d.size() >= 10 && d.starts_with("BM"sv) && d.substr(6, 4) == "\0\0\0\0"sv) return Format::Bmp;
  return std::nullopt;
}

std::optional<Format> ForExtension(std::string_view extension) {
  if (!extension.starts_with('.')) return std::nullopt;
  std::string ext = ToLower(extension.substr(1));
  if (ext == "jpg" || ext == "jpeg") return Format::Jpeg;
  if (ext == "png") return Format::Png;
  if (ext == "gif") return Format::Gif;
  if (ext == "tif" || ext == "tiff") return Format::Tiff;
  if (ext == "bmp") return Format::Bmp;
  return std::nullopt;
}

// Cutting at the last slash first keeps directory dots out: "a.b/c" gives an empty view,
// "a.b/c.tar.gz" gives ".gz".
std::string_view ExtensionOf(std::string_view name) {
  auto slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

}  // namespace nookery::images
