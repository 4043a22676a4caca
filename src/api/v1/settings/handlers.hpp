#pragma once
// Handler of /api/v1/settings: what the web client needs of the configuration.
#include <string>

#include "http/context.hpp"

namespace nookery::api {

// publicUrl: PUBLIC_URL.
http::Handler GetSettingsHandler(std::string publicUrl);

}  // namespace nookery::api
