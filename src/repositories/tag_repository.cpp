/*
 * Runs the SQL for single tags and turns the rows into Tag values. Reads go to the pool and are
 * decoded by ScanTag, while Add, Update and Delete go through db::Run with the optional
 * transaction. Database errors are handed back to the caller unchanged. LockForDeletion must come
 * before the delete in the same transaction, since its row lock ends with that transaction.
 */
#include "repositories/tag_repository.hpp"

#include "repositories/tag_row.hpp"

namespace nookery {
namespace {

// ScanTag reads columns by position, so all three SELECTs must keep this column order.
constexpr const char* kGetAll = "SELECT id, title, style, created_at, updated_at FROM tag";
constexpr const char* kGet = "SELECT id, title, style, created_at, updated_at FROM tag WHERE id = $1";
constexpr const char* kGetByThingID =
    "SELECT t.id, t.title, t.style, t.created_at, t.updated_at FROM tag t JOIN thing_tag tt ON tt.tag_id = "
    "t.id "
    "WHERE tt.thing_id = $1";
constexpr const char* kAdd = "INSERT INTO tag (title,style) VALUES ($1,$2) RETURNING id";
constexpr const char* kUpdate = "UPDATE tag SET title = $1, style = $2, updated_at = $3 WHERE id = $4";
constexpr const char* kDelete = "DELETE FROM tag WHERE id = $1";
// FOR UPDATE (not NO KEY UPDATE): it also waits out, and holds off, the key-share lock that
// inserting an attachment takes.
constexpr const char* kLockForDeletion = "SELECT id FROM tag WHERE id = $1 FOR UPDATE";

}  // namespace

Result<std::int64_t> TagRepository::Add(const models::AddTagRequest& req, db::Tx* tx) const {
  auto rows = db::Run(db, tx, kAdd, {db::P(req.Title), db::P(req.Style)});
  if (!rows) return fail(rows.error());
  // RETURNING gives one row per inserted tag; the check keeps the read of row 0 within bounds.
  if (rows->empty()) return fail(Error::noRows());
  return rows->int64(0, 0);
}

// Deleting an id that matches no row still succeeds, as the result is checked only for errors.
Status TagRepository::Delete(std::int64_t id, db::Tx* tx) const {
  auto rows = db::Run(db, tx, kDelete, {db::P(id)});
  if (!rows) return fail(rows.error());
  return {};
}

Result<Tag> TagRepository::Get(std::int64_t id) const {
  auto rows = db.Query(kGet, {db::P(id)});
  if (!rows) return fail(rows.error());
  return ScanOne(*rows, ScanTag);
}

Result<std::vector<Tag>> TagRepository::GetAll() const {
  auto rows = db.Query(kGetAll, {});
  if (!rows) return fail(rows.error());
  return ScanAll(*rows, ScanTag);
}

Result<std::vector<Tag>> TagRepository::GetByThingID(std::int64_t thingId) const {
  auto rows = db.Query(kGetByThingID, {db::P(thingId)});
  if (!rows) return fail(rows.error());
  return ScanAll(*rows, ScanTag);
}

Status TagRepository::Update(const models::UpdateTagRequest& req, db::Tx* tx) const {
  // Values follow the placeholders' numbers, so the id comes last, as $4. An unknown id changes
  // nothing and still succeeds.
  auto rows = db::Run(db, tx, kUpdate, {db::P(req.Title), db::P(req.Style), db::P("NOW()"), db::P(req.ID)});
  if (!rows) return fail(rows.error());
  return {};
}

Status TagRepository::LockForDeletion(std::int64_t id, db::Tx& tx) const {
  auto rows = tx.Query(kLockForDeletion, {db::P(id)});
  if (!rows) return fail(rows.error());
  // With no row there is nothing to lock, so the caller learns here that the tag is gone.
  if (rows->empty()) return fail(Error::noRows());
  return {};
}

}  // namespace nookery
