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

}  // namespace nookery::api
