#pragma once
// Account requests to store records: names and passwords trimmed, blank changes left out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/user.hpp"

namespace nookery::mappers {

// Trims Unicode white space (UTF-8) from both ends, as account names and passwords are trimmed.
std::string_view TrimWhiteSpace(std::string_view s);

// The store record for a change of the account id: a name or hash that is absent or blank after
// trimming is left out, so the column keeps its value.
models::UpdateUserRequest ConvertToUpdateUserRequestModel(std::int64_t id,
                                                          std::optional<std::string_view> username,
                                                          std::optional<std::string_view> password);

}  // namespace nookery::mappers
