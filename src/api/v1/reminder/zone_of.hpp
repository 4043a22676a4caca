#pragma once
// The zone the client names in its "Timezone" header, when it names one the service knows.
#include <optional>

#include "http/context.hpp"
#include "timezone/zone.hpp"

namespace nookery::api {

inline std::optional<Zone> ClientZone(const http::Context& ctx) {
  if (!ctx.hasHeader("Timezone")) return std::nullopt;
  return tz::Resolve(ctx.header("Timezone"));
}

}  // namespace nookery::api
