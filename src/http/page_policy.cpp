/*
 * Builds the Content-Security-Policy of a page from the page's own text and puts it on a response.
 * PolicyFor scans the HTML once for scripts and once for styles, hashing what stands between each
 * pair of tags, so it must be given the final bytes: one changed space inside an element alters
 * its hash and the browser blocks it.
 */
#include "http/page_policy.hpp"

#include <openssl/evp.h>

#include <array>

namespace nookery::http {
namespace {

// "'sha256-…'" for one element's text, as CSP hash sources are written.
std::string HashSource(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), md.data(), &len, EVP_sha256(), nullptr) != 1) return {};
  // Base64 writes 4 characters per 3 bytes begun, plus a closing NUL; the 32 bytes of SHA-256
  // become 44 characters.
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> b64{};
  const int n = EVP_EncodeBlock(b64.data(), md.data(), static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64.data()), static_cast<std::size_t>(n)) +
         "'";
}

// The hash sources of every element written "<tag>…</tag>" in the page.
std::string InlineSources(std::string_view html, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  std::string out;
  for (std::size_t i = html.find(open); i != std::string_view::npos; i = html.find(open, i)) {
    const std::size_t start = i + open.size();
    const std::size_t end = html.find(close, start);
    if (end == std::string_view::npos) break;
    // The leading space lets the result follow 'self' directly, and a page without such elements
    // adds nothing.
    out += ' ';
    out += HashSource(html.substr(start, end - start));
    i = end + close.size();
  }
  return out;
}

}  // namespace

std::string PolicyFor(std::string_view html) {
  return "default-src 'self'; script-src 'self'" + InlineSources(html, "script") + "; style-src 'self'" +
         InlineSources(html, "style") +
         "; img-src 'self' blob: data:; object-src 'none'; base-uri 'self'; form-action 'self'; "
         "frame-ancestors 'self'";
}

void SetPageHeaders(Response& res, std::string policy) {
  // set replaces an earlier policy; joined policies would all be enforced together.
  res.set("Content-Security-Policy", std::move(policy));
  res.set("Referrer-Policy", "same-origin");
}

}  // namespace nookery::http
