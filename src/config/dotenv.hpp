#pragma once
// The dotenv file format: quotes, escapes, ${VAR} references, multi-line values, export.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace nookery::dotenv {

// Looks a variable up in the process environment; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// Parses the whole file text into (key, value) pairs, one per key in the order of first appearance
// (a later line's value wins); keys as written.
// Errors carry the exact "While parsing config: ..." messages.
Result<std::vector<std::pair<std::string, std::string>>> Parse(std::string_view text,
                                                               const EnvLookup& lookup);

}  // namespace nookery::dotenv
