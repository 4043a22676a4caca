#pragma once
// Request and response records describe their fields once, in a static Fields(v) function:
//   template <class V> static void Fields(V& v) {
//     v("Username", "username", &LoginRequest::Username, Required);
//   }
// The JSON writer, the body readers (JSON, form, XML), the validator and the validation
// report all walk that one table.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nookery {

enum class Rule { None, Required };
inline constexpr Rule Required = Rule::Required;

// A record is any type with a Name and a Fields table.
template <class R>
concept Record = requires {
  { R::Name } -> std::convertible_to<std::string_view>;
};

// A record that holds a list of records of its own type, a tree as deep as the data, names that
// member Children (static constexpr auto Children = &R::Member). The writer walks such a record
// with a stack of its own instead of calling itself once per level.
template <class R>
concept TreeRecord = Record<R> && requires {
  R::Children;
};

}  // namespace nookery
