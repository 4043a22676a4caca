#pragma once
// HTTP/1.1 over TCP (IPv4), and over TLS beside it: one coroutine per connection on the I/O threads; the
// chain runs on a bounded worker pool so that database, bcrypt, image and mail work never blocks I/O.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "http/chain.hpp"
#include "http/client_address.hpp"
#include "tls/server_context.hpp"

namespace nookery::http {

// Requests that wait on the database hold a worker each; PostgreSQL's usual 100 connections
// leave this many workers at least 150 for everything else. A worker starts only when a request
// finds none free (beyond four per core only when the queued requests stand still) and ends
// after a minute without work.
constexpr unsigned kDefaultWorkerThreads = 256;

// Every wait on a client has a limit and every buffer a budget (the settings HTTP_*).
struct ServerOptions {
  unsigned ioThreads = 0;      // 0: one per core
  unsigned workerThreads = 0;  // the most requests in the chain at once; 0: kDefaultWorkerThreads
  // A new connection must begin its request, and a request's head arrive from its first byte,
  // within this.
  std::chrono::seconds headerTimeout{30};
  // A body must bring at least bodyMinRate bytes per second, counted over each window.
  std::int64_t bodyMinRate = 1024;
  std::chrono::seconds bodyRateWindow{10};
  // A kept-alive connection waits this long for its next request.
  std::chrono::seconds idleTimeout{75};
  // An answer must make progress (the client reads some of it) within this.
  std::chrono::seconds writeTimeout{60};
  // Connections open at once. Near the cap a new connection makes the longest-idle kept-alive
  // one close; one beyond it, with none idle, is closed as soon as it is accepted.
  std::size_t maxConns = 10000;
  // Connections of one client address at once; one beyond is closed as soon as it is accepted.
  // A trusted proxy's connections are counted by the client each request comes from, for the
  // time the request is served; beyond it the request is answered 503.
  std::size_t maxConnsPerAddress = 256;
  // Bytes of request bodies held in memory by all connections together; one client address may
  // hold (or wait for) a quarter of it, beyond which a body is answered 503.
  std::int64_t bodyMemory = 64 * 1024 * 1024;
  // Whose X-Forwarded-For names the client.
  TrustedProxies proxies;
};

class Server {
 public:
  Server(Chain& app, ServerOptions opts = {});
  ~Server();

  // Binds ":" + port on every IPv4 address. The error text follows "failed to listen: ".
  Status Listen(const std::string& port);
  // Also serves HTTPS on port (every IPv4 address): the same sessions, limits and time-outs,
  // the handshake within the header time-out, and the per-address counts shared with plain
  // HTTP. Each connection keeps the pair it began with; SIGHUP, and a change of either file
  // (looked at every few seconds), load the pair again without touching open connections.
  Status ListenTLS(const std::string& port, tls::ContextHolder& pair);
  // Serves until SIGTERM or SIGINT, then stops accepting, finishes open requests and returns.
  void Run();
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nookery::http
