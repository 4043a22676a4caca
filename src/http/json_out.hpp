#pragma once
// Writes records as compact JSON in field order.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json_writer.hpp"
#include "core/tree.hpp"
#include "dto/record.hpp"
#include "timezone/display_text.hpp"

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
// Digits, "-", " " and ":" only: nothing to escape.
inline void Put(Writer& w, const tz::DisplayText& v) {
  w.plainValue(v.view());
}
template <class T>
void Put(Writer& w, const std::optional<T>& v);
template <class T>
void Put(Writer& w, const std::vector<T>& v);
template <Record R>
void Put(Writer& w, const R& r);
template <TreeRecord R>
void Put(Writer& w, const R& r);

// A field of a record: its key, then its value. Strings, times and integers go out with their
// key in one piece.
template <class T>
void PutField(Writer& w, std::string_view key, const T& v) {
  w.plainKey(key);
  Put(w, v);
}
inline void PutField(Writer& w, std::string_view key, const std::string& v) {
  w.field(key, v);
}
inline void PutField(Writer& w, std::string_view key, const tz::DisplayText& v) {
  w.plainField(key, v.view());
}
inline void PutField(Writer& w, std::string_view key, std::int64_t v) {
  w.field(key, v);
}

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
    PutField(w, key, r.*member);
  };
  R::Fields(visit);
  w.endObject();
}

namespace detail {

template <TreeRecord R, class Member>
bool IsChildren(Member member) {
  if constexpr (std::is_same_v<Member, std::remove_cv_t<decltype(R::Children)>>) {
    return member == R::Children;
  } else {
    return false;
  }
}

// Writes the fields of r from the one numbered `from` on, and stops after the key of the child
// list, which the caller writes: returns that field's number, or -1 when the record ended first.
template <TreeRecord R>
int PutFieldsFrom(Writer& w, const R& r, int from) {
  int index = 0, stop = -1;
  auto visit = [&](std::string_view, std::string_view key, auto member, Rule = Rule::None) {
    const int at = index++;
    if (at < from || stop >= 0) return;
    if (IsChildren<R>(member)) {
      w.plainKey(key);
      stop = at;
    } else {
      PutField(w, key, r.*member);
    }
  };
  R::Fields(visit);
  return stop;
}

}  // namespace detail

// The same text as the record writer above, with the levels kept on a stack of our own. Flattened:
// the field visits of every node are the hot path of a tree answer, and are inlined only so.
template <TreeRecord R>
[[gnu::flatten]] void Put(Writer& w, const R& root) {
  struct Open {
    const R* node;
    const std::vector<R>* children;
    std::size_t next;
    int resume;  // the field after the child list
  };
  std::vector<Open> stack;  // allocated on the first child list, with room for ordinary depths
  auto begin = [&](const R& r) {
    w.beginObject();
    const int at = detail::PutFieldsFrom(w, r, 0);
    if (at >= 0) {
      if (const std::vector<R>* children = tree::ChildrenOf(r.*R::Children)) {
        w.beginArray();
        if (stack.capacity() == 0) stack.reserve(16);
        stack.push_back({&r, children, 0, at + 1});
        return;
      }
      w.null();
      detail::PutFieldsFrom(w, r, at + 1);
    }
    w.endObject();
  };
  begin(root);
  while (!stack.empty()) {
    Open& top = stack.back();
    if (top.next < top.children->size()) {
      begin((*top.children)[top.next++]);
      continue;
    }
    w.endArray();
    const R& done = *top.node;
    const int resume = top.resume;
    stack.pop_back();
    detail::PutFieldsFrom(w, done, resume);
    w.endObject();
  }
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
inline std::size_t Estimate(const tz::DisplayText& v) {
  return v.view().size() + 2;
}
template <class T>
std::size_t Estimate(const std::optional<T>& v);
template <class T>
std::size_t Estimate(const std::vector<T>& v);
template <Record R>
std::size_t Estimate(const R& r);
template <TreeRecord R>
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

// The same sum as for a record, with the open levels on a stack of our own.
template <TreeRecord R>
std::size_t Estimate(const R& root) {
  struct Level {
    const std::vector<R>* list;
    std::size_t next;
  };
  std::vector<Level> open;
  std::size_t n = 0;
  // Counts one node without what lies below it; enters its child list.
  auto count = [&](const R& r) {
    n += 2;
    auto visit = [&](std::string_view, std::string_view key, auto member, Rule = Rule::None) {
      n += key.size() + 4;
      if (!detail::IsChildren<R>(member)) {
        n += Estimate(r.*member);
      } else if (const std::vector<R>* children = tree::ChildrenOf(r.*R::Children)) {
        n += 2 + children->size();
        if (open.capacity() == 0) open.reserve(16);
        open.push_back({children, 0});
      } else {
        n += 4;
      }
    };
    R::Fields(visit);
  };
  count(root);
  while (!open.empty()) {
    Level& top = open.back();
    if (top.next == top.list->size()) {
      open.pop_back();
      continue;
    }
    count((*top.list)[top.next++]);
  }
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
