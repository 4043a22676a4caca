#pragma once
#include "http/context.hpp"

namespace nookery::api {

http::Handler LoginHandler(ServiceProvider& sp);
http::Handler CheckAuthHandler(ServiceProvider& sp);

}  // namespace nookery::api
