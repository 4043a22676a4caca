#pragma once
// The display form of one time ("YYYY-MM-DD HH:MM:SS"), held in place: answer records keep one
// per time, and a listing holds thousands, where a std::string of 19 bytes is one allocation each.
#include <cstddef>
#include <string>
#include <string_view>

namespace nookery::tz {

class DisplayText {
 public:
  // The longest form: a year of seven characters (the sign and six digits of the farthest
  // instant a Time holds) and the fifteen of "-MM-DD HH:MM:SS".
  static constexpr std::size_t kCapacity = 22;

  DisplayText() = default;
  explicit DisplayText(std::string_view s) {
    len_ = static_cast<unsigned char>(s.size() < kCapacity ? s.size() : kCapacity);
    s.copy(buf_, len_);
  }

  std::string_view view() const { return {buf_, len_}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }
  operator std::string() const { return str(); }
  friend bool operator==(const DisplayText& a, const DisplayText& b) { return a.view() == b.view(); }
  friend bool operator==(const DisplayText& a, std::string_view b) { return a.view() == b; }

  // Where the form is written: room for kCapacity characters, then the length.
  char* data() { return buf_; }
  void setSize(std::size_t n) { len_ = static_cast<unsigned char>(n); }

 private:
  char buf_[kCapacity] = {};
  unsigned char len_ = 0;
};

}  // namespace nookery::tz
