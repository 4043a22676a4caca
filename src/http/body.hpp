#pragma once
// Reads a request body into a request record: JSON, urlencoded or multipart forms, XML.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "dto/record.hpp"

namespace nookery::http {

// The largest request body, as sent and again after decompression.
inline constexpr std::size_t kBodyLimit = 4 * 1024 * 1024;

// A field of a record as the readers see it: a name to match and a typed slot to fill.
struct FieldSlot {
  std::string_view name;  // declared name, e.g. "PlaceID" (forms, XML)
  std::string_view key;   // JSON key, e.g. "place_id"
  std::variant<std::string*, std::optional<std::string>*, std::int64_t*, std::optional<std::int64_t>*> slot;
};

template <Record R>
std::vector<FieldSlot> SlotsOf(R& r) {
  std::vector<FieldSlot> out;
  auto visit = [&](std::string_view name, std::string_view key, auto member, Rule = Rule::None) {
    out.push_back(FieldSlot{name, key, &(r.*member)});
  };
  R::Fields(visit);
  return out;
}

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::optional<std::string> filename;  // present for file parts
  std::string contentType;
  std::string data;
};

// Splits a multipart body; the boundary comes from the Content-Type header.
Result<std::vector<FormPart>> ParseMultipart(std::string_view contentType, std::string_view body);

// The content type as the readers compare it: lower case, "+suffix" types as their suffix
// ("application/vnd.api+json" counts as "application/json"), parameters dropped.
std::string NormalizedContentType(std::string_view contentType);

// Decompresses a body sent with Content-Encoding gzip, deflate, br or brotli, up to limit bytes.
// Beyond the limit the error is HTTP 413 "Request Entity Too Large".
Result<std::string> Decode(std::string_view contentEncoding, std::string body, std::size_t limit);

// Fills the slots from the body; the error text is the reader's.
Status ReadBody(std::string_view typeName, std::string_view contentType, std::string_view body,
                std::vector<FieldSlot>& slots);

}  // namespace nookery::http
