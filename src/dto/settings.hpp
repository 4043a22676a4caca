#pragma once
// The answer record of the service's settings, with its field table.
#include <string>
#include <string_view>

#include "dto/record.hpp"

namespace nookery::dto {

// What the web client needs to know of the service's configuration.
struct SettingsResponse {
  std::string PublicURL;
  static constexpr std::string_view Name = "SettingsResponse";
  template <class V>
  static void Fields(V& v) {
    v("PublicURL", "public_url", &SettingsResponse::PublicURL);
  }
};

}  // namespace nookery::dto
