#pragma once
// Reads a fuzzed body into one of the request records, the first input byte choosing which.
#include <string>
#include <string_view>

#include "dto/notification.hpp"
#include "dto/place.hpp"
#include "dto/tag.hpp"
#include "dto/thing.hpp"
#include "dto/user.hpp"
#include "fuzz.hpp"
#include "http/body.hpp"

namespace nookery::fuzz {

template <class R>
void ReadInto(std::string_view contentType, std::string_view body) {
  R record;
  auto slots = http::SlotsOf(record);
  const Status st = http::ReadBody(R::Name, contentType, body, slots);
  if (!st) {
    // Every refusal is a client error with a text to show.
    FUZZ_CHECK(st.error().status() == 400 || st.error().status() == 413);
    FUZZ_CHECK(!st.error().text().empty());
  }
}

inline void ReadAnyRecord(std::uint8_t which, std::string_view contentType, std::string_view body) {
  switch (which % 11) {
    case 0:
      return ReadInto<dto::AddThingRequest>(contentType, body);
    case 1:
      return ReadInto<dto::UpdateThingRequest>(contentType, body);
    case 2:
      return ReadInto<dto::AddPlaceRequest>(contentType, body);
    case 3:
      return ReadInto<dto::UpdatePlaceRequest>(contentType, body);
    case 4:
      return ReadInto<dto::AddTagRequest>(contentType, body);
    case 5:
      return ReadInto<dto::UpdateTagRequest>(contentType, body);
    case 6:
      return ReadInto<dto::AddThingNotificationRequest>(contentType, body);
    case 7:
      return ReadInto<dto::UpdateThingNotificationRequest>(contentType, body);
    case 8:
      return ReadInto<dto::LoginRequest>(contentType, body);
    case 9:
      return ReadInto<dto::AddUserRequest>(contentType, body);
    default:
      return ReadInto<dto::UpdateUserRequest>(contentType, body);
  }
}

// The first byte picks the record, the rest is the body.
inline void ReadAnyRecord(std::string_view contentType, const std::uint8_t* data, std::size_t size) {
  if (size > 0) ReadAnyRecord(data[0], contentType, Text(data + 1, size - 1));
}

}  // namespace nookery::fuzz
