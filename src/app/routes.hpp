#pragma once
// The API route table, wired from the provider: the group behind the bearer-token guard.
#include "http/router.hpp"

namespace nookery {
class ServiceProvider;
}

namespace nookery::api::v1 {

// Adds the API group and its routes to router, in matching order.
void Register(http::Router& router, ServiceProvider& sp);

}  // namespace nookery::api::v1

namespace nookery::app {

// GET /calendar/:secret, the calendar feed, outside the API group and its token guard.
void RegisterCalendarFeed(http::Router& router, ServiceProvider& sp);

}  // namespace nookery::app
