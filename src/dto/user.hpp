#pragma once
// Request and answer records of accounts and sign-in, with their field tables.
#include <optional>
#include <string>
#include <string_view>

#include "dto/record.hpp"

namespace nookery::dto {

struct LoginRequest {
  std::string Username;
  std::string Password;
  static constexpr std::string_view Name = "LoginRequest";
  template <class V>
  static void Fields(V& v) {
    v("Username", "username", &LoginRequest::Username, Required);
    v("Password", "password", &LoginRequest::Password, Required);
  }
};

struct LoginResponse {
  std::string Token;
  static constexpr std::string_view Name = "LoginResponse";
  template <class V>
  static void Fields(V& v) {
    v("Token", "token", &LoginResponse::Token);
  }
};

struct UserResponse {
  std::string Username;
  static constexpr std::string_view Name = "UserResponse";
  template <class V>
  static void Fields(V& v) {
    v("Username", "username", &UserResponse::Username);
  }
};

struct AddUserRequest {
  std::string Username;
  std::string Password;
  static constexpr std::string_view Name = "AddUserRequest";
  template <class V>
  static void Fields(V& v) {
    v("Username", "username", &AddUserRequest::Username, Required);
    v("Password", "password", &AddUserRequest::Password, Required);
  }
};

// Both fields optional: absent or null means "leave as it is".
// A change of the caller's own password that names the current one (PUT /api/v1/users/password).
struct ChangePasswordRequest {
  std::string CurrentPassword;
  std::string Password;
  static constexpr std::string_view Name = "ChangePasswordRequest";
  template <class V>
  static void Fields(V& v) {
    v("CurrentPassword", "current_password", &ChangePasswordRequest::CurrentPassword, Required);
    v("Password", "password", &ChangePasswordRequest::Password, Required);
  }
};

// Both fields optional: absent or null means "leave as it is".
struct UpdateUserRequest {
  // The optional tells a member that was not sent from one sent as an empty string: the body
  // readers leave the first unset and store "" for the second.
  std::optional<std::string> Username;
  std::optional<std::string> Password;
  static constexpr std::string_view Name = "UpdateUserRequest";
  template <class V>
  static void Fields(V& v) {
    // Neither line is marked Required, since a request that changes just one of the two is valid.
    v("Username", "username", &UpdateUserRequest::Username);
    v("Password", "password", &UpdateUserRequest::Password);
  }
};

}  // namespace nookery::dto
