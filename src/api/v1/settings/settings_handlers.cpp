// The settings the web client reads: the public address its QR labels carry, and the HTTPS port. Behind the
// token like every API route; nobody but a signed-in user prints labels.
#include "api/v1/settings/handlers.hpp"
#include "dto/settings.hpp"

namespace nookery::api {

http::Handler GetSettingsHandler(std::string publicUrl, std::int64_t httpsPort) {
  return [publicUrl = std::move(publicUrl), httpsPort](http::Context& ctx) -> Status {
    return ctx.json(dto::SettingsResponse{publicUrl, httpsPort});
  };
}

}  // namespace nookery::api
