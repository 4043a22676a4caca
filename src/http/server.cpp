#include "http/server.hpp"

#include "core/strings.hpp"
#include "core/work_pool.hpp"
#include "http/address_quota.hpp"
#include "http/body.hpp"
#include "http/body_budget.hpp"
#include "http/deadline.hpp"
#include "http/framing.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <cerrno>
#include <charconv>
#include <exception>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace nookery::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::uint32_t kHeaderLimit = 4096;
constexpr std::size_t kBodyReadSize = 64 * 1024;
constexpr std::size_t kIdleBufferSize = 4096;
// At the descriptor limit a pending connection stays in the backlog: try again after a pause
// instead of spinning on it.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(50);
// How long a refused request's remaining bytes are read and dropped before the close.
constexpr auto kDrainTime = std::chrono::seconds(2);
// How often the certificate pair's files are looked at for a change.
constexpr auto kPairPoll = std::chrono::seconds(3);

using Parser = bhttp::request_parser<bhttp::string_body>;

Error ParserFailure(const beast::error_code& ec) {
  if (ec == bhttp::error::body_limit) return Error::http(413, "Request Entity Too Large");
  if (ec == bhttp::error::header_limit) return Error::http(431, "Request Header Fields Too Large");
  return Error::http(400, ec.message());
}

Error Timeout() {
  return Error::http(408, "Request Timeout");
}

// The client holds its share (of connections, or of the body budget) already.
Error Unavailable() {
  return Error::http(503, "Service Unavailable");
}

// A body read past without being kept: the request was answered from its head, and the
// connection goes on with the request after it.
struct DiscardBody {
  struct value_type {};
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class Buffers>
    std::size_t put(const Buffers& buffers, beast::error_code& ec) {
      ec = {};
      return beast::buffer_bytes(buffers);
    }
    void finish(beast::error_code& ec) { ec = {}; }
  };
};

// The client went away or the server is stopping: nothing to answer.
// Over TLS, any failure of the record layer (a peer gone without close_notify, a record that
// does not decrypt) leaves nothing readable to answer on.
bool Gone(const beast::error_code& ec) {
  if (ec.category() == asio::error::get_ssl_category() ||
      ec.category() == asio::ssl::error::get_stream_category())
    return true;
  return ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::operation_aborted || ec == bhttp::error::partial_message;
}

bool OutOfDescriptors(const beast::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  const int v = ec.value();
  return v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM;
}

// How reading a request ended: ready to serve, closed without a word, or refused with an answer.
struct ReadOutcome {
  enum class Kind { Ready, Close, Refuse } kind = Kind::Ready;
  std::optional<Error> error;
  std::optional<std::int64_t> retryAfter;  // seconds, for a refusal to come back later

  static ReadOutcome Ready() { return {}; }
  static ReadOutcome Close() { return {Kind::Close, std::nullopt, std::nullopt}; }
  static ReadOutcome Refuse(Error e) { return {Kind::Refuse, std::move(e), std::nullopt}; }
  static ReadOutcome Busy(std::int64_t retryAfter) {
    return {Kind::Refuse, Unavailable(), retryAfter};
  }
  static ReadOutcome Failed(const beast::error_code& ec, bool stopping) {
    if (Gone(ec) || stopping) return Close();
    return Refuse(ParserFailure(ec));
  }
};

// Steady clock ticks, never 0 (0 marks a connection that is not waiting for a request).
std::int64_t Ticks() {
  return std::max<std::int64_t>(1, std::chrono::steady_clock::now().time_since_epoch().count());
}

// An answer the worker began to write: the message, its serializer and how far it got.
// Allocated once and never moved: the serializer refers to the message.
struct Outgoing {
  explicit Outgoing(bhttp::response<bhttp::string_body>&& r) : res(std::move(r)) {}
  bhttp::response<bhttp::string_body> res;
  bhttp::response_serializer<bhttp::string_body> sr{res};
  beast::error_code ec;     // the write failed: the connection ends
  std::int64_t sentAt = 0;  // ticks taken just before its last piece went to the socket
};

// What the worker hands back: an answer to write, or one it already began to write.
struct Answer {
  Response out;
  std::unique_ptr<Outgoing> sent;
  bool stop = false;    // the server was stopping when the answer was made: it closes the connection
  bool failed = false;  // no memory left to frame the answer: the connection ends
};

// The answer's framing, fixed on the connection's side before the request goes to the worker.
struct Framing {
  int fd;  // the worker writes what the socket takes at once; -1: the connection writes it all
  unsigned version;
  bool head, keepAlive;
  std::atomic<std::int64_t>* keptSince;  // the connection's mark, set by the worker as it writes
};

// Writes as much of the answer as the socket takes at once, never waiting (kept: marked kept
// before each piece, for an answer after which the connection stays open): an answer that fits
// the socket's buffer is sent by the worker that made it, so the client may already have sent
// its next request when the connection resumes, and one wake-up serves both. While a request
// is on the worker no other operation is pending on its socket, and the socket is closed only
// by its session after the worker has handed back.
void WriteNow(int fd, Outgoing& o, std::atomic<std::int64_t>* kept) {
  constexpr std::size_t kPieces = 16;
  while (!o.sr.is_done()) {
    std::array<iovec, kPieces> iov{};
    std::size_t n = 0, total = 0;
    beast::error_code ec;
    o.sr.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (const auto b : beast::buffers_range_ref(buffers)) {
        if (n == kPieces) break;
        iov[n++] = {const_cast<void*>(b.data()), b.size()};
        total += b.size();
      }
    });
    if (ec) {
      o.ec = ec;
      return;
    }
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = n;
    // Before the bytes go: a client that has read the answer and then does anything comes later,
    // and finds the connection kept.
    o.sentAt = Ticks();
    if (kept) kept->store(o.sentAt, std::memory_order_relaxed);
    const ssize_t sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      // A full socket is left to the connection, which waits for it within the write time-out.
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        o.ec = beast::error_code(errno, boost::system::system_category());
      }
      return;
    }
    o.sr.consume(static_cast<std::size_t>(sent));
    if (static_cast<std::size_t>(sent) < total) return;
  }
}

// HTTPS: TLS over the same TCP connection, every wait on it under the connection's one clock.
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// The TCP socket under a connection's stream: its clock cancels it, and its descriptor takes
// what the worker writes at once over plain HTTP.
tcp::socket& SocketOf(tcp::socket& s) {
  return s;
}
tcp::socket& SocketOf(TlsStream& s) {
  return beast::get_lowest_layer(s).socket();
}

}  // namespace

// One I/O context per thread, each run by that thread alone: a connection lives on one of
// them, so its session, its socket and a stop's cancel are serialised without strands, and
// the threads do not contend for one shared queue.
std::vector<std::unique_ptr<asio::io_context>> MakeContexts(unsigned n) {
  std::vector<std::unique_ptr<asio::io_context>> out;
  for (unsigned i = 0; i < std::max(1u, n); ++i) {
    out.push_back(std::make_unique<asio::io_context>(1));
    // A context makes its reactor (epoll and timer descriptors) for its first socket or timer.
    // Made now, not for a connection accepted when no descriptor is left, where it would throw.
    tcp::socket socket(*out.back());
    asio::steady_timer timer(*out.back());
  }
  return out;
}

struct Server::Impl {
  Chain& app;
  ServerOptions opts;
  std::vector<std::unique_ptr<asio::io_context>> ios;
  asio::io_context& io;  // the first context: acceptor and signals
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> idleGuards;
  WorkPool workers;
  tcp::acceptor acceptor{io};
  asio::signal_set signals{io, SIGTERM, SIGINT};
  // HTTPS beside plain HTTP, when a certificate pair is given: the same sessions over TLS.
  tcp::acceptor tlsAcceptor{io};
  tls::ContextHolder* tlsPair = nullptr;
  asio::signal_set reloadSignal{io};
  asio::steady_timer pollTimer{io};
  std::atomic<bool> stopping{false};
  BodyBudget budget;
  std::atomic<std::size_t> open{0};  // sessions running
  // Connections of each client address (a trusted proxy's: requests being served, by client),
  // and the bytes of the body budget each holds or waits for.
  AddressQuota connsByAddress;
  AddressQuota bodyShares;
  // From this many open connections on, each new one makes the longest-idle kept one close.
  const std::size_t evictFrom;

  // Open connections, so that idle ones can be closed on stop, or to make room.
  struct Conn {
    tcp::socket* socket;
    std::uint64_t id;
    std::atomic<bool> busy{false};  // touched by the connection's own thread only
    // When the last piece of its last answer went to the socket (Ticks), for an answer after
    // which the connection stays open; 0 while it serves one, or before its first. Taken and
    // set before the piece is handed over: a client that has read the answer finds the
    // connection kept, and connections answered one after the other are ordered as they were
    // answered, whichever of their threads comes back to them first. Read by the acceptor.
    std::atomic<std::int64_t> keptSince{0};
    // Chosen to make room; set and cleared under connMu.
    std::atomic<bool> evicted{false};
    // Waiting for the first byte of its next request (its own thread only): a cancel ends that
    // wait. Chosen before it gets there, the connection ends when it does.
    bool waiting = false;
  };
  std::mutex connMu;
  std::list<Conn> conns;
  std::uint64_t nextConnId = 0;  // under connMu
  std::size_t evicting = 0;      // connections chosen to make room and not closed yet; under connMu

  Impl(Chain& a, ServerOptions o)
      : app(a),
        opts(o),
        ios(MakeContexts(o.ioThreads ? o.ioThreads : std::thread::hardware_concurrency())),
        io(*ios.front()),
        workers("nk-worker", {.eager = std::max(8u, 4 * UsableCores()),
                              .max = o.workerThreads ? o.workerThreads : kDefaultWorkerThreads}),
        budget(o.bodyMemory),
        connsByAddress(static_cast<std::int64_t>(std::min(o.maxConnsPerAddress, o.maxConns))),
        bodyShares(std::max<std::int64_t>(1, o.bodyMemory / 4)),
        evictFrom(o.maxConns - std::min(o.maxConns, std::max<std::size_t>(1, o.maxConns / 64))) {}

  // secure: the connections accepted are HTTPS ones, each with the pair in use when it came.
  asio::awaitable<void> Accept(tcp::acceptor& acceptor, bool secure) {
    asio::steady_timer pause(io);
    for (std::size_t next = 0;; ++next) {
      // Connections are dealt to the contexts in turn.
      auto& ctx = *ios[next % ios.size()];
      auto [ec, socket] = co_await acceptor.async_accept(ctx, asio::as_tuple(asio::use_awaitable));
      if (ec) {
        if (stopping || ec == asio::error::operation_aborted) co_return;
        if (OutOfDescriptors(ec)) {
          pause.expires_after(kAcceptBackoff);
          co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        continue;  // keep serving the others
      }
      // Beyond a cap, a connection is closed at once, nothing read or written.
      const auto peer = socket.remote_endpoint(ec).address();
      if (ec) {
        socket.close(ec);  // gone already
        continue;
      }
      // A trusted proxy's connections carry many clients: each of its requests is counted for
      // the client it names, once its head has said which.
      const bool proxied = opts.proxies.Trusts(peer);
      std::optional<AddressQuota::Hold> hold;
      if (!proxied) {
        hold = connsByAddress.Take(peer.to_string(), 1);
        if (!hold) {
          socket.close(ec);
          continue;
        }
      }
      // Only this loop (both listeners run on one thread) counts connections in, so the count
      // only falls meanwhile. A kept connection is closed only for one that is then served: at
      // the cap the connection chosen gives its place to the one that chose it (one over the cap
      // while it closes), and beyond the cap, or at it with none to close, nothing is closed
      // and the newcomer goes.
      const std::size_t now = open.load(std::memory_order_relaxed);
      const bool made = now <= opts.maxConns && now >= evictFrom && MakeRoom();
      if (now > opts.maxConns || (now == opts.maxConns && !made)) {
        socket.close(ec);
        continue;
      }
      open.fetch_add(1, std::memory_order_relaxed);
      socket.set_option(tcp::no_delay(true), ec);
      tcp::socket plain(std::move(socket));
      if (secure) {
        tls::ServerContext pair = tlsPair->Current();
        TlsStream stream(std::move(plain), *pair);
        asio::co_spawn(
            ctx, Session(std::move(stream), peer.to_string(), proxied, std::move(hold), std::move(pair)),
            asio::detached);
      } else {
        asio::co_spawn(ctx, Session(std::move(plain), peer.to_string(), proxied, std::move(hold), nullptr),
                       asio::detached);
      }
    }
  }

  // Near the connection cap, the kept-alive connection that has waited longest for its next
  // request is closed for the new one: its client has had every answer it asked for and opens
  // a connection again when it has more to ask, while a client turned away has had nothing.
  // Connections serving a request, or still to send their first, are left alone. True when one
  // was chosen for this newcomer.
  bool MakeRoom() {
    std::lock_guard lock(connMu);
    if (open.load(std::memory_order_relaxed) < evictFrom + evicting) return false;  // room is being made
    Conn* oldest = nullptr;
    std::int64_t since = std::numeric_limits<std::int64_t>::max();
    for (auto& c : conns) {
      const auto t = c.keptSince.load(std::memory_order_relaxed);
      if (t != 0 && t < since && !c.evicted.load(std::memory_order_relaxed)) {
        since = t;
        oldest = &c;
      }
    }
    if (oldest == nullptr) return false;
    oldest->evicted.store(true, std::memory_order_relaxed);
    ++evicting;
    // As at a stop: the cancel runs on the connection's context, while the session still
    // lists it. Its answer may be going or gone while its session has not yet come back to
    // wait: the session sees the choice when it does, once the answer is out.
    asio::post(oldest->socket->get_executor(), [this, id = oldest->id] {
      std::lock_guard inner(connMu);
      for (auto& c : conns) {
        if (c.id != id || !c.evicted.load(std::memory_order_relaxed)) continue;
        if (c.waiting) {
          beast::error_code ignored;
          c.socket->cancel(ignored);  // its session ends, and with it the eviction
        } else if (c.keptSince.load(std::memory_order_relaxed) == 0) {
          c.evicted.store(false, std::memory_order_relaxed);  // a request came first
          --evicting;
        }
      }
    });
    return true;
  }

  // The connection serves a request again: it is no longer one to make room with.
  void Busy(Conn& conn) {
    conn.busy.store(true, std::memory_order_relaxed);
    conn.keptSince.store(0, std::memory_order_relaxed);
    if (conn.evicted.load(std::memory_order_relaxed)) {
      std::lock_guard lock(connMu);
      if (conn.evicted.exchange(false, std::memory_order_relaxed)) --evicting;
    }
  }

  // The connection has answered and waits for its next request; sentAt: when the answer's last
  // piece went (0: now).
  static void Kept(Conn& conn, std::int64_t sentAt) {
    conn.busy.store(false, std::memory_order_relaxed);
    conn.keptSince.store(sentAt ? sentAt : Ticks(), std::memory_order_relaxed);
  }

  // Runs the chain on the worker pool, which also begins writing the answer, and completes on
  // the caller's own context: one hand-over each way, no coroutine frame on the pool side.
  template <class Token>
  // served: the request's place among its client's, given back once the answer is made and
  // before a byte of it is written, so that a client reading it finds its place free.
  auto OnWorker(const Request& req, const std::string& peer, Framing framing, AddressQuota::Hold& served,
                Token&& token) {
    return asio::async_initiate<Token, void(Answer)>(
        [this, &req, &peer, framing, &served](auto handler) {
          // Tracked: the connection's context must not run out of work while its request is
          // away (during a stop it would return and the answer would never be written).
          auto home =
              asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
          workers.post([this, &req, &peer, framing, &served, home, handler = std::move(handler)]() mutable {
            Answer a;
            try {
              a.out = app.Handle(req, peer);
            } catch (const std::exception& e) {  // the chain recovers itself; this is its last net
              a.out = app.ParserError(Error::other(e.what()));
            } catch (...) {
              a.out = app.ParserError(Error::other("unknown failure"));
            }
            a.stop = stopping.load();
            served = {};  // the connection's coroutine waits for this answer and touches it no more
            if (!a.out.sharedBody) {
              try {
                auto o = std::make_unique<Outgoing>(
                    ToBeast(std::move(a.out), framing.version, framing.head, framing.keepAlive && !a.stop));
                if (framing.fd >= 0) {
                  // The connection may make room from its answer's last piece on, not once its
                  // thread has come back to it, by when its client may have asked elsewhere.
                  const bool keep = framing.keepAlive && !a.stop;
                  WriteNow(framing.fd, *o, keep ? framing.keptSince : nullptr);
                  if (keep && (!o->sr.is_done() || o->ec))
                    framing.keptSince->store(0, std::memory_order_relaxed);
                }
                a.sent = std::move(o);
              } catch (const std::exception&) {
                a.sent.reset();
                a.failed = true;
              }
            }
            asio::post(home, [handler = std::move(handler), a = std::move(a)]() mutable {
              std::move(handler)(std::move(a));
            });
          });
        },
        token);
  }

  // Waits for a share of the body budget; the grant completes on the caller's own context,
  // which is kept running meanwhile (a stop must not end it under a waiting request).
  template <class Token>
  auto WaitForBudget(std::int64_t bytes, Token&& token) {
    return asio::async_initiate<Token, void(BodyBudget::Lease)>(
        [this, bytes](auto handler) {
          auto home =
              asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
          budget.Enqueue(bytes, [home, handler = std::move(handler)](BodyBudget::Lease lease) mutable {
            asio::post(home, [handler = std::move(handler), lease = std::move(lease)]() mutable {
              std::move(handler)(std::move(lease));
            });
          });
        },
        token);
  }

  asio::awaitable<BodyBudget::Lease> Reserve(std::int64_t bytes) {
    if (auto lease = budget.TryTake(bytes)) co_return std::move(*lease);
    co_return co_await WaitForBudget(bytes, asio::use_awaitable);
  }

  // The one place answers get their headers.
  template <class Body>
  static void SetHeaders(bhttp::response<Body>& res, const Response& r, std::size_t length, bool keepAlive) {
    if (!r.contentType.empty()) res.set(bhttp::field::content_type, r.contentType);
    for (auto& [k, v] : r.headers) res.insert(k, v);
    // No answer is to be read as another type than the one it declares.
    res.set("X-Content-Type-Options", "nosniff");
    // A 304 has no body, and a length would be read as that of the file it stands for.
    if (r.status != 304) res.content_length(length);
    res.keep_alive(keepAlive);
  }

  static bhttp::response<bhttp::string_body> ToBeast(Response&& r, unsigned version, bool head,
                                                     bool keepAlive) {
    bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(r.status), version};
    std::size_t length = r.body.size();
    SetHeaders(res, r, length, keepAlive);
    if (!head) res.body() = std::move(r.body);
    return res;
  }

  // Sends a message; each piece must be taken by the client within the write time-out.
  template <class Stream, class Body>
  asio::awaitable<beast::error_code> Send(Stream& socket, Deadline& clock, bhttp::response<Body>& res,
                                          std::int64_t* sentAt = nullptr) {
    bhttp::response_serializer<Body> sr{res};
    co_return co_await SendRest(socket, clock, sr, sentAt);
  }

  // Sends what the serializer has left, within the write time-out for each piece; sentAt: when
  // the last piece was handed over.
  template <class Stream, class Body>
  asio::awaitable<beast::error_code> SendRest(Stream& socket, Deadline& clock,
                                              bhttp::response_serializer<Body>& sr,
                                              std::int64_t* sentAt = nullptr) {
    while (!sr.is_done()) {
      clock.After(opts.writeTimeout);
      if (sentAt) *sentAt = Ticks();
      auto [ec, n] = co_await bhttp::async_write_some(socket, sr, asio::as_tuple(asio::use_awaitable));
      if (clock.Expired()) co_return asio::error::timed_out;
      if (ec) co_return ec;
    }
    co_return beast::error_code{};
  }

  // Writes the answer; a shared body (a cached file) is sent from where it is.
  template <class Stream>
  asio::awaitable<beast::error_code> Write(Stream& socket, Deadline& clock, Response&& r, unsigned version,
                                           bool head, bool keepAlive, std::int64_t* sentAt = nullptr) {
    if (!r.sharedBody) {
      auto res = ToBeast(std::move(r), version, head, keepAlive);
      co_return co_await Send(socket, clock, res, sentAt);
    }
    const std::shared_ptr<const std::string> body = std::move(r.sharedBody);
    bhttp::response<bhttp::span_body<const char>> res{static_cast<bhttp::status>(r.status), version};
    SetHeaders(res, r, body->size(), keepAlive);
    if (!head) res.body() = {body->data(), body->size()};
    co_return co_await Send(socket, clock, res, sentAt);
  }

  // Reads a request head. A new connection must begin its first request within the header
  // time-out, a kept-alive one its next within the idle time-out; from its first byte a head
  // has the header time-out to be complete. From that byte the request is busy: a stop lets
  // it finish.
  template <class Stream>
  // arm: set the clock for the first byte (false: the one set for the handshake runs on).
  asio::awaitable<ReadOutcome> ReadHead(Stream& socket, beast::flat_buffer& buffer, Parser& parser,
                                        Deadline& clock, bool fresh, bool arm, Conn& conn) {
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    bool started = false;
    for (;;) {
      if (buffer.size() > 0) {
        if (!started) {
          started = true;
          Busy(conn);
          clock.After(opts.headerTimeout);
        }
        beast::error_code ec;
        buffer.consume(parser.put(buffer.data(), ec));
        if (parser.is_header_done()) break;
        if (ec != bhttp::error::need_more) co_return ReadOutcome::Failed(ec, stopping);
      } else if (!started && arm) {
        arm = false;
        clock.After(fresh ? opts.headerTimeout : opts.idleTimeout);
      }
      // Chosen to make room after its answer went and before it came back to wait.
      if (!started && !fresh && conn.evicted.load(std::memory_order_relaxed)) co_return ReadOutcome::Close();
      conn.waiting = !started;
      auto [ec, n] = co_await socket.async_read_some(buffer.prepare(beast::read_size(buffer, kBodyReadSize)),
                                                     asio::as_tuple(asio::use_awaitable));
      conn.waiting = false;
      buffer.commit(n);
      // Silent, closed or stopped before a byte came: nothing to answer.
      if (!started && (ec || clock.Expired())) co_return ReadOutcome::Close();
      if (clock.Expired()) co_return ReadOutcome::Refuse(Timeout());
      if (ec) co_return ReadOutcome::Failed(ec, stopping);
    }
    if (auto framing = CheckFraming(parser.get()); !framing) co_return ReadOutcome::Refuse(framing.error());
    co_return ReadOutcome::Ready();
  }

  // What a body may be, known from its request's head.
  struct BodyRules {
    std::size_t ownLimit = 0;  // the route's own limit, outside the budget; 0: kBodyLimit, from it
    std::string_view client;   // whose share of the budget it takes
  };

  // Reads the body once the body budget has room for it, at no less than the minimum rate.
  template <class Stream>
  asio::awaitable<ReadOutcome> ReadBody(Stream& socket, beast::flat_buffer& buffer, Parser& parser,
                                        Deadline& clock, BodyBudget::Lease& lease, AddressQuota::Hold& share,
                                        const BodyRules& rules) {
    const auto length = parser.content_length();
    const std::size_t limit = rules.ownLimit ? rules.ownLimit : kBodyLimit;
    if (length && *length > limit) co_return ReadOutcome::Refuse(ParserFailure(bhttp::error::body_limit));
    parser.body_limit(limit);
    if (!rules.ownLimit) {
      // A chunked body's size is known only at its end: it reserves the largest body.
      const std::int64_t bytes = budget.Clamp(static_cast<std::int64_t>(length ? *length : limit));
      // What one client holds or waits for counts against its share, so that neither its held
      // bodies nor its place in the queue keep everybody else's bodies out.
      auto held = bodyShares.Take(rules.client, bytes);
      if (!held) co_return ReadOutcome::Busy(opts.bodyRateWindow.count());
      share = std::move(*held);
      clock.Clear();  // waiting on the server, not on the client
      lease = co_await Reserve(bytes);
    }

    if (parser.get()[bhttp::field::expect] == "100-continue") {
      bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, 11};
      if (auto wec = co_await Send(socket, clock, cont)) co_return ReadOutcome::Close();
    }
    co_return co_await ReadBodyBytes(socket, buffer, parser, clock);
  }

  // Reads the rest of a body at no less than the minimum rate.
  template <class Stream, class BodyParser>
  asio::awaitable<ReadOutcome> ReadBodyBytes(Stream& socket, beast::flat_buffer& buffer, BodyParser& parser,
                                             Deadline& clock) {
    const auto length = parser.content_length();
    // The buffer reads as much as it has room for, at least 512 bytes: without room made
    // here a 2 MB upload arrives in 4,000 reads. It is given back after the request.
    buffer.reserve(std::min<std::size_t>(length ? *length : kBodyReadSize, kBodyReadSize));
    parser.eager(true);
    const auto perWindow = static_cast<std::uint64_t>(opts.bodyMinRate) *
                           static_cast<std::uint64_t>(opts.bodyRateWindow.count());
    std::uint64_t received = 0;  // in the current window
    bool counting = false;       // the first window starts with the first read
    for (;;) {
      if (buffer.size() > 0) {
        beast::error_code pec;
        buffer.consume(parser.put(buffer.data(), pec));
        if (parser.is_done()) break;
        if (pec && pec != bhttp::error::need_more) co_return ReadOutcome::Refuse(ParserFailure(pec));
        // Waiting for the end of a chunk line: refuse one that cannot end instead of waiting.
        if (pec && parser.chunked()) {
          const auto pending = buffer.cdata();
          if (auto line = CheckPendingChunkLine({static_cast<const char*>(pending.data()), pending.size()});
              !line) {
            co_return ReadOutcome::Refuse(line.error());
          }
        }
      }
      if (!counting) {
        counting = true;
        clock.After(opts.bodyRateWindow);
      }
      auto [rec, got] = co_await socket.async_read_some(
          buffer.prepare(beast::read_size(buffer, kBodyReadSize)), asio::as_tuple(asio::use_awaitable));
      buffer.commit(got);
      received += got;
      if (clock.Expired()) {
        if (received < perWindow) co_return ReadOutcome::Refuse(Timeout());
        received = 0;
        clock.After(opts.bodyRateWindow);
        continue;
      }
      if (rec) co_return ReadOutcome::Failed(rec, stopping);
    }
    if (buffer.capacity() > kIdleBufferSize) buffer.shrink_to_fit();
    co_return ReadOutcome::Ready();
  }

  // What the chain makes of the request from its head (on a worker: the guard may ask the
  // database), resuming on the caller's own context.
  template <class Token>
  auto AdmitOnWorker(const Request& head, const std::string& peer, Token&& token) {
    return asio::async_initiate<Token, void(Chain::Admission)>(
        [this, &head, &peer](auto handler) {
          auto home =
              asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
          workers.post([this, &head, &peer, home, handler = std::move(handler)]() mutable {
            Chain::Admission a;
            try {
              a = app.Admit(head, peer);
            } catch (const std::exception&) {
              a = {};  // no early answer: the full chain, after the body, gives one
            }
            asio::post(home, [handler = std::move(handler), a = std::move(a)]() mutable {
              std::move(handler)(std::move(a));
            });
          });
        },
        token);
  }

  // Answers a request whose body has not been read, then reads the body past without keeping
  // it, so that the connection can go on. False when the connection is to close. sentAt: when the
  // answer's last piece went, for a request without a body (0: the body came after it).
  template <class Stream>
  asio::awaitable<bool> AnswerBeforeBody(Stream& socket, beast::flat_buffer& buffer, Parser& parser,
                                         Deadline& clock, Response&& answer, std::int64_t& sentAt) {
    const auto& req = parser.get();
    const bool body = !parser.is_done();
    // A client waiting for 100 Continue may send its body now or never: only a close tells
    // where its next request would begin.
    const bool waits = body && req[bhttp::field::expect] == "100-continue";
    const bool keepAlive = req.keep_alive() && !waits && !stopping.load();
    if (auto wec = co_await Write(socket, clock, std::move(answer), req.version(),
                                  req.method() == bhttp::verb::head, keepAlive, &sentAt)) {
      co_return false;
    }
    if (body) sentAt = 0;
    if (!keepAlive) {
      if (body) co_await Drain(SocketOf(socket), clock);
      co_return false;
    }
    if (!body) co_return true;
    bhttp::request_parser<DiscardBody> skip(std::move(parser));
    const auto read = co_await ReadBodyBytes(socket, buffer, skip, clock);
    // A body that turns out too large, malformed or too slow ends the connection: what it
    // still sends is read for a moment, so that the client reads the answer, not a reset.
    if (read.kind == ReadOutcome::Kind::Refuse) co_await Drain(SocketOf(socket), clock);
    co_return read.kind == ReadOutcome::Kind::Ready;
  }

  // A request refused before its body is read, for a client that holds its share already.
  Response BusyAnswer() const {
    Response r = app.ParserError(Unavailable());
    r.headers.emplace_back("Retry-After", std::to_string(opts.bodyRateWindow.count()));
    return r;
  }

  bool TrustedClient(const std::string& client) const {
    beast::error_code ec;
    const auto a = asio::ip::make_address(client, ec);
    return !ec && opts.proxies.Trusts(a);
  }

  // g++ 12 at -O3 takes the coroutine frame's aligned free for a mismatch with its operator new
  // (Asio's recycling allocator pairs the two itself).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
  // peer: the socket's peer address; proxied: it is a trusted proxy; hold: its place among the
  // peer's connections (none for a proxy); pair: the TLS context the stream uses (none over
  // plain HTTP), held for as long as the connection is open.
  template <class Stream>
  asio::awaitable<void> Session(Stream stream, std::string peer, bool proxied,
                                std::optional<AddressQuota::Hold> hold,
                                [[maybe_unused]] tls::ServerContext pair) {
    constexpr bool secure = std::is_same_v<Stream, TlsStream>;
    tcp::socket& socket = SocketOf(stream);
    std::list<Conn>::iterator self;
    {
      std::lock_guard lock(connMu);
      self = conns.emplace(conns.end());
      self->socket = &socket;
      self->id = nextConnId++;
    }
    Deadline clock(socket);
    bool secured = !secure;
    if constexpr (secure) {
      // The handshake is part of beginning the first request: the header time-out counts from
      // the accept over both, as a silent plain connection's does for its first byte.
      clock.After(opts.headerTimeout);
      auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server,
                                                   asio::as_tuple(asio::use_awaitable));
      secured = !hec && !clock.Expired() && !stopping.load();
    }
    beast::flat_buffer buffer;
    for (bool fresh = true; secured; fresh = false) {
      // A stop that came while the last answer was being written finds no request to wait for.
      if (stopping.load() && buffer.size() == 0) break;
      Parser parser;
      BodyBudget::Lease lease;
      AddressQuota::Hold share, serving;
      ReadOutcome read = co_await ReadHead(stream, buffer, parser, clock, fresh, !secure || !fresh, *self);
      if (read.kind == ReadOutcome::Kind::Ready) {
        const std::string client = proxied ? ClientAddress(parser.get(), peer, opts.proxies) : peer;
        std::optional<Response> early;
        if (proxied && !TrustedClient(client)) {
          if (auto h = connsByAddress.Take(client, 1)) {
            serving = std::move(*h);
          } else {
            early = BusyAnswer();
          }
        }
        // The route and the token are checked before the body takes any memory: a request the
        // chain answers without reading its body (a refused token, no route) is answered now,
        // and its body is read past without being kept.
        if (!early && !parser.is_done()) {
          clock.Clear();  // the answer is the server's work
          auto admission = co_await AdmitOnWorker(parser.get(), peer, asio::use_awaitable);
          if (admission.answer) {
            early = std::move(*admission.answer);
          } else {
            read = co_await ReadBody(stream, buffer, parser, clock, lease, share,
                                     {.ownLimit = admission.ownBodyLimit, .client = client});
          }
        }
        if (early) {
          serving = {};
          std::int64_t sentAt = 0;
          if (!co_await AnswerBeforeBody(stream, buffer, parser, clock, std::move(*early), sentAt)) break;
          Kept(*self, sentAt);
          continue;
        }
      }
      if (read.kind == ReadOutcome::Kind::Close) break;
      if (read.kind == ReadOutcome::Kind::Refuse) {
        lease = {};
        share = {};
        Response refusal = app.ParserError(*read.error);
        if (read.retryAfter) refusal.headers.emplace_back("Retry-After", std::to_string(*read.retryAfter));
        auto res = ToBeast(std::move(refusal), 11, false, false);
        if (!co_await Send(stream, clock, res)) co_await Drain(socket, clock);
        break;
      }

      bool head, keepAlive;
      unsigned version;
      Answer answer;
      {
        bhttp::request<bhttp::string_body> req = parser.release();
        head = req.method() == bhttp::verb::head;
        keepAlive = req.keep_alive();
        version = req.version();
        clock.Clear();  // the answer is the server's work
        if (auto cached = app.TryCached(req)) {
          answer.out = std::move(*cached);
          answer.stop = stopping.load();
        } else {
          // Run the chain on a worker; resume here when it is done.
          const int fd = secure ? -1 : socket.native_handle();
          answer = co_await OnWorker(req, peer, Framing{fd, version, head, keepAlive, &self->keptSince}, serving,
                                     asio::use_awaitable);
        }
      }
      lease = {};  // the body is gone: its share of the budget goes to the next one waiting
      serving = {};  // a cached answer gives its place back before it is written too
      share = {};
      const bool stop = answer.stop;
      beast::error_code wec;
      std::int64_t sentAt = 0;
      if (answer.sent) {
        sentAt = answer.sent->sentAt;
        wec = answer.sent->ec ? answer.sent->ec : co_await SendRest(stream, clock, answer.sent->sr, &sentAt);
        answer.sent.reset();
      } else if (answer.failed) {
        wec = asio::error::no_memory;
      } else {
        wec =
            co_await Write(stream, clock, std::move(answer.out), version, head, keepAlive && !stop, &sentAt);
      }
      if (wec || !keepAlive || stop) break;
      Kept(*self, sentAt);
    }
    // Counted out before the close, so that a client that sees the close finds the place free.
    {
      std::lock_guard lock(connMu);
      if (self->evicted.load(std::memory_order_relaxed)) --evicting;
      conns.erase(self);
    }
    open.fetch_sub(1, std::memory_order_relaxed);
    hold.reset();
    if constexpr (secure) {
      // close_notify, so that the client reads an end and not a truncation; its own reply is
      // waited for briefly (nothing is waited for when the socket is already shut).
      if (secured) {
        clock.After(kDrainTime);
        co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
      }
    }
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
  }
#pragma GCC diagnostic pop

  // After refusing a request whose bytes may still be arriving, read and drop them for a
  // moment before closing, so the client gets to read the answer instead of a reset.
  static asio::awaitable<void> Drain(tcp::socket& socket, Deadline& clock) {
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    clock.After(kDrainTime);
    std::array<char, 64 * 1024> sink;
    std::size_t total = 0;
    while (total < 64u * 1024 * 1024) {
      auto [rec, n] =
          co_await socket.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
      if (rec || clock.Expired()) break;
      total += n;
    }
  }

  // SIGHUP loads the certificate pair again; a bad one is logged and the one in use kept.
  // Files are read on a worker, never on an I/O thread.
  void AwaitHangUp() {
    reloadSignal.async_wait([this](const beast::error_code& ec, int) {
      if (ec || stopping) return;
      workers.post([this] { (void)tlsPair->Reload(); });
      AwaitHangUp();
    });
  }

  // A pair renewed in place (nookery-admin tls renew) is taken up without a signal.
  asio::awaitable<void> WatchPair() {
    for (;;) {
      pollTimer.expires_after(kPairPoll);
      auto [ec] = co_await pollTimer.async_wait(asio::as_tuple(asio::use_awaitable));
      if (ec || stopping) co_return;
      workers.post([this] { (void)tlsPair->ReloadIfChanged(); });
    }
  }

  void BeginStop() {
    if (stopping.exchange(true)) return;
    beast::error_code ec;
    acceptor.close(ec);
    tlsAcceptor.close(ec);
    signals.cancel(ec);
    reloadSignal.cancel(ec);
    pollTimer.cancel();
    // Each context now ends once its last session has.
    idleGuards.clear();
    std::lock_guard lock(connMu);
    for (auto& c : conns) {
      // Idle keep-alive connections are closed now; busy ones close after their answer. The
      // cancel runs on the connection's context, where its session also runs, and only while
      // the session still lists the socket: by then the session may have ended.
      asio::post(c.socket->get_executor(), [this, s = c.socket] {
        std::lock_guard inner(connMu);
        for (auto& open : conns) {
          if (open.socket == s && !open.busy.load(std::memory_order_relaxed)) {
            beast::error_code ignored;
            s->cancel(ignored);
          }
        }
      });
    }
  }
};
Server::Server(Chain& app, ServerOptions opts) : impl_(std::make_unique<Impl>(app, opts)) {}
Server::~Server() = default;

namespace {

Status Bind(tcp::acceptor& a, const std::string& port) {
  unsigned p = 0;
  if (!port.empty()) {
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    if (ec != std::errc() || end != port.data() + port.size() || p > 65535) {
      return fail(Error::other("listen tcp4: address " + port + ": invalid port"));
    }
  }
  beast::error_code ec;
  tcp::endpoint ep(tcp::v4(), static_cast<unsigned short>(p));
  a.open(ep.protocol(), ec);
  if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  if (ec) return fail(Error::other("listen tcp4 :" + port + ": bind: " + ToLower(ec.message())));
  a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(Error::other("listen tcp4 :" + port + ": listen: " + ToLower(ec.message())));
  return {};
}

}  // namespace

Status Server::Listen(const std::string& port) {
  return Bind(impl_->acceptor, port);
}

Status Server::ListenTLS(const std::string& port, tls::ContextHolder& pair) {
  if (auto st = Bind(impl_->tlsAcceptor, port); !st) return st;
  impl_->tlsPair = &pair;
  return {};
}

void Server::Run() {
  auto& im = *impl_;
  im.signals.async_wait([&im](const beast::error_code& ec, int) {
    if (!ec) im.BeginStop();
  });
  asio::co_spawn(im.io, im.Accept(im.acceptor, false), asio::detached);
  if (im.tlsPair) {
    asio::co_spawn(im.io, im.Accept(im.tlsAcceptor, true), asio::detached);
    beast::error_code ec;
    im.reloadSignal.add(SIGHUP, ec);
    im.AwaitHangUp();
    asio::co_spawn(im.io, im.WatchPair(), asio::detached);
  }
  // Contexts without connections yet must not return from run().
  for (auto& ctx : im.ios) im.idleGuards.push_back(asio::make_work_guard(*ctx));
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < im.ios.size(); ++i)
    threads.emplace_back([ctx = im.ios[i].get()] { ctx->run(); });
  im.io.run();
  for (auto& t : threads) t.join();
  im.workers.join();
}

void Server::Stop() {
  asio::post(impl_->io, [this] { impl_->BeginStop(); });
}

}  // namespace nookery::http
