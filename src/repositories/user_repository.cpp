/*
 * Runs the SQL for accounts in the table "user" and turns its rows into User and SignInAccount
 * values. Each method sends one statement to the pool with its values bound as numbered parameters
 * and hands a query error on to the caller. Columns are read by position, so a SELECT list and the
 * scan function that reads it have to change together.
 */
#include "repositories/user_repository.hpp"

namespace nookery {
namespace {

// Scan reads these columns by index, 0 to 4. The table name stays in quotes because user is a
// reserved word in PostgreSQL.
constexpr const char* kGet =
    "SELECT id, username, password, created_at, updated_at FROM \"user\" WHERE username = $1";
// The first five columns match kGet so that Scan can read them; the sixth is name_taken_at as
// whole microseconds, so 1.5 seconds after 1970 comes back as 1500000.
constexpr const char* kGetForSignIn =
    "SELECT id, username, password, created_at, updated_at, (extract(epoch FROM name_taken_at) * 1000000)::bigint "
    "FROM \"user\" WHERE username = $1";
// FOR SHARE waits for a rename or a password change of the row that is not yet committed, and
// then reads the row as that change left it (or finds none when the name went away).
constexpr const char* kGetForSignInSettled =
    "SELECT id, username, password, created_at, updated_at, (extract(epoch FROM name_taken_at) * 1000000)::bigint "
    "FROM \"user\" WHERE username = $1 FOR SHARE";
constexpr const char* kAdd = "INSERT INTO \"user\" (username,password) VALUES ($1,$2) RETURNING id";
constexpr const char* kUpdateBoth =
    "UPDATE \"user\" SET updated_at = $1, username = $2, password = $3 WHERE id = $4";
constexpr const char* kUpdateName = "UPDATE \"user\" SET updated_at = $1, username = $2 WHERE id = $3";
constexpr const char* kUpdatePassword = "UPDATE \"user\" SET updated_at = $1, password = $2 WHERE id = $3";
constexpr const char* kUpdateNeither = "UPDATE \"user\" SET updated_at = $1 WHERE id = $2";
// The old hash in the WHERE clause makes this a compare-and-swap: of two changes that start from
// the same hash, only the first finds the row. RETURNING yields a row exactly when the update took
// place.
constexpr const char* kChangePassword =
    "UPDATE \"user\" SET updated_at = now(), password = $1, tokens_revoked_at = now() "
    "WHERE id = $2 AND password = $3 RETURNING id";
// greatest() passes over a null: tokens never revoked.
constexpr const char* kLastTokenChange =
    "SELECT floor(extract(epoch FROM greatest(name_taken_at, tokens_revoked_at)))::bigint FROM \"user\" "
    "WHERE username = $1";

Result<User> Scan(const db::Rows& rows, int i) {
  User u;
  auto id = rows.int64(i, 0);
  auto created = rows.time(i, 3);
  auto updated = rows.time(i, 4);
  if (!id) return fail(id.error());
  if (!created) return fail(created.error());
  if (!updated) return fail(updated.error());
  u.ID = *id;
  u.Username = std::string(rows.text(i, 1));
  u.Password = std::string(rows.text(i, 2));
  u.CreatedAt = *created;
  u.UpdatedAt = *updated;
  return u;
}

Result<SignInAccount> ScanSignIn(const db::Rows& rows, int i) {
  auto user = Scan(rows, i);
  if (!user) return fail(user.error());
  // Column 5 exists only in the two sign-in statements, so this function can't read the rows of
  // kGet.
  auto taken = rows.int64(i, 5);
  if (!taken) return fail(taken.error());
  return SignInAccount{std::move(*user), *taken};
}

Result<SignInAccount> GetSignIn(db::Pool& db, const char* sql, std::string_view username) {
  auto rows = db.Query(sql, {db::P(username)});
  if (!rows) return fail(rows.error());
  return ScanOne(*rows, ScanSignIn);
}

}  // namespace

Result<std::int64_t> UserRepository::Add(std::string_view username, std::string_view passwordHash) const {
  auto rows = db.Query(kAdd, {db::P(username), db::P(passwordHash)});
  if (!rows) return fail(rows.error());
  if (rows->empty()) return fail(Error::noRows());
  return rows->int64(0, 0);
}

Result<User> UserRepository::Get(std::string_view username) const {
  auto rows = db.Query(kGet, {db::P(username)});
  if (!rows) return fail(rows.error());
  return ScanOne(*rows, Scan);
}

Result<SignInAccount> UserRepository::GetForSignIn(std::string_view username) const {
  return GetSignIn(db, kGetForSignIn, username);
}

Result<SignInAccount> UserRepository::GetForSignInSettled(std::string_view username) const {
  return GetSignIn(db, kGetForSignInSettled, username);
}

Status UserRepository::Update(const models::UpdateUserRequest& req) const {
  // SET lists updated_at, then the name, then the hash; the id is always the last parameter.
  const char* sql = kUpdateNeither;
  std::vector<db::Param> params{db::P("NOW()")};
  if (req.Username) params.push_back(db::P(*req.Username));
  if (req.Password) params.push_back(db::P(*req.Password));
  // The case with both values has to come first: testing the name alone would pick a
  // three-parameter statement for four values. With only a name the list is time, name, id,
  // matching $1 to $3 of kUpdateName.
  if (req.Username && req.Password) {
    sql = kUpdateBoth;
  } else if (req.Username) {
    sql = kUpdateName;
  } else if (req.Password) {
    sql = kUpdatePassword;
  }
  params.push_back(db::P(req.ID));
  auto rows = db.Query(sql, params);
  if (!rows) return fail(rows.error());
  return {};
}

Result<bool> UserRepository::ChangePassword(std::int64_t id, std::string_view oldHash,
                                            std::string_view newHash) const {
  // The order follows the statement's numbering, not this method's arguments: new hash, id, old
  // hash.
  auto rows = db.Query(kChangePassword, {db::P(newHash), db::P(id), db::P(oldHash)});
  if (!rows) return fail(rows.error());
  return !rows->empty();
}

Result<std::optional<std::int64_t>> UserRepository::LastTokenChange(std::string_view username) const {
  auto rows = db.Query(kLastTokenChange, {db::P(username)});
  if (!rows) return fail(rows.error());
  // An unknown name is an answer here, not an error, unlike in Get.
  if (rows->empty()) return std::optional<std::int64_t>{};
  auto second = rows->int64(0, 0);
  if (!second) return fail(second.error());
  // The statement rounds down, so a change at 100.9 seconds is reported as 100.
  return std::optional<std::int64_t>{*second};
}

}  // namespace nookery
