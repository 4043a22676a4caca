#pragma once
// The parameters of GET /api/v1/find, read from the query string and checked.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace nookery::api {

constexpr std::size_t kFindMaxCharacters = 200;
constexpr std::size_t kFindMaxWords = 10;
constexpr std::int64_t kFindMaxLimit = 100;
constexpr std::int64_t kFindDefaultLimit = 30;

struct FindQuery {
  std::string text;  // valid UTF-8, control characters as spaces
  std::int64_t limit = kFindDefaultLimit;
  std::int64_t offset = 0;
};

// The query string after '?': q (required), limit, offset. A refusal is a 400 that says what to
// change. Words are runs of letters and digits; everything else separates them.
Result<FindQuery> ReadFindQuery(std::string_view queryString);

}  // namespace nookery::api
