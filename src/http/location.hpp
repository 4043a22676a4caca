#pragma once
// Moves the times of model records into the zone the client named in its "Timezone" header.
// Each model kind says which of its times move with one MoveTimes overload next to the model;
// every other kind is left as it is.
#include <vector>

#include "http/context.hpp"
#include "timezone/zone.hpp"

namespace nookery {

// Kinds without an overload of their own keep their times.
template <class T>
void MoveTimes(T&, const Zone&) {}

template <class T>
T& ApplyLocation(const http::Context& ctx, T& value) {
  if (!ctx.locals.timezone) return value;
  auto zone = tz::Resolve(*ctx.locals.timezone);
  if (!zone) return value;  // an unknown or refused name leaves the times as read
  MoveTimes(value, *zone);
  return value;
}

template <class T>
void MoveTimes(std::vector<T>& list, const Zone& zone) {
  for (auto& item : list) MoveTimes(item, zone);
}

}  // namespace nookery
