#include "repositories/find_repository.hpp"

#include <string_view>

#include "repositories/tag_row.hpp"

namespace nookery {
namespace {

// The query's words, folded as the stored texts are (nookery_fold, migration 5), each as a text
// search query: the start of a word, or the whole word when the query is one word of one or two
// letters ("AA" must not find "Aardvark"). Folding leaves only letters, digits and single spaces,
// so a word cannot carry text search syntax, and %, _ and \ are separators like any punctuation.
// Word k is bit k - 1 of a mask; a hit's masks say which words it has where. The handler admits
// at most ten words by its own count; the database's count is capped the same way.
#define NOOKERY_FIND_WORDS                                                                              \
  "q AS (SELECT nookery_fold($1) AS folded, nookery_squash($1) AS squashed), "                          \
  "w AS (SELECT u.word, u.k FROM q, unnest(string_to_array(nullif(q.folded, ''), ' ')) WITH "           \
  "ORDINALITY AS u(word, k) WHERE u.k <= 10), "                                                         \
  "n AS (SELECT count(*) AS n, (1 << count(*)::int) - 1 AS every FROM w), "                             \
  "wq AS (SELECT w.k, 1 << (w.k - 1)::int AS bit, (CASE WHEN n.n = 1 AND length(w.word) < 3 "           \
  "THEN quote_literal(w.word) ELSE quote_literal(w.word) || ':*' END)::tsquery AS tq FROM w, n), "      \
  /* Each word's places and everything below them; UNION ends the walk on a cycle. src 1: the */       \
  /* place's own title, 2: a place above it. */                                                         \
  "down (k, id, src) AS (SELECT wq.k, p.id, 1 FROM wq JOIN place p ON p.title_words @@ wq.tq "          \
  "UNION SELECT d.k, c.id, 2 FROM down d JOIN place c ON c.parent_id = d.id) "

// Rank: 0 the title is the query (letters and digits alike), 1 it starts with the query, 2 every
// word is in the title, 3 every word is in the title, tags or path, 4 some only in the
// description. Ties: newest change first, then the id, so pages never overlap. A word's places
// reach the placements as one array, so that they are probed by place rather than joined whole.
constexpr const char* kThings =
    "WITH RECURSIVE " NOOKERY_FIND_WORDS
    ", matches (thing_id, bit, src) AS ("
    "SELECT t.id, wq.bit, 1 FROM wq JOIN thing t ON t.title_words @@ wq.tq "
    "UNION ALL SELECT t.id, wq.bit, 3 FROM wq JOIN thing t ON t.description_words @@ wq.tq "
    "UNION ALL SELECT tt.thing_id, wq.bit, 2 FROM wq JOIN tag g ON g.title_words @@ wq.tq "
    "JOIN thing_tag tt ON tt.tag_id = g.id "
    "UNION ALL SELECT pt.thing_id, wq.bit, 2 FROM wq JOIN place_thing pt ON pt.place_id = ANY "
    "(ARRAY(SELECT d.id FROM down d WHERE d.k = wq.k)) "
    "UNION ALL SELECT t.id, n.every, 1 FROM q, n, thing t WHERE length(q.squashed) >= 3 "
    "AND t.title_squashed LIKE '%' || q.squashed || '%'), "
    "hits AS (SELECT m.thing_id, bit_or(m.bit) FILTER (WHERE m.src = 1) AS in_title, "
    "bit_or(m.bit) FILTER (WHERE m.src <= 2) AS near FROM matches m GROUP BY m.thing_id "
    "HAVING bit_or(m.bit) = (SELECT every FROM n)), "
    "ranked AS (SELECT t.id, t.title, t.description, t.created_at, t.updated_at, "
    "CASE WHEN t.title_squashed = q.squashed THEN 0 WHEN t.title_squashed LIKE q.squashed || '%' THEN 1 "
    "WHEN h.in_title = n.every THEN 2 WHEN h.near = n.every THEN 3 ELSE 4 END AS rank "
    "FROM hits h JOIN thing t ON t.id = h.thing_id, q, n) "
    "SELECT total.n, page.* FROM (SELECT count(*) AS n FROM ranked) total LEFT JOIN LATERAL ("
    "SELECT r.id, r.title, r.description, r.created_at, r.updated_at, pt.place_id "
    "FROM ranked r JOIN place_thing pt ON pt.thing_id = r.id "
    "ORDER BY r.rank, r.updated_at DESC, r.id DESC LIMIT $2 OFFSET $3) page ON true";

// Rank as for things: 0 equal, 1 starts with, 2 every word in the title, 3 some in the path.
constexpr const char* kPlaces =
    "WITH RECURSIVE " NOOKERY_FIND_WORDS
    ", matches (id, bit, src) AS (SELECT d.id, wq.bit, d.src FROM down d JOIN wq ON wq.k = d.k "
    "UNION ALL SELECT p.id, n.every, 1 FROM q, n, place p WHERE length(q.squashed) >= 3 "
    "AND p.title_squashed LIKE '%' || q.squashed || '%'), "
    "hits AS (SELECT m.id, bit_or(m.bit) FILTER (WHERE m.src = 1) AS in_title FROM matches m GROUP BY m.id "
    "HAVING bit_or(m.bit) = (SELECT every FROM n)), "
    "ranked AS (SELECT p.id, p.parent_id, p.title, p.created_at, p.updated_at, "
    "CASE WHEN p.title_squashed = q.squashed THEN 0 WHEN p.title_squashed LIKE q.squashed || '%' THEN 1 "
    "WHEN h.in_title = n.every THEN 2 ELSE 3 END AS rank FROM hits h JOIN place p ON p.id = h.id, q, n) "
    "SELECT total.n, page.* FROM (SELECT count(*) AS n FROM ranked) total LEFT JOIN LATERAL ("
    "SELECT r.id, r.parent_id, r.title, r.created_at, r.updated_at FROM ranked r "
    "ORDER BY r.rank, r.updated_at DESC, r.id DESC LIMIT $2 OFFSET $3) page ON true";

// The typo fallback compares the whole folded query with the folded titles by trigrams (the
// best matching stretch of the title counts). The threshold is lower than pg_trgm's default
// (0.6), which misses a swapped pair of letters in a short word ("отвретка", 0.38).
constexpr std::string_view kBeginLike =
    "BEGIN READ ONLY; SET LOCAL pg_trgm.word_similarity_threshold = 0.3";
constexpr const char* kThingsLike =
    "WITH q AS (SELECT nookery_fold($1) AS folded), "
    "ranked AS (SELECT t.id, word_similarity(q.folded, t.title_folded) AS alike FROM q, thing t "
    "WHERE q.folded <% t.title_folded) "
    "SELECT total.n, page.* FROM (SELECT count(*) AS n FROM ranked) total LEFT JOIN LATERAL ("
    "SELECT t.id, t.title, t.description, t.created_at, t.updated_at, pt.place_id "
    "FROM ranked r JOIN thing t ON t.id = r.id JOIN place_thing pt ON pt.thing_id = t.id "
    "ORDER BY r.alike DESC, t.updated_at DESC, t.id DESC LIMIT $2 OFFSET $3) page ON true";
constexpr const char* kPlacesLike =
    "WITH q AS (SELECT nookery_fold($1) AS folded), "
    "ranked AS (SELECT p.id, word_similarity(q.folded, p.title_folded) AS alike FROM q, place p "
    "WHERE q.folded <% p.title_folded) "
    "SELECT total.n, page.* FROM (SELECT count(*) AS n FROM ranked) total LEFT JOIN LATERAL ("
    "SELECT p.id, p.parent_id, p.title, p.created_at, p.updated_at FROM ranked r JOIN place p ON p.id = r.id "
    "ORDER BY r.alike DESC, p.updated_at DESC, p.id DESC LIMIT $2 OFFSET $3) page ON true";
#undef NOOKERY_FIND_WORDS

constexpr const char* kTagsOf =
    "SELECT g.id, g.title, g.style, g.created_at, g.updated_at, tt.thing_id FROM thing_tag tt "
    "JOIN tag g ON g.id = tt.tag_id WHERE tt.thing_id = ANY ($1::bigint[])";
// UNION ends the walk on a cycle written outside the service.
constexpr const char* kWithAncestors =
    "WITH RECURSIVE up (id, parent_id, title) AS (SELECT id, parent_id, title FROM place "
    "WHERE id = ANY ($1::bigint[]) UNION SELECT p.id, p.parent_id, p.title FROM place p "
    "JOIN up ON p.id = up.parent_id) SELECT id, parent_id, title FROM up";

std::string IdArray(const std::vector<std::int64_t>& ids) {
  std::string out = "{";
  for (auto id : ids) {
    if (out.size() > 1) out += ',';
    out += std::to_string(id);
  }
  out += '}';
  return out;
}

// Columns after the total: id, title, description, created_at, updated_at, place_id.
Result<Thing> ScanThing(const db::Rows& rows, int i) {
  auto id = rows.int64(i, 1);
  auto created = rows.time(i, 4);
  auto updated = rows.time(i, 5);
  auto place = rows.int64(i, 6);
  if (!id) return fail(id.error());
  if (!created) return fail(created.error());
  if (!updated) return fail(updated.error());
  if (!place) return fail(place.error());
  return Thing{.ID = *id,
               .PlaceID = *place,
               .Title = std::string(rows.text(i, 2)),
               .Description = std::string(rows.text(i, 3)),
               .CreatedAt = *created,
               .UpdatedAt = *updated};
}

// Columns after the total: id, parent_id, title, created_at, updated_at.
Result<Place> ScanPlace(const db::Rows& rows, int i) {
  auto id = rows.int64(i, 1);
  auto parent = rows.optInt64(i, 2);
  auto created = rows.time(i, 4);
  auto updated = rows.time(i, 5);
  if (!id) return fail(id.error());
  if (!parent) return fail(parent.error());
  if (!created) return fail(created.error());
  if (!updated) return fail(updated.error());
  return Place{.ID = *id,
               .Title = std::string(rows.text(i, 3)),
               .ParentID = *parent,
               .CreatedAt = *created,
               .UpdatedAt = *updated};
}

// The first column is the total on every row; a page past the end is one row of it alone.
template <class Scan>
auto ReadPage(const db::Rows& rows, Scan scan) -> Result<Found<typename decltype(scan(rows, 0))::value_type>> {
  Found<typename decltype(scan(rows, 0))::value_type> out;
  if (rows.empty()) return out;
  auto total = rows.int64(0, 0);
  if (!total) return fail(total.error());
  out.total = *total;
  for (int i = 0; i < rows.size(); ++i) {
    if (rows.isNull(i, 1)) continue;
    auto hit = scan(rows, i);
    if (!hit) return fail(hit.error());
    out.hits.push_back(std::move(*hit));
  }
  return out;
}

std::vector<db::Param> Params(const std::string& query, FindPage page) {
  return {db::P(query), db::P(page.limit), db::P(page.offset)};
}

}  // namespace

Result<Found<Thing>> FindRepository::Things(const std::string& query, FindPage page) const {
  auto rows = db.Query(kThings, Params(query, page));
  if (!rows) return fail(rows.error());
  return ReadPage(*rows, ScanThing);
}

Result<Found<Place>> FindRepository::Places(const std::string& query, FindPage page) const {
  auto rows = db.Query(kPlaces, Params(query, page));
  if (!rows) return fail(rows.error());
  return ReadPage(*rows, ScanPlace);
}

Result<Found<Thing>> FindRepository::ThingsLike(const std::string& query, FindPage page) const {
  auto tx = db.Begin(kBeginLike);
  if (!tx) return fail(tx.error());
  auto rows = tx->Query(kThingsLike, Params(query, page));
  if (!rows) return fail(rows.error());
  if (auto st = tx->Commit(); !st) return fail(st.error());
  return ReadPage(*rows, ScanThing);
}

Result<Found<Place>> FindRepository::PlacesLike(const std::string& query, FindPage page) const {
  auto tx = db.Begin(kBeginLike);
  if (!tx) return fail(tx.error());
  auto rows = tx->Query(kPlacesLike, Params(query, page));
  if (!rows) return fail(rows.error());
  if (auto st = tx->Commit(); !st) return fail(st.error());
  return ReadPage(*rows, ScanPlace);
}

Result<std::vector<ThingTag>> FindRepository::TagsOf(const std::vector<std::int64_t>& thingIds) const {
  if (thingIds.empty()) return std::vector<ThingTag>{};
  auto rows = db.Query(kTagsOf, {db::P(IdArray(thingIds))});
  if (!rows) return fail(rows.error());
  return ScanAll(*rows, [](const db::Rows& r, int i) -> Result<ThingTag> {
    auto tag = ScanTag(r, i);
    auto thing = r.int64(i, 5);
    if (!tag) return fail(tag.error());
    if (!thing) return fail(thing.error());
    return ThingTag{.tag = std::move(*tag), .ThingID = *thing};
  });
}

Result<std::vector<PathPlace>> FindRepository::WithAncestors(const std::vector<std::int64_t>& placeIds) const {
  if (placeIds.empty()) return std::vector<PathPlace>{};
  auto rows = db.Query(kWithAncestors, {db::P(IdArray(placeIds))});
  if (!rows) return fail(rows.error());
  return ScanAll(*rows, [](const db::Rows& r, int i) -> Result<PathPlace> {
    auto id = r.int64(i, 0);
    auto parent = r.optInt64(i, 1);
    if (!id) return fail(id.error());
    if (!parent) return fail(parent.error());
    return PathPlace{.ID = *id, .ParentID = *parent, .Title = std::string(r.text(i, 2))};
  });
}

}  // namespace nookery
