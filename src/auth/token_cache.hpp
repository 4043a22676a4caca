#pragma once
// Tokens that passed verification, remembered so that the next request with the same token
// skips decoding and the signature check. Only a token whose signature and claims held enters;
// its time claims are checked again on every use, against the time given there, so an expired
// token is refused as before. Revocation is not remembered here: the guard asks it every time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "auth/auth.hpp"

namespace nookery {

class TokenCache {
 public:
  explicit TokenCache(const Auth& auth, std::size_t capacity = 1024) : auth_(auth), capacity_(capacity) {}

  // Auth::Verify's answer for the token at nowSeconds, with the same failure texts.
  Result<std::shared_ptr<const VerifiedToken>> Verify(std::string_view token, std::int64_t nowSeconds);

  std::size_t size() const;

 private:
  // The presented token is compared with a stored one in constant time, so the time of a miss
  // says nothing about how much of a stored token it matched.
  struct SameBytes {
    bool operator()(std::string_view a, std::string_view b) const;
  };

  const Auth& auth_;
  const std::size_t capacity_;
  mutable std::mutex mu_;
  // Keys view the token text of their own value.
  std::unordered_map<std::string_view, std::shared_ptr<const VerifiedToken>, std::hash<std::string_view>,
                     SameBytes>
      known_;
};

}  // namespace nookery
