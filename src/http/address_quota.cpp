/*
 * Keeps one running total per address under a mutex: Take adds to it and returns a Hold, whose end
 * subtracts the same amount through Release.
 */
#include "http/address_quota.hpp"

#include <utility>

namespace nookery::http {

AddressQuota::Hold::Hold(Hold&& o) noexcept
    : quota_(std::exchange(o.quota_, nullptr)), address_(std::move(o.address_)), n_(o.n_) {}

AddressQuota::Hold& AddressQuota::Hold::operator=(Hold&& o) noexcept {
  if (this != &o) {
    Reset();
    quota_ = std::exchange(o.quota_, nullptr);
    address_ = std::move(o.address_);
    n_ = o.n_;
  }
  return *this;
}

void AddressQuota::Hold::Reset() {
  if (auto* q = std::exchange(quota_, nullptr)) q->Release(address_, n_);
}

std::optional<AddressQuota::Hold> AddressQuota::Take(std::string_view address, std::int64_t n) {
  std::lock_guard lock(mu_);
  auto it = held_.find(address);
  if (it == held_.end()) {
    held_.emplace(std::string(address), n);
  } else {
    // With a cap of 10 and 6 held, 4 more fit but 5 are refused.
    if (it->second + n > cap_) return std::nullopt;
    it->second += n;
  }
  // The temporary moved into the optional dies while mu_ is still locked; its nulled quota_ keeps
  // Release from locking again.
  return Hold(this, std::string(address), n);
}

std::int64_t AddressQuota::held(std::string_view address) const {
  std::lock_guard lock(mu_);
  auto it = held_.find(address);
  return it == held_.end() ? 0 : it->second;
}

void AddressQuota::Release(const std::string& address, std::int64_t n) {
  std::lock_guard lock(mu_);
  auto it = held_.find(address);
  if (it == held_.end()) return;
  it->second -= n;
  // Once erased, the address's next Take skips the cap check.
  if (it->second <= 0) held_.erase(it);
}

}  // namespace nookery::http
