#pragma once
// /trust: how a phone or a browser comes to trust the household CA, with the CA's certificate
// as Android and iOS install it. Only the certificate is ever read: no key is reachable.
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "http/router.hpp"

namespace nookery::trust {

struct Files {
  std::string der;           // the CA certificate, DER
  std::string mobileconfig;  // an iOS configuration profile holding it
  std::string fingerprint;   // SHA-256, "AB:CD:…"
  std::string name;          // its common name
};

// From the PEM file of TLS_CA_FILE; it must hold a CA certificate. The error is one line.
Result<Files> Load(const std::string& caFile);

// GET /trust (the page), /trust/nookery-ca.crt and /trust/nookery.mobileconfig. tlsPort, when
// set, is where the page sends people once they trust the CA.
void Register(http::Router& router, std::shared_ptr<const Files> files, std::string tlsPort);

// An SVG image of the text as a QR code.
std::string QrSvg(std::string_view text);

// The text with &, <, >, " and ' written as references: safe in HTML and XML text and attributes.
std::string EscapeMarkup(std::string_view s);

enum class Lang { En, Ru };
struct PageAddresses {
  std::string self;   // this page's address, for the QR code; empty when unknown
  std::string https;  // the secure address; empty when none
};
std::string Page(const Files& files, Lang lang, const PageAddresses& at);

}  // namespace nookery::trust
