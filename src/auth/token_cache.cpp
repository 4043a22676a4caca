#include "auth/token_cache.hpp"

#include <openssl/crypto.h>

namespace nookery {

bool TokenCache::SameBytes::operator()(std::string_view a, std::string_view b) const {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::size_t TokenCache::size() const {
  std::lock_guard lock(mu_);
  return known_.size();
}

Result<std::shared_ptr<const VerifiedToken>> TokenCache::Verify(std::string_view token,
                                                                std::int64_t nowSeconds) {
  std::shared_ptr<const VerifiedToken> known;
  {
    std::lock_guard lock(mu_);
    if (auto it = known_.find(token); it != known_.end()) known = it->second;
  }
  if (known) {
    // Everything but the time claims depends on the token and the key alone.
    if (auto failure = TimeClaimsFailure(known->claims, nowSeconds)) {
      return httpError(403, std::string(*failure));
    }
    return known;
  }
  auto verified = auth_.Verify(token, nowSeconds);
  if (!verified) return fail(verified.error());
  auto entry = std::make_shared<const VerifiedToken>(std::move(*verified));
  if (capacity_ == 0) return entry;
  std::lock_guard lock(mu_);
  if (known_.size() >= capacity_) {
    // Tokens whose time has passed go first; when every one still holds, all go.
    std::erase_if(
        known_, [&](const auto& kv) { return TimeClaimsFailure(kv.second->claims, nowSeconds).has_value(); });
    if (known_.size() >= capacity_) known_.clear();
  }
  known_.emplace(std::string_view(entry->raw), entry);
  return entry;
}

}  // namespace nookery
