#include "http/server.hpp"

#include "core/strings.hpp"
#include "core/work_pool.hpp"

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
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>
#include <charconv>
#include <exception>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace nookery::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kBodyLimit = 4 * 1024 * 1024;
constexpr std::uint32_t kHeaderLimit = 4096;
constexpr std::size_t kBodyReadSize = 64 * 1024;
constexpr std::size_t kIdleBufferSize = 4096;

Error ParserFailure(const beast::error_code& ec) {
  if (ec == bhttp::error::body_limit) return Error::http(413, "Request Entity Too Large");
  if (ec == bhttp::error::header_limit) return Error::http(431, "Request Header Fields Too Large");
  return Error::http(400, ec.message());
}

}  // namespace

// One I/O context per thread, each run by that thread alone: a connection lives on one of
// them, so its session, its socket and a stop's cancel are serialised without strands, and
// the threads do not contend for one shared queue.
std::vector<std::unique_ptr<asio::io_context>> MakeContexts(unsigned n) {
  std::vector<std::unique_ptr<asio::io_context>> out;
  for (unsigned i = 0; i < std::max(1u, n); ++i) out.push_back(std::make_unique<asio::io_context>(1));
  return out;
}

struct Server::Impl {
  App& app;
  ServerOptions opts;
  std::vector<std::unique_ptr<asio::io_context>> ios;
  asio::io_context& io;  // the first context: acceptor and signals
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> idleGuards;
  WorkPool workers;
  tcp::acceptor acceptor{io};
  asio::signal_set signals{io, SIGTERM, SIGINT};
  std::atomic<bool> stopping{false};

  // Open connections, so that idle ones can be closed on stop.
  struct Conn {
    tcp::socket* socket;
    std::atomic<bool> busy{false};  // touched by the connection's own thread only
  };
  std::mutex connMu;
  std::list<Conn> conns;

  Impl(App& a, ServerOptions o)
      : app(a),
        opts(o),
        ios(MakeContexts(o.ioThreads ? o.ioThreads : std::thread::hardware_concurrency())),
        io(*ios.front()),
        workers("nk-worker", {.eager = std::max(8u, 4 * UsableCores()),
                              .max = o.workerThreads ? o.workerThreads : kDefaultWorkerThreads}) {}

  asio::awaitable<void> Accept() {
    for (std::size_t next = 0;; ++next) {
      // Connections are dealt to the contexts in turn.
      auto& ctx = *ios[next % ios.size()];
      auto [ec, socket] = co_await acceptor.async_accept(ctx, asio::as_tuple(asio::use_awaitable));
      if (ec) {
        if (stopping || ec == asio::error::operation_aborted) co_return;
        continue;  // e.g. too many open files: keep serving the others
      }
      socket.set_option(tcp::no_delay(true), ec);
      asio::co_spawn(ctx, Session(std::move(socket)), asio::detached);
    }
  }

  // Runs the chain on the worker pool and completes with its answer on the caller's own
  // context: one hand-over each way, no coroutine frame on the pool side.
  template <class Token>
  auto OnWorker(const Request& req, Token&& token) {
    return asio::async_initiate<Token, void(Response)>(
        [this, &req](auto handler) {
          // Tracked: the connection's context must not run out of work while its request is
          // away (during a stop it would return and the answer would never be written).
          auto home =
              asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
          workers.post([this, &req, home, handler = std::move(handler)]() mutable {
            Response out;
            try {
              out = app.Handle(req);
            } catch (const std::exception& e) {  // the chain recovers itself; this is its last net
              out = app.ParserError(Error::other(e.what()));
            } catch (...) {
              out = app.ParserError(Error::other("unknown failure"));
            }
            asio::post(home, [handler = std::move(handler), out = std::move(out)]() mutable {
              std::move(handler)(std::move(out));
            });
          });
        },
        token);
  }

  template <class Body>
  static void SetHeaders(bhttp::response<Body>& res, const Response& r, std::size_t length, bool keepAlive) {
    if (!r.contentType.empty()) res.set(bhttp::field::content_type, r.contentType);
    for (auto& [k, v] : r.headers) res.insert(k, v);
    res.content_length(length);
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

  // Writes the answer; a shared body (a cached file) is sent from where it is.
  asio::awaitable<beast::error_code> Write(tcp::socket& socket, Response&& r, unsigned version, bool head,
                                           bool keepAlive) {
    if (!r.sharedBody) {
      auto res = ToBeast(std::move(r), version, head, keepAlive);
      auto [ec, n] = co_await bhttp::async_write(socket, res, asio::as_tuple(asio::use_awaitable));
      co_return ec;
    }
    const std::shared_ptr<const std::string> body = std::move(r.sharedBody);
    bhttp::response<bhttp::span_body<const char>> res{static_cast<bhttp::status>(r.status), version};
    SetHeaders(res, r, body->size(), keepAlive);
    if (!head) res.body() = {body->data(), body->size()};
    auto [ec, n] = co_await bhttp::async_write(socket, res, asio::as_tuple(asio::use_awaitable));
    co_return ec;
  }

  asio::awaitable<void> Session(tcp::socket socket) {
    std::list<Conn>::iterator self;
    {
      std::lock_guard lock(connMu);
      self = conns.emplace(conns.end());
      self->socket = &socket;
    }
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(kBodyLimit);
      auto [ec, n] =
          co_await bhttp::async_read_header(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
      if (!ec && parser.get()[bhttp::field::expect] == "100-continue" && !parser.is_done()) {
        bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, 11};
        auto [wec, wn] = co_await bhttp::async_write(socket, cont, asio::as_tuple(asio::use_awaitable));
        ec = wec;
      }
      if (!ec && !parser.is_done()) {
        // The buffer reads as much as it has room for, at least 512 bytes: without room made
        // here a 2 MB upload arrives in 4,000 reads. It is given back after the request.
        const auto length = parser.content_length();
        buffer.reserve(std::min<std::size_t>(length ? *length : kBodyReadSize, kBodyReadSize));
        std::tie(ec, n) =
            co_await bhttp::async_read(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
        if (buffer.capacity() > kIdleBufferSize) buffer.shrink_to_fit();
      }
      if (ec) {
        if (ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
            ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
            ec == bhttp::error::partial_message || stopping) {
          break;
        }
        auto res = ToBeast(app.ParserError(ParserFailure(ec)), 11, false, false);
        co_await bhttp::async_write(socket, res, asio::as_tuple(asio::use_awaitable));
        co_await Drain(socket);
        break;
      }
      self->busy.store(true, std::memory_order_relaxed);
      bhttp::request<bhttp::string_body> req = parser.release();
      bool head = req.method() == bhttp::verb::head;
      bool keepAlive = req.keep_alive();
      unsigned version = req.version();

      Response out;
      if (auto cached = app.TryCached(req)) {
        out = std::move(*cached);
      } else {
        // Run the chain on a worker; resume here when it is done.
        out = co_await OnWorker(req, asio::use_awaitable);
      }
      bool stop = stopping.load();
      const beast::error_code wec = co_await Write(socket, std::move(out), version, head, keepAlive && !stop);
      self->busy.store(false, std::memory_order_relaxed);
      if (wec || !keepAlive || stop) break;
    }
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
    std::lock_guard lock(connMu);
    conns.erase(self);
  }

  // After refusing a request whose body is still arriving, read and drop the rest for a
  // moment before closing, so the client gets to read the answer instead of a reset.
  template <class Socket>
  static asio::awaitable<void> Drain(Socket& socket) {
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    asio::steady_timer timer(socket.get_executor());
    timer.expires_after(std::chrono::seconds(2));
    timer.async_wait([&socket](const beast::error_code& e) {
      if (!e) {
        beast::error_code ignored;
        socket.cancel(ignored);
      }
    });
    std::array<char, 64 * 1024> sink;
    std::size_t total = 0;
    while (total < 64u * 1024 * 1024) {
      auto [rec, n] =
          co_await socket.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
      if (rec) break;
      total += n;
    }
    timer.cancel();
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

Server::Server(App& app, ServerOptions opts) : impl_(std::make_unique<Impl>(app, opts)) {}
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
