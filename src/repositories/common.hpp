#pragma once
// What every store shares: reading rows with its one Scan.
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"

namespace nookery {

// Reads every row with scan, or returns the first failure.
template <class Scan>
auto ScanAll(const db::Rows& rows, Scan scan)
    -> Result<std::vector<typename decltype(scan(rows, 0))::value_type>> {
  using T = typename decltype(scan(rows, 0))::value_type;
  std::vector<T> out;
  out.reserve(static_cast<std::size_t>(rows.size()));
  for (int i = 0; i < rows.size(); ++i) {
    auto item = scan(rows, i);
    if (!item) return std::unexpected(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

// The first row, or the no-row error.
template <class Scan>
auto ScanOne(const db::Rows& rows, Scan scan) -> decltype(scan(rows, 0)) {
  if (rows.empty()) return fail(Error::noRows());
  return scan(rows, 0);
}

// A read sent now and collected later (db::Pending), turned into models when collected.
template <class T>
class Later {
 public:
  using Collect = Result<T> (*)(const db::Rows&);
  Later(db::Pending pending, Collect collect) : pending_(std::move(pending)), collect_(collect) {}

  Result<T> Get() {
    auto rows = pending_.Wait();
    if (!rows) return std::unexpected(rows.error());
    return collect_(*rows);
  }

 private:
  db::Pending pending_;
  Collect collect_;
};

}  // namespace nookery
