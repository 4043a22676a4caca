/*
 * Serves the routes through which a device comes to trust the household CA. Load turns the PEM
 * file into the DER bytes, the fingerprint and the iOS profile, and Register shares that result,
 * as const, among the handlers. For the page, the Host header and the wanted language are first
 * reduced to checked values, from which the addresses and the text are chosen. The two downloads
 * only send what Load prepared.
 */
#include "trust/trust.hpp"

#include <openssl/evp.h>

#include <array>

#include "http/page_policy.hpp"
#include "tls/certificate.hpp"

namespace nookery::trust {
namespace {

std::string Base64(std::string_view bytes) {
  // Four characters for every three bytes begun, plus one for the null that EVP_EncodeBlock
  // writes. Four bytes give 4 * 2 + 1 = 9; the call returns 8 and the resize drops the null.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A stable UUID for one part of the profile of this CA, so that installing it again replaces
// the profile instead of adding a second one.
std::string ProfileUuid(const std::string& fingerprint, std::string_view part) {
  // The part keeps the UUIDs of the certificate and of the profile around it apart, although both
  // come from one fingerprint.
  const std::string seed = fingerprint + "/" + std::string(part);
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  EVP_Digest(seed.data(), seed.size(), md.data(), &len, EVP_sha256(), nullptr);
  // The high half of this byte is the UUID version and the top two bits of byte 8 are the variant:
  // 0xA7 becomes 0x57, and 0xFF there becomes 0xBF.
  md[6] = static_cast<unsigned char>((md[6] & 0x0f) | 0x50);  // name-based
  md[8] = static_cast<unsigned char>((md[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Uses the first 16 bytes of the digest; the dashes give groups of 8, 4, 4, 4 and 12 digits.
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

// Reads der, fingerprint and name, so those must be filled in first. Only the name can contain
// markup characters and is escaped; the other inserted values are Base64, hex digits and dashes.
std::string MobileConfig(const Files& f) {
  // 23 characters are the first eight bytes of the fingerprint: 16 digits and 7 colons. The
  // identifiers built from them stay the same for the same CA.
  std::string id = f.fingerprint.substr(0, 23);
  for (char& c : id)
    if (c == ':') c = '-';
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n"
         "\t<key>PayloadContent</key>\n\t<array>\n\t\t<dict>\n"
         "\t\t\t<key>PayloadCertificateFileName</key>\n\t\t\t<string>nookery-ca.crt</string>\n"
         "\t\t\t<key>PayloadContent</key>\n\t\t\t<data>" +
         Base64(f.der) +
         "</data>\n"
         "\t\t\t<key>PayloadDescription</key>\n\t\t\t<string>The certificate authority of this household's "
         "Nookery</string>\n"
         "\t\t\t<key>PayloadDisplayName</key>\n\t\t\t<string>" +
         EscapeMarkup(f.name) +
         "</string>\n"
         "\t\t\t<key>PayloadIdentifier</key>\n\t\t\t<string>nookery.ca." +
         id +
         "</string>\n"
         "\t\t\t<key>PayloadType</key>\n\t\t\t<string>com.apple.security.root</string>\n"
         "\t\t\t<key>PayloadUUID</key>\n\t\t\t<string>" +
         ProfileUuid(f.fingerprint, "certificate") +
         "</string>\n"
         "\t\t\t<key>PayloadVersion</key>\n\t\t\t<integer>1</integer>\n"
         "\t\t</dict>\n\t</array>\n"
         "\t<key>PayloadDisplayName</key>\n\t<string>" +
         EscapeMarkup(f.name) +
         "</string>\n"
         "\t<key>PayloadIdentifier</key>\n\t<string>nookery.trust." +
         id +
         "</string>\n"
         "\t<key>PayloadType</key>\n\t<string>Configuration</string>\n"
         "\t<key>PayloadUUID</key>\n\t<string>" +
         ProfileUuid(f.fingerprint, "profile") +
         "</string>\n"
         "\t<key>PayloadVersion</key>\n\t<integer>1</integer>\n"
         "</dict>\n</plist>\n";
}

// The Host header when it is a plain host name or address with an optional port; empty for
// anything else, which is then never written into the page.
std::string PlainHost(std::string_view host) {
  if (host.empty() || host.size() > 255) return {};
  for (char c : host) {
    // Brackets and colons are let in for IPv6 addresses and ports. Characters such as '/', '@' and
    // '?' are not, so the host cannot alter the rest of an address built from it.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return {};
  }
  return std::string(host);
}

std::string WithoutPort(const std::string& host) {
  // Keeps the brackets and drops what follows them. With no closing bracket, find gives npos, npos
  // + 1 wraps to 0 and the result is empty.
  if (host.starts_with('[')) return host.substr(0, host.find(']') + 1);
  const auto colon = host.find(':');
  // More than one colon and no brackets is no host:port form.
  if (colon != std::string::npos && host.find(':', colon + 1) != std::string::npos) return {};
  return host.substr(0, colon);
}

// The first match wins and its value is returned as sent, without percent-decoding. A missing key
// and an empty value both give an empty string.
std::string QueryValue(std::string_view target, std::string_view key) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    // The '=' must follow the key directly, so "language=ru" does not answer for "lang"; the size
    // test comes first to keep that index in range.
    if (pair.size() > key.size() && pair.starts_with(key) && pair[key.size()] == '=')
      return std::string(pair.substr(key.size() + 1));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return {};
}

// ?lang= first, then the first of the two among Accept-Language's tags, else English.
Lang PickLang(const http::Context& ctx) {
  // Any other value, or none, falls through to the header.
  const std::string asked = QueryValue(ctx.req.target(), "lang");
  if (asked == "ru") return Lang::Ru;
  if (asked == "en") return Lang::En;
  std::string_view accept = ctx.header("Accept-Language");
  while (!accept.empty()) {
    const auto comma = accept.find(',');
    std::string_view tag = accept.substr(0, comma);
    while (!tag.empty() && tag.front() == ' ') tag.remove_prefix(1);
    // Keeps only the primary language, so "ru-RU;q=0.8" becomes "ru". Weights are not compared:
    // "de, ru;q=0.5, en" gives Russian, because it is the first supported tag.
    const std::string base(tag.substr(0, std::min(tag.find_first_of("-_;"), tag.size())));
    std::string lower;
    for (char c : base) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower == "ru") return Lang::Ru;
    if (lower == "en") return Lang::En;
    if (comma == std::string_view::npos) break;
    accept = accept.substr(comma + 1);
  }
  return Lang::En;
}

// The pointer to member lets one function serve both downloads. The handler's copy of the
// shared_ptr keeps the data alive, but type and name are kept as bare pointers, so they must
// outlive the handler, as string literals do.
http::Handler Download(std::shared_ptr<const Files> files, const std::string Files::*part, const char* type,
                       const char* name) {
  return [files, part, type, name](http::Context& ctx) -> Status {
    ctx.res.contentType = type;
    ctx.res.set("Content-Disposition", std::string("attachment; filename=\"") + name + "\"");
    ctx.res.set("Cache-Control", "no-cache");
    ctx.res.body = (*files).*part;
    return {};
  };
}

}  // namespace

Result<Files> Load(const std::string& caFile) {
  auto text = tls::ReadFile(caFile);
  if (!text) return fail(Error::other("TLS_CA_FILE " + text.error().text()));
  auto certs = tls::ParseCertificates(*text);
  if (certs.empty()) return fail(Error::other("TLS_CA_FILE " + caFile + ": no PEM certificate in it"));
  // Borrowed from certs, which must stay alive while ca is in use. Any further certificates are
  // ignored.
  X509* ca = certs.front().get();
  const auto d = tls::Describe(ca);
  if (!d.isAuthority) return fail(Error::other("TLS_CA_FILE " + caFile + ": the certificate is not a CA's"));
  Files f;
  // Written out again from the parsed certificate: nothing else in the file goes out.
  f.der = tls::Der(ca);
  f.fingerprint = tls::Fingerprint(ca);
  f.name = d.commonName.empty() ? "Nookery CA" : d.commonName;
  // Last, because the profile is built from the fields set above.
  f.mobileconfig = MobileConfig(f);
  return f;
}

void Register(http::Router& router, std::shared_ptr<const Files> files, std::string tlsPort) {
  router.add("GET", "/trust", [files, tlsPort](http::Context& ctx) -> Status {
    PageAddresses at;
    // A refused host leaves both addresses empty, and the page then has neither QR code nor secure
    // link.
    const std::string host = PlainHost(ctx.header("Host"));
    if (!host.empty()) at.self = "http://" + host + "/trust";
    // Swaps the request's port for the TLS one: host "nas:8080" with tlsPort "8443" leads to
    // "nas:8443". Port 443 is the default for https and is left out.
    if (const std::string name = WithoutPort(host); !name.empty() && !tlsPort.empty())
      at.https = "https://" + name + (tlsPort == "443" ? "" : ":" + tlsPort) + "/";
    ctx.res.contentType = "text/html; charset=utf-8";
    ctx.res.body = Page(*files, PickLang(ctx), at);
    ctx.res.set("Cache-Control", "no-cache");
    // The same path answers in two languages, so a cache must keep the answers apart by this
    // header.
    ctx.res.append("Vary", "Accept-Language");
    // The policy is computed from the finished body, so the body has to be set before this.
    http::SetPageHeaders(ctx.res, http::PolicyFor(ctx.res.body));
    return {};
  });
  router.add("GET", "/trust/nookery-ca.crt",
             Download(files, &Files::der, "application/x-x509-ca-cert", "nookery-ca.crt"));
  router.add(
      "GET", "/trust/nookery.mobileconfig",
      Download(files, &Files::mobileconfig, "application/x-apple-aspen-config", "nookery.mobileconfig"));
}

}  // namespace nookery::trust
