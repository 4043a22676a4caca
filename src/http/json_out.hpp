#pragma once
// Writes records as compact JSON in field order.
#include <cstddef>
#include <cstdint>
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
    w.plainKey(key);
    Put(w, r.*member);
  };
  R::Fields(visit);
  w.endObject();
}

// The encoded size when nothing needs escaping, so that Encode allocates once: a listing
// of thousands of records would otherwise grow (and copy) its text a dozen times.
inline std::size_t Estimate(const std::string& v) {
  return v.size() + 2;
}
inline std::size_t Estimate(std::int64_t v) {
  std::size_t n = v < 0 ? 2 : 1;
  for (std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v); u >= 10;
       u /= 10) {
    ++n;
  }
  return n;
}
inline std::size_t Estimate(int v) {
  return Estimate(static_cast<std::int64_t>(v));
}
inline std::size_t Estimate(bool) {
  return 5;
}
inline std::size_t Estimate(double) {
  return 24;
}
template <class T>
std::size_t Estimate(const std::optional<T>& v);
template <class T>
std::size_t Estimate(const std::vector<T>& v);
template <Record R>
std::size_t Estimate(const R& r);

template <class T>
std::size_t Estimate(const std::optional<T>& v) {
  return v ? Estimate(*v) : 4;
}

template <class T>
std::size_t Estimate(const std::vector<T>& v) {
  std::size_t n = 2 + v.size();
  for (const auto& e : v) n += Estimate(e);
  return n;
}

template <Record R>
std::size_t Estimate(const R& r) {
  std::size_t n = 2;
  auto visit = [&](std::string_view, std::string_view key, auto member, Rule = Rule::None) {
    n += key.size() + 4 + Estimate(r.*member);
  };
  R::Fields(visit);
  return n;
}

template <class T>
std::string Encode(const T& v) {
  Writer w;
  w.out().reserve(Estimate(v));
  Put(w, v);
  return w.take();
}

}  // namespace nookery::json
