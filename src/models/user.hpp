#pragma once
// Rows of the account table and the store's requests for it.
#include <cstdint>
#include <optional>
#include <string>

#include "core/time.hpp"

namespace nookery {

// One row of "user".
struct User {
  std::int64_t ID = 0;
  std::string Username;
  std::string Password;  // the bcrypt hash
  Time CreatedAt;
  Time UpdatedAt;
};

namespace models {
// What UserRepository::Update changes; absent fields stay as they are.
struct UpdateUserRequest {
  std::int64_t ID = 0;
  std::optional<std::string> Username;
  std::optional<std::string> Password;  // a hash
};
}  // namespace models

}  // namespace nookery
