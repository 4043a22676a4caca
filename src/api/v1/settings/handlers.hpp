#pragma once
// Handler of /api/v1/settings: what the web client needs of the configuration.
#include <cstdint>
#include <string>

#include "http/context.hpp"

namespace nookery::api {

// publicUrl: PUBLIC_URL; httpsPort: APP_TLS_PORT when HTTPS is served, else 0.
http::Handler GetSettingsHandler(std::string publicUrl, std::int64_t httpsPort);

}  // namespace nookery::api
