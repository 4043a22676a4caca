// The settings the web client reads: the public address its QR labels carry. Behind the token
// like every API route; nobody but a signed-in user prints labels.
#include "api/v1/settings/handlers.hpp"
#include "app/service_provider.hpp"
#include "dto/settings.hpp"

namespace nookery::api {

http::Handler GetSettingsHandler(ServiceProvider& sp) {
  return [&sp](http::Context& ctx) -> Status {
    return ctx.json(dto::SettingsResponse{sp.GetEnvService().GetPublicURL()});
  };
}

}  // namespace nookery::api
