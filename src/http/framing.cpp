/*
 * Refuses requests whose body end is ambiguous, in two checks: one over the header fields, one
 * over the bytes a chunked body still waits on. Both only inspect their input and fail with a 400
 * carrying Beast's error text.
 */
#include "http/framing.hpp"

#include <boost/beast/http/error.hpp>

#include "core/strings.hpp"

namespace nookery::http {

namespace bhttp = boost::beast::http;

namespace {

Error Refused(bhttp::error e) {
  return Error::http(400, bhttp::make_error_code(e).message());
}

}  // namespace

Status CheckFraming(const bhttp::fields& head) {
  int codings = 0;
  bool chunked = false, length = false;
  for (const auto& f : head) {
    if (f.name() == bhttp::field::content_length) length = true;
    if (f.name() != bhttp::field::transfer_encoding) continue;
    ++codings;
    chunked = IEquals(TrimSpace(std::string_view(f.value().data(), f.value().size())), "chunked");
  }
  if (codings == 0) return {};
  // Judged after the loop because the fields may come in any order; "gzip, chunked" fails too, as
  // the whole value must equal "chunked".
  if (codings > 1 || !chunked || length) return fail(Refused(bhttp::error::bad_transfer_encoding));
  return {};
}

Status CheckPendingChunkLine(std::string_view pending) {
  if (pending.size() > kChunkLineLimit) return fail(Refused(bhttp::error::bad_chunk));
  // The parser never keeps a lone CR it has passed, so every LF here must follow a CR.
  for (std::size_t i = 0; i < pending.size(); ++i) {
    // The i == 0 test keeps pending[i - 1] in bounds.
    if (pending[i] == '\n' && (i == 0 || pending[i - 1] != '\r'))
      return fail(Refused(bhttp::error::bad_chunk));
  }
  return {};
}

}  // namespace nookery::http
