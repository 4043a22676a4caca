#pragma once
// The "required" rule and the validation report built from a record's field table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dto/record.hpp"

namespace nookery {

struct ValidateErrorResponse {
  std::string Field, Tag, Value;
  static constexpr std::string_view Name = "ValidateErrorResponse";
  template <class V>
  static void Fields(V& v) {
    v("Field", "field", &ValidateErrorResponse::Field);
    v("Tag", "tag", &ValidateErrorResponse::Tag);
    v("Value", "value", &ValidateErrorResponse::Value);
  }
};

namespace detail {
inline bool Empty(const std::string& s) {
  return s.empty();
}
inline bool Empty(std::int64_t v) {
  return v == 0;
}
template <class T>
bool Empty(const std::optional<T>& v) {
  return !v.has_value();
}
}  // namespace detail

// A field failure as the validator reports it.
struct FieldError {
  std::string record, field, tag;
};

// Checks every rule of every field, in field order.
template <Record R>
std::vector<FieldError> Validate(const R& r) {
  std::vector<FieldError> out;
  auto visit = [&](std::string_view name, std::string_view, auto member, Rule rule = Rule::None) {
    if (rule == Rule::Required && detail::Empty(r.*member)) {
      out.push_back({std::string(R::Name), std::string(name), "required"});
    }
  };
  R::Fields(visit);
  return out;
}

inline std::vector<ValidateErrorResponse> CreateValidateErrorResponse(const std::vector<FieldError>& errors) {
  std::vector<ValidateErrorResponse> out;
  out.reserve(errors.size());
  for (const auto& e : errors) out.push_back({e.record + "." + e.field, e.tag, ""});
  return out;
}

}  // namespace nookery
