#pragma once
// Where a request body ends must be decided one way only, or a body can be read as a second
// request (smuggling) or the connection waits for bytes that never come.
#include <boost/beast/http/fields.hpp>
#include <cstddef>
#include <string_view>

#include "core/error.hpp"

namespace nookery::http {

// A Transfer-Encoding is allowed only as one field reading exactly "chunked" (the one coding
// this server decodes), and never beside a Content-Length. Failures are 400s.
Status CheckFraming(const boost::beast::http::fields& head);

// The longest chunk line, or trailer section, a chunked body may wait on.
constexpr std::size_t kChunkLineLimit = 4096;

// What a chunked body has buffered while its parser waits for the end of a chunk line or of
// the trailers: false when no more bytes can make it valid (a bare LF ends no line, and the
// line is longer than the limit). The failure is a 400.
Status CheckPendingChunkLine(std::string_view pending);

}  // namespace nookery::http
