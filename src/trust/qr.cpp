/*
 * Encodes a text with libqrencode and draws its dark modules as a single SVG path over a white
 * square, ready to be placed inline in HTML.
 */
#include <qrencode.h>

#include <memory>
#include <string>

#include "trust/trust.hpp"

namespace nookery::trust {

std::string QrSvg(std::string_view text) {
  // The copy supplies the terminating null that the C function needs.
  const std::string s(text);
  std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(
      QRcode_encodeString(s.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), QRcode_free);
  if (!qr) return {};
  constexpr int kQuiet = 4;  // modules of light margin that readers need
  const int w = qr->width;
  const int size = w + 2 * kQuiet;
  std::string path;
  // One run of dark modules per segment of a row.
  for (int y = 0; y < w; ++y) {
    for (int x = 0; x < w;) {
      // The lowest bit of a module's byte is its colour, 1 for dark; the other bits are ignored.
      if ((qr->data[y * w + x] & 1) == 0) {
        ++x;
        continue;
      }
      int run = 1;
      while (x + run < w && (qr->data[y * w + x + run] & 1) != 0) ++run;
      // Three dark modules from x = 2 in row 0 give "M6 4h3v1h-3z", a closed box one unit high.
      path += "M" + std::to_string(x + kQuiet) + " " + std::to_string(y + kQuiet) + "h" +
              std::to_string(run) + "v1h-" + std::to_string(run) + "z";
      x += run;
    }
  }
  const std::string n = std::to_string(size);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + n + " " + n +
         "\" width=\"240\" height=\"240\" shape-rendering=\"crispEdges\" role=\"img\">"
         "<rect width=\"" +
         n + "\" height=\"" + n + "\" fill=\"#fff\"/><path fill=\"#000\" d=\"" + path + "\"/></svg>";
}

}  // namespace nookery::trust
