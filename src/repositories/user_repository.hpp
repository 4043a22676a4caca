#pragma once
// The store of accounts ("user"), with its SQL.
#include <cstdint>
#include <optional>
#include <string_view>

#include "models/user.hpp"
#include "repositories/common.hpp"

namespace nookery {

// An account as a sign-in checks it.
struct SignInAccount {
  User user;
  std::int64_t nameTakenAt = 0;  // microseconds since 1970, exactly as stored
};

// The only access to the table "user". Every statement runs on the pool and commits by itself.
class UserRepository {
 public:
  explicit UserRepository(db::Pool& pool) : db(pool) {}

  // The new account's id; a duplicate name comes back as the database's error.
  Result<std::int64_t> Add(std::string_view username, std::string_view passwordHash) const;
  // Exact, case-sensitive match; Error::noRows() when no account has that name.
  Result<User> Get(std::string_view username) const;
  // Get with the time the account took its name, for a sign-in to see whether the name, or the
  // account's password, changed hands while it checked the password.
  Result<SignInAccount> GetForSignIn(std::string_view username) const;
  // The same read once any change of that account still in progress has ended (a shared row
  // lock): what it answers holds until a change that begins after it.
  Result<SignInAccount> GetForSignInSettled(std::string_view username) const;
  // Sets updated_at and whichever of name and hash are present; an unknown id changes nothing.
  // The schema records when a row took its name (on insert and on a change of the name).
  Status Update(const models::UpdateUserRequest& req) const;
  // A new hash in place of `oldHash`, every token issued so far revoked, in one statement: false
  // when the row no longer has that hash (changed meanwhile) or that id.
  Result<bool> ChangePassword(std::int64_t id, std::string_view oldHash, std::string_view newHash) const;
  // The whole second (since 1970) when the account of that name took it or last had its
  // tokens revoked, whichever is later; nullopt when no account has the name.
  Result<std::optional<std::int64_t>> LastTokenChange(std::string_view username) const;

 private:
  db::Pool& db;
};

}  // namespace nookery
