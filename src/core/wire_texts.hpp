#pragma once
// Error texts the web client matches on (web/app/src/api.ts and errors.ts) to say something a
// person understands: change one only together with the client.
#include <string_view>

namespace nookery::wire {

// 403: the token's account was renamed, removed or signed out since the token was issued.
inline constexpr std::string_view kTokenRevoked = "Token is revoked";
// 400: a move would put a place below itself.
inline constexpr std::string_view kMovedInsideItself = "a place cannot be moved inside itself";
// 400: a new password longer than bcrypt reads.
inline constexpr std::string_view kPasswordTooLong = "a password may be at most 72 bytes long";
// 500: an upload that is none of the picture formats read.
inline constexpr std::string_view kUnknownPictureFormat = "image: unknown format";

}  // namespace nookery::wire
