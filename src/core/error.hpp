#pragma once
// Errors travel as values: every layer returns Result<T> and one error handler renders them.
#include <expected>
#include <string>
#include <utility>

namespace nookery {

class Error {
 public:
  enum class Kind {
    Http,      // status + message chosen by a handler (an empty message renders as {})
    NoRows,    // a single-row read found nothing
    Database,  // a database failure, with its SQLSTATE
    Refused,   // the request is the client's mistake (answered 400 with its text)
    TooLarge,  // the request is beyond a configured budget (answered 413 with its text)
    Other,     // anything else; answered as 500 with its text
  };

  static Error http(int status, std::string message = {}) {
    return Error(Kind::Http, status, std::move(message), {});
  }
  static Error noRows() { return Error(Kind::NoRows, 500, "sql: no rows in result set", {}); }
  static Error database(std::string sqlstate, std::string message) {
    return Error(Kind::Database, 500, std::move(message), std::move(sqlstate));
  }
  static Error refused(std::string message = {}) { return Error(Kind::Refused, 400, std::move(message), {}); }
  static Error tooLarge(std::string message) { return Error(Kind::TooLarge, 413, std::move(message), {}); }
  static Error other(std::string message) { return Error(Kind::Other, 500, std::move(message), {}); }

  Kind kind() const { return kind_; }
  bool isHttp() const { return kind_ == Kind::Http; }
  bool isNoRows() const { return kind_ == Kind::NoRows; }
  // HTTP status the error handler answers with: an HTTP error carries its own, a refusal is
  // 400, a request too large 413, everything else 500.
  int status() const { return status_; }
  const std::string& text() const { return message_; }
  const std::string& sqlstate() const { return sqlstate_; }

 private:
  Error(Kind kind, int status, std::string message, std::string sqlstate)
      : kind_(kind), status_(status), message_(std::move(message)), sqlstate_(std::move(sqlstate)) {}

  Kind kind_;
  int status_;
  std::string message_;
  std::string sqlstate_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}
inline std::unexpected<Error> httpError(int status, std::string message = {}) {
  return std::unexpected<Error>(Error::http(status, std::move(message)));
}
// Turns any error into an HTTP error of the given status with the error's text: a reader's
// refusal as 400, say. A failure passed on as it is goes with fail(e), answered with its own
// status (500 for all but the HTTP errors, refusals and the too large).
inline std::unexpected<Error> asHttp(int status, const Error& e) {
  return std::unexpected<Error>(Error::http(status, e.text()));
}

}  // namespace nookery
