#pragma once
#include "http/context.hpp"

namespace nookery::api {

http::Handler GetSettingsHandler(ServiceProvider& sp);

}  // namespace nookery::api
