#pragma once
// Handlers of /api/v1/users: a new account, and a change to the caller's own.
#include "http/context.hpp"

namespace nookery {
class Revocation;
class UserRepository;
}  // namespace nookery

namespace nookery::api {

// The accounts, the password hashing, and the revocation table told of every name change.
struct UserServices {
  const Auth& auth;
  const UserRepository& users;
  Revocation& revocation;
};

http::Handler AddUserHandler(const UserServices& s);
http::Handler UpdateUserHandler(const UserServices& s);
struct LoginServices;
// PUT /api/v1/users/password: the caller's own password, given the current one; every other
// sign-in of the account ends, and the caller gets a new token.
http::Handler ChangePasswordHandler(const LoginServices& s);

}  // namespace nookery::api
