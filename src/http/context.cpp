/*
 * Gives handlers a view of one request and collects headers for the reply. The constructor copies
 * the method and the path without its query, but header lookups walk the request itself, so the
 * request must outlive the Context. paramInt builds on param and turns text that is no valid
 * number into a 400.
 */
#include "http/context.hpp"

#include "core/strings.hpp"

namespace nookery::http {

void Response::set(std::string_view name, std::string value) {
  for (auto& [k, v] : headers) {
    if (IEquals(k, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

void Response::append(std::string_view name, std::string_view value) {
  for (auto& [k, v] : headers) {
    if (IEquals(k, name)) {
      // An empty stored value gets no separator: "" then "b" gives "b", while "a" then "b" gives
      // "a, b".
      if (!v.empty()) v += ", ";
      v += value;
      return;
    }
  }
  headers.emplace_back(std::string(name), std::string(value));
}

Context::Context(const Request& r, std::string p) : req(r), peer(std::move(p)), method(r.method_string()) {
  std::string_view target = r.target();
  path = std::string(target.substr(0, target.find('?')));
}

std::string_view Context::header(std::string_view name) const {
  // The last of repeated headers counts.
  std::string_view found;
  for (const auto& f : req) {
    if (IEquals(f.name_string(), name)) found = f.value();
  }
  return found;
}

bool Context::hasHeader(std::string_view name) const {
  // Tells a header sent empty from an absent one; header() returns an empty view for both.
  for (const auto& f : req) {
    if (IEquals(f.name_string(), name)) return true;
  }
  return false;
}

std::string_view Context::param(std::string_view name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return {};
}

Result<std::int64_t> Context::paramInt(std::string_view name) const {
  std::string_view text = param(name);
  std::int64_t v = 0;
  switch (ParseDecimal(text, v)) {
    case IntParse::Ok:
      return v;
    case IntParse::Range:
      return httpError(400, "strconv.Atoi: parsing \"" + std::string(text) + "\": value out of range");
    case IntParse::Syntax:
      break;
  }
  return httpError(400, "strconv.Atoi: parsing \"" + std::string(text) + "\": invalid syntax");
}

}  // namespace nookery::http
