#pragma once
#include "http/context.hpp"

namespace nookery::api {

http::Handler AddUserHandler(ServiceProvider& sp);
http::Handler UpdateUserHandler(ServiceProvider& sp);

}  // namespace nookery::api
