#pragma once
// HTTP/1.1 over TCP (IPv4): one coroutine per connection on the I/O threads; the chain runs
// on a bounded worker pool so that database, bcrypt, image and mail work never blocks I/O.
#include <atomic>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "http/app.hpp"

namespace nookery::http {

// Requests that wait on the database hold a worker each; PostgreSQL's usual 100 connections
// leave this many workers at least 150 for everything else. A worker starts only when a request
// finds none free (beyond four per core only when the queued requests stand still) and ends
// after a minute without work.
constexpr unsigned kDefaultWorkerThreads = 256;

struct ServerOptions {
  unsigned ioThreads = 0;      // 0: one per core
  unsigned workerThreads = 0;  // the most requests in the chain at once; 0: kDefaultWorkerThreads
};

class Server {
 public:
  Server(App& app, ServerOptions opts = {});
  ~Server();

  // Binds ":" + port on every IPv4 address. The error text follows "failed to listen: ".
  Status Listen(const std::string& port);
  // Serves until SIGTERM or SIGINT, then stops accepting, finishes open requests and returns.
  void Run();
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nookery::http
