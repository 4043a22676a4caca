/*
 * Builds the served API document by making one pass over a template compiled into the program and
 * writing a record's values, encoded as JSON, over its placeholders. Each call builds a new
 * string, so the template and the record stay unchanged.
 */
#include <array>
#include <utility>

#include "core/json_writer.hpp"
#include "docs/docs.hpp"

#if !__has_include("../../web/docs-assets/swagger.inc")
#error "web/docs-assets/swagger.inc is missing: run scripts/build-docs-assets (make build does)"
#endif

namespace nookery::docs {

const SwaggerInfo& Info() {
  static const SwaggerInfo info{"1.0", "", "", {}, "Nookery API", ""};
  return info;
}

std::string_view Template() {
  static constexpr std::string_view text =
#include "../../web/docs-assets/swagger.inc"
      ;
  return text;
}

std::string ReadDoc(const SwaggerInfo& info) {
  auto str = [](std::string_view s) {
    std::string out;
    json::WriteString(out, s);
    return out;
  };
  std::string schemes = "[";
  for (const auto& s : info.Schemes) {
    // A size above 1 means an element already follows the "[", so no schemes gives "[]" and two
    // give one comma.
    if (schemes.size() > 1) schemes += ',';
    schemes += str(s);
  }
  schemes += ']';
  // The marks include their quotes, so a value replaces the whole JSON string and schemes can
  // become an array.
  const std::array<std::pair<std::string_view, std::string>, 6> values{{
      {"\"{{schemes}}\"", schemes},
      {"\"{{description}}\"", str(info.Description)},
      {"\"{{title}}\"", str(info.Title)},
      {"\"{{version}}\"", str(info.Version)},
      {"\"{{host}}\"", str(info.Host)},
      {"\"{{basePath}}\"", str(info.BasePath)},
  }};

  std::string_view t = Template();
  std::string out;
  out.reserve(t.size() + 64);
  std::size_t i = 0;
  while (i < t.size()) {
    auto open = t.find("\"{{", i);
    if (open == std::string_view::npos) break;
    const std::string* value = nullptr;
    std::size_t len = 0;
    for (const auto& [mark, v] : values) {
      if (t.substr(open, mark.size()) == mark) {
        value = &v;
        len = mark.size();
        break;
      }
    }
    if (!value) {
      // Not one of ours (a description could hold such text): copy it as it is.
      out.append(t.substr(i, open + 3 - i));
      // Steps past the three bytes just copied; otherwise the search would find the same mark
      // forever.
      i = open + 3;
      continue;
    }
    out.append(t.substr(i, open - i));
    out += *value;
    // Moves on in the template only, so inserted values are never searched for marks.
    i = open + len;
  }
  out.append(t.substr(i));
  return out;
}

}  // namespace nookery::docs
