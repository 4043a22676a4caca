#include "mail/smtp_client.hpp"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <type_traits>

#include "core/base64.hpp"

namespace nookery::smtp {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// A reply line longer than this is not an SMTP server talking.
constexpr std::size_t kMaxReplyLine = 1 << 20;

Error err(std::string text) {
  return Error::other(std::move(text));
}

bool hasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

struct Reply {
  int code = 0;
  std::string text;  // the lines of a multi-line reply joined with "\n"
};

Error replyError(const Reply& r) {
  std::string code = std::to_string(r.code);
  if (code.size() < 3) code.insert(0, 3 - code.size(), '0');
  return err(code + " " + r.text);
}

// The expected reply code, by its number of digits: 0 any, 2 any 2xx, 25 any 25x, 250 exactly.
bool codeMatches(int code, int expect) {
  if (expect >= 1 && expect < 10) return code / 100 == expect;
  if (expect >= 10 && expect < 100) return code / 10 == expect;
  if (expect >= 100 && expect < 1000) return code == expect;
  return true;
}

struct CodeLine {
  int code = 0;
  bool continued = false;
  std::string text;
};

// RFC 5321 makes the text after the code optional, so a bare "250" is a whole reply.
Result<CodeLine> parseCodeLine(std::string_view line) {
  if (line.size() < 3 || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
    return fail(err("short response: " + std::string(line)));
  CodeLine c;
  for (int i = 0; i < 3; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(line[i])))
      return fail(err("invalid response code: " + std::string(line)));
    c.code = c.code * 10 + (line[i] - '0');
  }
  c.continued = line.size() > 3 && line[3] == '-';
  if (line.size() > 4) c.text = line.substr(4);
  return c;
}

class Client {
 public:
  Client(std::string host, std::string port, const Limits& limits)
      : host_(std::move(host)),
        port_(std::move(port)),
        timeout_(limits.timeout),
        // Runs on the thread that asks for the stop; the close itself happens here, on the
        // conversation's own thread, between two steps of the context.
        onAbort_(limits.abort, [this] { asio::post(io_, [this] { giveUp(); }); }) {}

  Status run(const mailerAuth& auth, std::string_view from, std::string_view to, std::string_view msg) {
    if (aborted_) return fail(abortedError());
    if (auto s = dial(); !s) return s;
    if (auto r = readResponse(220); !r) return fail(r.error());
    if (auto s = hello(); !s) return s;
    if (hasExt("STARTTLS")) {
      if (auto s = startTLS(); !s) return s;
    }
    // After a HELO greeting there is no extension list and no authentication.
    if (ext_) {
      if (!hasExt("AUTH")) return fail(err("smtp: server doesn't support AUTH"));
      if (auto s = authenticate(auth); !s) return s;
    }
    if (auto s = mail(from); !s) return s;
    if (auto r = cmd(25, "RCPT TO:<" + std::string(to) + ">"); !r) return fail(r.error());
    if (auto s = data(msg); !s) return s;
    // The server ends the session after QUIT, so the socket is simply closed (no TLS
    // close_notify round trip that a silent peer could stall).
    return quit();
  }

 private:
  template <class F>
  decltype(auto) onStream(F&& f) {
    if (tls_) return f(*tls_);
    return f(socket_);
  }

  Error ioError(std::string_view op, const error_code& ec) {
    broken_ = true;
    if (aborted_) return abortedError();
    if (ec == asio::error::timed_out) {
      return err(std::string(op) + " " + host_ + ":" + port_ + ": no progress within " +
                 std::to_string(timeout_.count()) + " ms");
    }
    return err(std::string(op) + " " + host_ + ":" + port_ + ": " + ec.message());
  }

  Error abortedError() const { return err("smtp: given up at shutdown"); }

  // Closing the socket ends whatever operation is waiting on it.
  void closeSocket() {
    error_code ignored;
    if (tls_)
      tls_->next_layer().close(ignored);
    else
      socket_.close(ignored);
  }

  void giveUp() {
    aborted_ = true;
    closeSocket();
  }

  // Starts one asynchronous operation through start(handler) and runs the context until it
  // completes or the time limit passes; then the socket is closed, the operation completes as
  // aborted and the result is timed_out. *bytes gets the count of a read or write.
  template <class Start>
  error_code step(Start&& start, std::size_t* bytes = nullptr,
                  std::optional<std::chrono::steady_clock::time_point> limit = std::nullopt) {
    bool done = false;
    error_code result;
    start([&](const error_code& ec, auto... rest) {
      result = ec;
      done = true;
      if constexpr (sizeof...(rest) == 1 && (std::is_integral_v<decltype(rest)> && ...)) {
        if (bytes != nullptr) *bytes = (static_cast<std::size_t>(rest), ...);
      }
    });
    io_.restart();
    const auto until = limit ? *limit : std::chrono::steady_clock::now() + timeout_;
    while (!done) {
      if (io_.run_one_until(until) == 0 && !done) {
        closeSocket();
        io_.restart();
        while (!done && io_.run_one() > 0) {
        }
        return asio::error::timed_out;
      }
    }
    return result;
  }

  Status dial() {
    error_code ec;
    tcp::resolver resolver(io_);
    // No AI_ADDRCONFIG: a host with only loopback configured must still resolve loopback names.
    auto endpoints = resolver.resolve(host_, port_, static_cast<tcp::resolver::flags>(0), ec);
    if (ec) return fail(err("dial tcp: lookup " + host_ + ": " + ec.message()));
    // One limit for the whole attempt, over every address the name has.
    ec = step([&](auto handler) {
      asio::async_connect(socket_, endpoints,
                          [handler](const error_code& e, const tcp::endpoint&) mutable { handler(e); });
    });
    if (aborted_) return fail(abortedError());
    if (ec == asio::error::timed_out) return fail(ioError("dial tcp", ec));
    if (ec) return fail(err("dial tcp " + host_ + ":" + port_ + ": " + ec.message()));
    return {};
  }

  // One line of a reply; until is the limit for the whole reply.
  Result<std::string> readLine(std::chrono::steady_clock::time_point until) {
    std::size_t n = 0;
    error_code ec = step(
        [&](auto handler) {
          onStream([&](auto& s) {
            asio::async_read_until(s, asio::dynamic_buffer(buf_, kMaxReplyLine), '\n', std::move(handler));
          });
        },
        &n, until);
    if (ec == asio::error::not_found) return fail(err("smtp: reply line too long"));
    if (ec) return fail(ioError("read", ec));
    std::string line = buf_.substr(0, n - 1);
    buf_.erase(0, n);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  Status writeAll(std::string_view bytes) {
    error_code ec = step([&](auto handler) {
      onStream([&](auto& s) {
        asio::async_write(s, asio::buffer(bytes.data(), bytes.size()), std::move(handler));
      });
    });
    if (ec) return fail(ioError("write", ec));
    return {};
  }

  // Reads a whole (possibly multi-line) reply; a code other than expect is an error
  // carrying the server's code and text.
  Result<Reply> readResponse(int expect) {
    // One limit for the whole reply, however many lines it has.
    const auto until = std::chrono::steady_clock::now() + timeout_;
    auto line = readLine(until);
    if (!line) return fail(line.error());
    auto first = parseCodeLine(*line);
    if (!first) return fail(first.error());
    Reply r{first->code, first->text};
    bool continued = first->continued;
    while (continued) {
      auto next = readLine(until);
      if (!next) return fail(next.error());
      auto c = parseCodeLine(*next);
      // A malformed or foreign line inside a reply is kept as text, never a failure.
      if (!c || c->code != r.code) {
        r.text += "\n" + *next;
        continue;
      }
      r.text += "\n" + c->text;
      continued = c->continued;
    }
    if (!codeMatches(r.code, expect)) return fail(replyError(r));
    return r;
  }

  Result<Reply> cmd(int expect, std::string line) {
    line += "\r\n";
    if (auto s = writeAll(line); !s) return fail(s.error());
    return readResponse(expect);
  }

  Status ehlo() {
    auto r = cmd(250, "EHLO localhost");
    if (!r) return fail(r.error());
    std::map<std::string, std::string> ext;
    std::string_view rest = r->text;
    bool first = true;
    while (!rest.empty() || first) {
      std::size_t nl = rest.find('\n');
      std::string_view item = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      // The first line is the server's name, not an extension.
      if (!first) {
        std::size_t sp = item.find(' ');
        std::string key(item.substr(0, sp));
        for (char& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        ext[key] = sp == std::string_view::npos ? std::string() : std::string(item.substr(sp + 1));
      }
      first = false;
    }
    ext_ = std::move(ext);
    return {};
  }

  Status hello() {
    auto e = ehlo();
    if (e) return {};
    // Only a refusal is answered with HELO; a connection that failed or ran out of time is over.
    if (broken_) return e;
    ext_.reset();
    if (auto r = cmd(250, "HELO localhost"); !r) return fail(r.error());
    return {};
  }

  bool hasExt(const std::string& name) const { return ext_ && ext_->contains(name); }

  Status startTLS() {
    if (auto r = cmd(220, "STARTTLS"); !r) return fail(r.error());
    error_code ec;
    ctx_.emplace(ssl::context::tls_client);
    ctx_->set_default_verify_paths(ec);
    if (ec) return fail(err("tls: loading the system CA store: " + ec.message()));
    ctx_->set_verify_mode(ssl::verify_peer, ec);
    if (ec) return fail(err("tls: " + ec.message()));
    tls_.emplace(std::move(socket_), *ctx_);
    SSL* s = tls_->native_handle();
    error_code notIp;
    asio::ip::make_address(host_, notIp);
    if (!notIp) {
      if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s), host_.c_str()) != 1)
        return fail(err("tls: cannot verify against " + host_));
    } else {
      // SNI carries only names, never addresses.
      if (SSL_set_tlsext_host_name(s, host_.c_str()) != 1 || SSL_set1_host(s, host_.c_str()) != 1)
        return fail(err("tls: cannot verify against " + host_));
    }
    // Anything the server sent before the handshake could have been injected in the clear.
    buf_.clear();
    ec = step([&](auto handler) { tls_->async_handshake(ssl::stream_base::client, std::move(handler)); });
    if (aborted_) return fail(abortedError());
    if (ec == asio::error::timed_out) return fail(ioError("tls: handshake with", ec));
    if (ec) {
      long verify = SSL_get_verify_result(s);
      if (verify != X509_V_OK)
        return fail(
            err(std::string("tls: failed to verify certificate: ") + X509_verify_cert_error_string(verify)));
      return fail(err("tls: handshake: " + ec.message()));
    }
    tlsActive_ = true;
    return ehlo();
  }

  Status authenticate(const mailerAuth& auth) {
    auto mech = auth.Start({host_, tlsActive_});
    if (!mech) {
      (void)quit();
      return fail(mech.error());
    }
    auto r = cmd(0, "AUTH " + *mech);
    while (r) {
      std::optional<Error> failure;
      std::string challenge;
      if (r->code == 334) {
        auto decoded = Base64Decode(r->text);
        if (decoded)
          challenge = std::move(*decoded);
        else
          failure = decoded.error();
      } else if (r->code == 235) {
        challenge = r->text;  // the closing reply is not a challenge and not base64
      } else {
        failure = replyError(*r);
      }
      std::optional<std::string> answer;
      if (!failure) {
        auto next = auth.Next(challenge, r->code == 334);
        if (next)
          answer = std::move(*next);
        else
          failure = next.error();
      }
      if (failure) {
        (void)cmd(501, "*");
        (void)quit();
        return fail(*failure);
      }
      if (!answer) return {};
      r = cmd(0, Base64Encode(*answer));
    }
    return fail(r.error());
  }

  Status mail(std::string_view from) {
    std::string line = "MAIL FROM:<" + std::string(from) + ">";
    if (hasExt("8BITMIME")) line += " BODY=8BITMIME";
    if (hasExt("SMTPUTF8")) line += " SMTPUTF8";
    if (auto r = cmd(250, line); !r) return fail(r.error());
    return {};
  }

  Status data(std::string_view msg) {
    if (auto r = cmd(354, "DATA"); !r) return fail(r.error());
    if (auto s = writeAll(EncodeData(msg)); !s) return s;
    if (auto r = readResponse(250); !r) return fail(r.error());
    return {};
  }

  Status quit() {
    if (auto r = cmd(221, "QUIT"); !r) return fail(r.error());
    return {};
  }

  std::string host_, port_;
  std::chrono::milliseconds timeout_;
  asio::io_context io_;
  tcp::socket socket_{io_};
  std::optional<ssl::context> ctx_;
  std::optional<ssl::stream<tcp::socket>> tls_;  // owns the socket once STARTTLS is done
  bool tlsActive_ = false;
  std::string buf_;
  std::optional<std::map<std::string, std::string>> ext_;  // absent after HELO
  bool aborted_ = false;
  bool broken_ = false;  // a read or write failed: nothing more can be said on this connection
  // Last: unregistered (waiting for a callback in progress) before anything it touches goes.
  std::stop_callback<std::function<void()>> onAbort_;
};

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string EncodeData(std::string_view msg) {
  // Dot-stuffing (RFC 5321 4.5.2) with line ends made canonical: LF becomes CR LF, CR LF passes,
  // a lone CR passes unchanged; a "." at the start of a line is doubled.
  enum class State { Begin, BeginLine, Data, CR } state = State::Begin;
  std::string out;
  out.reserve(msg.size() + msg.size() / 16 + 8);
  for (char c : msg) {
    switch (state) {
      case State::Begin:
      case State::BeginLine:
        state = State::Data;
        if (c == '.') out.push_back('.');
        [[fallthrough]];
      case State::Data:
        if (c == '\r') state = State::CR;
        if (c == '\n') {
          out.push_back('\r');
          state = State::BeginLine;
        }
        break;
      case State::CR:
        state = c == '\n' ? State::BeginLine : State::Data;
        break;
    }
    out.push_back(c);
  }
  switch (state) {
    case State::Begin:
    case State::Data:
      out.push_back('\r');
      [[fallthrough]];
    case State::CR:
      out.push_back('\n');
      [[fallthrough]];
    case State::BeginLine:
      out.append(".\r\n");
  }
  return out;
}

std::string Base64Encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                 static_cast<unsigned char>(in[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  if (in.size() - i == 1) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (in.size() - i == 2) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view in) {
  auto out = nookery::Base64Decode(in, {.url = false, .padded = true, .skipLineBreaks = true});
  if (!out) return fail(err("illegal base64 data at input byte " + std::to_string(out.error())));
  return std::move(*out);
}

Status SendMail(const std::string& host, const std::string& port, const mailerAuth& auth,
                std::string_view from, std::string_view to, std::string_view msg, const Limits& limits) {
  if (hasLineBreak(from) || hasLineBreak(to)) return fail(err("smtp: A line must not contain CR or LF"));
  if (limits.abort.stop_requested()) return fail(err("smtp: given up at shutdown"));
  try {
    Client client(host, port, limits);
    return client.run(auth, from, to, msg);
  } catch (const std::exception& e) {
    // Asio reports a few setup failures (an SSL context it cannot create) only by throwing.
    return fail(err(std::string("smtp: ") + e.what()));
  }
}

}  // namespace nookery::smtp
