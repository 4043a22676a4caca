#pragma once
// Writes records as compact JSON in field order.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json_writer.hpp"
#include "http/record.hpp"

namespace nookery::json {

inline void Put(Writer& w, const std::string& v) {
  w.value(v);
}
inline void Put(Writer& w, std::int64_t v) {
  w.value(v);
}
inline void Put(Writer& w, int v) {
  w.value(v);
}
inline void Put(Writer& w, bool v) {
  w.value(v);
}
inline void Put(Writer& w, double v) {
  w.value(v);
}
template <class T>
void Put(Writer& w, const std::optional<T>& v);
template <class T>
void Put(Writer& w, const std::vector<T>& v);
template <Record R>
void Put(Writer& w, const R& r);

template <class T>
void Put(Writer& w, const std::optional<T>& v) {
  if (v) {
    Put(w, *v);
  } else {
    w.null();
  }
}

template <class T>
void Put(Writer& w, const std::vector<T>& v) {
  w.beginArray();
  for (const auto& e : v) Put(w, e);
  w.endArray();
}

template <Record R>
void Put(Writer& w, const R& r) {
  w.beginObject();
  auto visit = [&](std::string_view, std::string_view key, auto member, Rule = Rule::None) {
    w.key(key);
    Put(w, r.*member);
  };
  R::Fields(visit);
  w.endObject();
}

template <class T>
std::string Encode(const T& v) {
  Writer w;
  Put(w, v);
  return w.take();
}

}  // namespace nookery::json
