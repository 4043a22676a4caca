#pragma once
// The numbered migrations of an installation: db/schema.sql is version 1, then
// db/migrations/NNNN_name.sql from 2 on, with no gaps.
#include <string>
#include <vector>

#include "core/error.hpp"

namespace nookery::admin {

struct Migration {
  int version = 0;
  std::string name;  // recorded with the version; "schema" for version 1
  std::string path;
  std::string sql;
};

// The schema file and the migrations folder beside it, read and checked, in version order.
Result<std::vector<Migration>> LoadMigrations(const std::string& schemaPath);

}  // namespace nookery::admin
