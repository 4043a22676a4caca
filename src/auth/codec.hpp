#pragma once
// Building blocks of the token and password checks, kept apart so the tests can reach them.
// The decoders' failure texts are part of the answer to a refused token: clients match on them.
#include <boost/json/object.hpp>
#include <expected>
#include <string>
#include <string_view>

namespace nookery::authcodec {

// base64url without padding.
std::string EncodeSegment(std::string_view bytes);

// Decodes unpadded base64url; the error is "illegal base64 data at input byte N".
std::expected<std::string, std::string> DecodeSegment(std::string_view segment);

// The whole text must be one JSON value (a header). null counts as an empty object.
std::expected<boost::json::object, std::string> DecodeHeader(std::string_view text);

// Only the first JSON value counts, text after it is ignored (the claims).
std::expected<boost::json::object, std::string> DecodeClaims(std::string_view text);

// True for the 60-character "$2a$", "$2b$" or "$2y$" form with a cost of 04..31.
bool IsBcryptHash(std::string_view hash);

}  // namespace nookery::authcodec
