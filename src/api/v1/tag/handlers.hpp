#pragma once
#include "http/context.hpp"

namespace nookery::api {

http::Handler GetTagsHandler(ServiceProvider& sp);
http::Handler GetTagHandler(ServiceProvider& sp);
http::Handler GetThingTagsHandler(ServiceProvider& sp);
http::Handler AddTagHandler(ServiceProvider& sp);
http::Handler AddThingTagHandler(ServiceProvider& sp);
http::Handler UpdateTagHandler(ServiceProvider& sp);
http::Handler DeleteTagHandler(ServiceProvider& sp);
http::Handler DeleteThingTagHandler(ServiceProvider& sp);

}  // namespace nookery::api
