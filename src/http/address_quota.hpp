#pragma once
// What each client address holds of a resource shared by all clients (connections, bytes of
// request bodies), so that one address cannot take all of it. An address that holds nothing is
// always granted its first hold, however large: a single body larger than the cap still gets in.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nookery::http {

class AddressQuota {
 public:
  explicit AddressQuota(std::int64_t cap) : cap_(cap > 0 ? cap : 1) {}
  AddressQuota(const AddressQuota&) = delete;
  AddressQuota& operator=(const AddressQuota&) = delete;

  // An amount held by one address, given back when it ends.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& o) noexcept;
    Hold& operator=(Hold&& o) noexcept;
    ~Hold() { Reset(); }

   private:
    friend class AddressQuota;
    Hold(AddressQuota* q, std::string address, std::int64_t n) : quota_(q), address_(std::move(address)), n_(n) {}
    void Reset();
    AddressQuota* quota_ = nullptr;
    std::string address_;
    std::int64_t n_ = 0;
  };

  // nullopt when the address already holds something and n more would take it past the cap.
  std::optional<Hold> Take(std::string_view address, std::int64_t n);
  std::int64_t held(std::string_view address) const;
  std::int64_t cap() const { return cap_; }

 private:
  void Release(const std::string& address, std::int64_t n);

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  const std::int64_t cap_;
  mutable std::mutex mu_;
  // Only addresses that hold something are listed, so the map is no larger than what is held.
  std::unordered_map<std::string, std::int64_t, Hash, std::equal_to<>> held_;
};

}  // namespace nookery::http
