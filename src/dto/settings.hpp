#pragma once
// The answer record of the service's settings, with its field table.
#include <cstdint>
#include <string>
#include <string_view>

#include "dto/record.hpp"

namespace nookery::dto {

// What the web client needs to know of the service's configuration.
struct SettingsResponse {
  std::string PublicURL;
  // APP_TLS_PORT when HTTPS is served, else 0: a page loaded over plain HTTP names the secure
  // address of its own host from it.
  std::int64_t HTTPSPort = 0;
  static constexpr std::string_view Name = "SettingsResponse";
  template <class V>
  static void Fields(V& v) {
    v("PublicURL", "public_url", &SettingsResponse::PublicURL);
    v("HTTPSPort", "https_port", &SettingsResponse::HTTPSPort);
  }
};

}  // namespace nookery::dto
