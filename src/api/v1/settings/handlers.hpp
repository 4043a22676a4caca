#pragma once
#include <string>

#include "http/context.hpp"

namespace nookery::api {

// publicUrl: PUBLIC_URL.
http::Handler GetSettingsHandler(std::string publicUrl);

}  // namespace nookery::api
