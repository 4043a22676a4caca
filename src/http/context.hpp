#pragma once
// What a handler sees of one request, and what it answers.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/auth.hpp"
#include "core/error.hpp"
#include "core/time.hpp"
#include "http/body.hpp"
#include "http/json_out.hpp"
#include "http/validate.hpp"

namespace nookery::http {

using Request = boost::beast::http::request<boost::beast::http::string_body>;

// The request-local store.
struct Locals {
  std::shared_ptr<const VerifiedToken> user;  // "user": the verified bearer token
};

struct Response {
  unsigned status = 200;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;
  // When set, sent instead of body: a cached static file goes out without being copied.
  std::shared_ptr<const std::string> sharedBody;

  void set(std::string_view name, std::string value);
  void append(std::string_view name, std::string_view value);  // joins repeated values with ", "
};

class Context {
 public:
  explicit Context(const Request& req, std::string peer = {});

  const Request& req;
  std::string peer;    // the socket's peer address; http::ClientAddress says who the client is
  std::string method;  // as sent
  std::string path;    // the target without its query, as sent
  Locals locals;
  // The zone the client named in its "Timezone" header, resolved once for the request; UTC
  // when it named none, or one that is unknown or refused. The mappers show times in it.
  Zone zone;
  std::vector<std::pair<std::string, std::string>> params;  // route parameters, as sent
  Response res;

  std::string_view header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;

  // A route parameter exactly as sent (still percent-encoded); empty when absent.
  std::string_view param(std::string_view name) const;
  // A route parameter read as a decimal integer; the failure is a 400 with the reader's text.
  Result<std::int64_t> paramInt(std::string_view name) const;

  // Parses the (decompressed) body into the record; failures are HTTP errors (400, or 413).
  template <Record R>
  Status parse(R& record) const {
    auto slots = SlotsOf(record);
    return ReadBody(R::Name, header("Content-Type"), body(), slots);
  }
  // Runs the record's rules; on failure answers 400 with the report and returns false.
  template <Record R>
  bool validate(const R& record) {
    auto errors = Validate(record);
    if (errors.empty()) return true;
    json(CreateValidateErrorResponse(errors), 400);
    return false;
  }
  template <class T>
  Status json(const T& value, unsigned status = 200) {
    res.status = status;
    res.contentType = "application/json";
    res.body = nookery::json::Encode(value);
    return {};
  }

  // The body after Content-Encoding was undone.
  const std::string& body() const { return decodedBody_ ? *decodedBody_ : req.body(); }
  void setDecodedBody(std::string b) { decodedBody_ = std::move(b); }

 private:
  std::optional<std::string> decodedBody_;
};

using Handler = std::function<Status(Context&)>;

}  // namespace nookery::http
