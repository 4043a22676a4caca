#pragma once
// Compact JSON output: keys in the order written, "<", ">" and "&" escaped as \u003c, \u003e,
// \u0026 so the output is safe inside HTML, and invalid UTF-8 replaced by U+FFFD.
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace nookery::json {

// Appends s as a quoted JSON string.
void WriteString(std::string& out, std::string_view s);
// True when WriteString would copy s unchanged between the quotes.
bool IsPlain(std::string_view s);
// The same answer, eight bytes at a time: the question asked of every string value.
bool IsPlainFast(std::string_view s);

// A small streaming writer; the caller keeps the structure balanced.
class Writer {
 public:
  std::string& out() { return out_; }
  std::string take() { return std::move(out_); }

  void beginObject() {
    sep();
    out_ += '{';
    first_ = true;
  }
  void endObject() {
    out_ += '}';
    first_ = false;
  }
  void beginArray() {
    sep();
    out_ += '[';
    first_ = true;
  }
  void endArray() {
    out_ += ']';
    first_ = false;
  }
  void key(std::string_view k) {
    sep();
    WriteString(out_, k);
    out_ += ':';
    first_ = true;  // the value that follows takes no comma
  }
  // A key that needs no escaping, such as a record's field key (a snake_case identifier):
  // written as it is, in one step, which matters when a listing writes hundreds of thousands.
  void plainKey(std::string_view k) {
    assert(IsPlain(k));
    quoted(k, ':');
    first_ = true;
  }
  void value(std::string_view s) {
    if (IsPlainFast(s)) {
      quoted(s, 0);
      first_ = false;
      return;
    }
    sep();
    WriteString(out_, s);
  }
  // A key and its value together, in one growth of the text where the value needs no escaping.
  void field(std::string_view k, std::string_view v) {
    assert(IsPlain(k));
    if (!IsPlainFast(v)) {
      plainKey(k);
      value(v);
      return;
    }
    keyed(k, v, true);
  }
  void plainField(std::string_view k, std::string_view v) {
    assert(IsPlain(k) && IsPlain(v));
    keyed(k, v, true);
  }
  void field(std::string_view k, std::int64_t v) {
    assert(IsPlain(k));
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    keyed(k, std::string_view(buf, static_cast<std::size_t>(end - buf)), false);
  }
  // A string value that needs no escaping, such as a time in the display form.
  void plainValue(std::string_view s) {
    assert(IsPlain(s));
    quoted(s, 0);
    first_ = false;
  }
  void value(const char* s) { value(std::string_view(s)); }
  void value(const std::string& s) { value(std::string_view(s)); }
  void value(std::int64_t v) {
    sep();
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out_.append(buf, end);
  }
  void value(int v) { value(static_cast<std::int64_t>(v)); }
  void value(double v);
  void value(bool v) {
    sep();
    out_ += v ? "true" : "false";
  }
  void null() {
    sep();
    out_ += "null";
  }
  // Inserts already-encoded JSON.
  void raw(std::string_view json) {
    sep();
    out_ += json;
  }

 private:
  void sep() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  // The separator when one is due, the key in quotes, ":", then v, in quotes when asked.
  void keyed(std::string_view k, std::string_view v, bool quote) {
    const bool comma = !first_;
    const std::size_t at = out_.size(), n = (comma ? 1 : 0) + k.size() + 3 + v.size() + (quote ? 2 : 0);
    out_.resize_and_overwrite(at + n, [&](char* base, std::size_t) {
      char* p = base + at;
      if (comma) *p++ = ',';
      *p++ = '"';
      std::memcpy(p, k.data(), k.size());
      p += k.size();
      *p++ = '"';
      *p++ = ':';
      if (quote) *p++ = '"';
      std::memcpy(p, v.data(), v.size());
      p += v.size();
      if (quote) *p = '"';
      return at + n;
    });
    first_ = false;
  }
  // The separator when one is due, then s in quotes, then `after` unless it is 0: one growth
  // of the text instead of one per piece.
  void quoted(std::string_view s, char after) {
    const bool comma = !first_;
    const std::size_t at = out_.size(), n = s.size() + 2 + (comma ? 1 : 0) + (after != 0 ? 1 : 0);
    out_.resize_and_overwrite(at + n, [&](char* base, std::size_t) {
      char* p = base + at;
      if (comma) *p++ = ',';
      *p++ = '"';
      std::memcpy(p, s.data(), s.size());
      p += s.size();
      *p++ = '"';
      if (after != 0) *p = after;
      return at + n;
    });
  }
  std::string out_;
  bool first_ = true;
};

}  // namespace nookery::json
