#pragma once
// Random names from the operating system's secure generator.
#include <cstddef>
#include <string>

#include "core/error.hpp"

namespace nookery {

// n characters from a-z, A-Z, 0-9, drawn from the operating system's secure generator.
// Stored photographs are served without a token, so their names must not be guessable.
Result<std::string> GenerateRandomString(std::size_t n);

}  // namespace nookery
