#pragma once
// Answer records shared by every resource: the error and the empty answer.
#include <string>
#include <string_view>

namespace nookery::dto {

struct ErrorResponse {
  std::string Error;
  static constexpr std::string_view Name = "ErrorResponse";
  template <class V>
  static void Fields(V& v) {
    v("Error", "error", &ErrorResponse::Error);
  }
};

struct EmptyResponse {
  static constexpr std::string_view Name = "EmptyResponse";
  template <class V>
  static void Fields(V&) {}
};

}  // namespace nookery::dto
