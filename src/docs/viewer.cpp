#include <array>

#include "core/json_writer.hpp"
#include "docs/docs.hpp"

#if !__has_include("../../web/docs-assets/viewer.inc")
#error "web/docs-assets/viewer.inc is missing: run scripts/build-docs-assets (make build does)"
#endif

namespace nookery::docs {
namespace {

constexpr Asset kViewerFiles[] = {
#include "../../web/docs-assets/viewer.inc"
};

// swagger-ui-dist's own index.html, with the initializer inlined and pointed at our document.
// The online validator stays off: its badge would send the document's address to another site.
constexpr std::string_view kIndexHead = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Nookery API</title>
<link rel="stylesheet" type="text/css" href="swagger-ui.css">
<link rel="stylesheet" type="text/css" href="index.css">
<link rel="icon" type="image/png" href="favicon-32x32.png" sizes="32x32">
<link rel="icon" type="image/png" href="favicon-16x16.png" sizes="16x16">
</head>
<body>
<div id="swagger-ui"></div>
<script src="swagger-ui-bundle.js" charset="utf-8"></script>
<script>
window.onload = function () {
  window.ui = SwaggerUIBundle({
    url: )html";

constexpr std::string_view kIndexTail = R"html(,
    dom_id: "#swagger-ui",
    deepLinking: true,
    presets: [SwaggerUIBundle.presets.apis],
    plugins: [SwaggerUIBundle.plugins.DownloadUrl],
    layout: "BaseLayout",
    validatorUrl: "none"
  });
};
</script>
</body>
</html>
)html";

}  // namespace

std::span<const Asset> ViewerFiles() {
  return kViewerFiles;
}

std::optional<Asset> FindViewerFile(std::string_view name) {
  for (const auto& a : kViewerFiles) {
    if (a.name == name) return a;
  }
  return std::nullopt;
}

std::string IndexPage(std::string_view docURL) {
  std::string page(kIndexHead);
  // JSON with <, > and & escaped is a safe JavaScript string inside a script element.
  json::WriteString(page, docURL);
  page += kIndexTail;
  return page;
}

}  // namespace nookery::docs
