#include "http/server.hpp"

#include "core/strings.hpp"
#include "core/work_pool.hpp"
#include "http/body.hpp"
#include "http/body_budget.hpp"
#include "http/deadline.hpp"
#include "http/framing.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <charconv>
#include <exception>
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

using Parser = bhttp::request_parser<bhttp::string_body>;

Error ParserFailure(const beast::error_code& ec) {
  if (ec == bhttp::error::body_limit) return Error::http(413, "Request Entity Too Large");
  if (ec == bhttp::error::header_limit) return Error::http(431, "Request Header Fields Too Large");
  return Error::http(400, ec.message());
}

Error Timeout() {
  return Error::http(408, "Request Timeout");
}

// The client went away or the server is stopping: nothing to answer.
bool Gone(const beast::error_code& ec) {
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

  static ReadOutcome Ready() { return {}; }
  static ReadOutcome Close() { return {Kind::Close, std::nullopt}; }
  static ReadOutcome Refuse(Error e) { return {Kind::Refuse, std::move(e)}; }
  static ReadOutcome Failed(const beast::error_code& ec, bool stopping) {
    if (Gone(ec) || stopping) return Close();
    return Refuse(ParserFailure(ec));
  }
};

// An answer the worker began to write: the message, its serializer and how far it got.
// Allocated once and never moved: the serializer refers to the message.
struct Outgoing {
  explicit Outgoing(bhttp::response<bhttp::string_body>&& r) : res(std::move(r)) {}
  bhttp::response<bhttp::string_body> res;
  bhttp::response_serializer<bhttp::string_body> sr{res};
  beast::error_code ec;  // the write failed: the connection ends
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
  int fd;
  unsigned version;
  bool head, keepAlive;
};

// Writes as much of the answer as the socket takes at once, never waiting: an answer that fits
// the socket's buffer is sent by the worker that made it, so the client may already have sent
// its next request when the connection resumes, and one wake-up serves both. While a request
// is on the worker no other operation is pending on its socket, and the socket is closed only
// by its session after the worker has handed back.
void WriteNow(int fd, Outgoing& o) {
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
  std::atomic<bool> stopping{false};
  BodyBudget budget;
  std::atomic<std::size_t> open{0};  // sessions running

  // Open connections, so that idle ones can be closed on stop.
  struct Conn {
    tcp::socket* socket;
    std::atomic<bool> busy{false};  // touched by the connection's own thread only
  };
  std::mutex connMu;
  std::list<Conn> conns;

  Impl(Chain& a, ServerOptions o)
      : app(a),
        opts(o),
        ios(MakeContexts(o.ioThreads ? o.ioThreads : std::thread::hardware_concurrency())),
        io(*ios.front()),
        workers("nk-worker", {.eager = std::max(8u, 4 * UsableCores()),
                              .max = o.workerThreads ? o.workerThreads : kDefaultWorkerThreads}),
        budget(o.bodyMemory) {}

  asio::awaitable<void> Accept() {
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
      if (open.load(std::memory_order_relaxed) >= opts.maxConns) {
        socket.close(ec);  // beyond the cap: closed at once, nothing read or written
        continue;
      }
      open.fetch_add(1, std::memory_order_relaxed);
      socket.set_option(tcp::no_delay(true), ec);
      asio::co_spawn(ctx, Session(std::move(socket)), asio::detached);
    }
  }

  // Runs the chain on the worker pool, which also begins writing the answer, and completes on
  // the caller's own context: one hand-over each way, no coroutine frame on the pool side.
  template <class Token>
  auto OnWorker(const Request& req, const std::string& peer, Framing framing, Token&& token) {
    return asio::async_initiate<Token, void(Answer)>(
        [this, &req, &peer, framing](auto handler) {
          // Tracked: the connection's context must not run out of work while its request is
          // away (during a stop it would return and the answer would never be written).
          auto home =
              asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
          workers.post([this, &req, &peer, framing, home, handler = std::move(handler)]() mutable {
            Answer a;
            try {
              a.out = app.Handle(req, peer);
            } catch (const std::exception& e) {  // the chain recovers itself; this is its last net
              a.out = app.ParserError(Error::other(e.what()));
            } catch (...) {
              a.out = app.ParserError(Error::other("unknown failure"));
            }
            a.stop = stopping.load();
            if (!a.out.sharedBody) {
              try {
                auto o = std::make_unique<Outgoing>(
                    ToBeast(std::move(a.out), framing.version, framing.head, framing.keepAlive && !a.stop));
                WriteNow(framing.fd, *o);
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
  template <class Body>
  asio::awaitable<beast::error_code> Send(tcp::socket& socket, Deadline& clock, bhttp::response<Body>& res) {
    bhttp::response_serializer<Body> sr{res};
    co_return co_await SendRest(socket, clock, sr);
  }

  // Sends what the serializer has left, within the write time-out for each piece.
  template <class Body>
  asio::awaitable<beast::error_code> SendRest(tcp::socket& socket, Deadline& clock,
                                              bhttp::response_serializer<Body>& sr) {
    while (!sr.is_done()) {
      clock.After(opts.writeTimeout);
      auto [ec, n] = co_await bhttp::async_write_some(socket, sr, asio::as_tuple(asio::use_awaitable));
      if (clock.Expired()) co_return asio::error::timed_out;
      if (ec) co_return ec;
    }
    co_return beast::error_code{};
  }

  // Writes the answer; a shared body (a cached file) is sent from where it is.
  asio::awaitable<beast::error_code> Write(tcp::socket& socket, Deadline& clock, Response&& r,
                                           unsigned version, bool head, bool keepAlive) {
    if (!r.sharedBody) {
      auto res = ToBeast(std::move(r), version, head, keepAlive);
      co_return co_await Send(socket, clock, res);
    }
    const std::shared_ptr<const std::string> body = std::move(r.sharedBody);
    bhttp::response<bhttp::span_body<const char>> res{static_cast<bhttp::status>(r.status), version};
    SetHeaders(res, r, body->size(), keepAlive);
    if (!head) res.body() = {body->data(), body->size()};
    co_return co_await Send(socket, clock, res);
  }

  // Reads a request head. A new connection must begin its first request within the header
  // time-out, a kept-alive one its next within the idle time-out; from its first byte a head
  // has the header time-out to be complete. From that byte the request is busy: a stop lets
  // it finish.
  asio::awaitable<ReadOutcome> ReadHead(tcp::socket& socket, beast::flat_buffer& buffer, Parser& parser,
                                        Deadline& clock, bool fresh, Conn& conn) {
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    bool started = false;
    for (;;) {
      if (buffer.size() > 0) {
        if (!started) {
          started = true;
          conn.busy.store(true, std::memory_order_relaxed);
          clock.After(opts.headerTimeout);
        }
        beast::error_code ec;
        buffer.consume(parser.put(buffer.data(), ec));
        if (parser.is_header_done()) break;
        if (ec != bhttp::error::need_more) co_return ReadOutcome::Failed(ec, stopping);
      } else if (!started) {
        clock.After(fresh ? opts.headerTimeout : opts.idleTimeout);
      }
      auto [ec, n] = co_await socket.async_read_some(buffer.prepare(beast::read_size(buffer, kBodyReadSize)),
                                                     asio::as_tuple(asio::use_awaitable));
      buffer.commit(n);
      // Silent, closed or stopped before a byte came: nothing to answer.
      if (!started && (ec || clock.Expired())) co_return ReadOutcome::Close();
      if (clock.Expired()) co_return ReadOutcome::Refuse(Timeout());
      if (ec) co_return ReadOutcome::Failed(ec, stopping);
    }
    if (auto framing = CheckFraming(parser.get()); !framing) co_return ReadOutcome::Refuse(framing.error());
    co_return ReadOutcome::Ready();
  }

  // Reads the body once the body budget has room for it, at no less than the minimum rate.
  asio::awaitable<ReadOutcome> ReadBody(tcp::socket& socket, beast::flat_buffer& buffer, Parser& parser,
                                        Deadline& clock, BodyBudget::Lease& lease) {
    // A chunked body's size is known only at its end: it reserves the largest body.
    const auto length = parser.content_length();
    clock.Clear();  // waiting on the server, not on the client
    lease = co_await Reserve(static_cast<std::int64_t>(length ? *length : kBodyLimit));

    if (parser.get()[bhttp::field::expect] == "100-continue") {
      bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, 11};
      if (auto wec = co_await Send(socket, clock, cont)) co_return ReadOutcome::Close();
    }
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

  asio::awaitable<void> Session(tcp::socket socket) {
    std::list<Conn>::iterator self;
    {
      std::lock_guard lock(connMu);
      self = conns.emplace(conns.end());
      self->socket = &socket;
    }
    beast::error_code peerError;
    const std::string peer = socket.remote_endpoint(peerError).address().to_string();
    Deadline clock(socket);
    beast::flat_buffer buffer;
    for (bool fresh = true;; fresh = false) {
      // A stop that came while the last answer was being written finds no request to wait for.
      if (stopping.load() && buffer.size() == 0) break;
      Parser parser;
      BodyBudget::Lease lease;
      ReadOutcome read = co_await ReadHead(socket, buffer, parser, clock, fresh, *self);
      if (read.kind == ReadOutcome::Kind::Ready && !parser.is_done()) {
        read = co_await ReadBody(socket, buffer, parser, clock, lease);
      }
      if (read.kind == ReadOutcome::Kind::Close) break;
      if (read.kind == ReadOutcome::Kind::Refuse) {
        lease = {};
        auto res = ToBeast(app.ParserError(*read.error), 11, false, false);
        if (!co_await Send(socket, clock, res)) co_await Drain(socket, clock);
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
          answer = co_await OnWorker(req, peer, Framing{socket.native_handle(), version, head, keepAlive},
                                     asio::use_awaitable);
        }
      }
      lease = {};  // the body is gone: its share of the budget goes to the next one waiting
      const bool stop = answer.stop;
      beast::error_code wec;
      if (answer.sent) {
        wec = answer.sent->ec ? answer.sent->ec : co_await SendRest(socket, clock, answer.sent->sr);
        answer.sent.reset();
      } else if (answer.failed) {
        wec = asio::error::no_memory;
      } else {
        wec = co_await Write(socket, clock, std::move(answer.out), version, head, keepAlive && !stop);
      }
      self->busy.store(false, std::memory_order_relaxed);
      if (wec || !keepAlive || stop) break;
    }
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
    open.fetch_sub(1, std::memory_order_relaxed);
    std::lock_guard lock(connMu);
    conns.erase(self);
  }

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

  void BeginStop() {
    if (stopping.exchange(true)) return;
    beast::error_code ec;
    acceptor.close(ec);
    signals.cancel(ec);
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

Status Server::Listen(const std::string& port) {
  unsigned p = 0;
  if (!port.empty()) {
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    if (ec != std::errc() || end != port.data() + port.size() || p > 65535) {
      return fail(Error::other("listen tcp4: address " + port + ": invalid port"));
    }
  }
  beast::error_code ec;
  tcp::endpoint ep(tcp::v4(), static_cast<unsigned short>(p));
  auto& a = impl_->acceptor;
  a.open(ep.protocol(), ec);
  if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  if (ec) return fail(Error::other("listen tcp4 :" + port + ": bind: " + ToLower(ec.message())));
  a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(Error::other("listen tcp4 :" + port + ": listen: " + ToLower(ec.message())));
  return {};
}

void Server::Run() {
  auto& im = *impl_;
  im.signals.async_wait([&im](const beast::error_code& ec, int) {
    if (!ec) im.BeginStop();
  });
  asio::co_spawn(im.io, im.Accept(), asio::detached);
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
