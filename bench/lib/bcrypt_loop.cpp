// The login row's reference: bcrypt cost-10 checks with libxcrypt, one thread per core, for a
// fixed time. Prints "NK_RESULT rps=<hashes per second> hashes=<count> threads=<n>".
//   bcrypt_loop SECONDS [THREADS]
#include <crypt.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : std::thread::hardware_concurrency();
  if (threads == 0) threads = 1;

  // One stored hash, made the way the service makes them ($2b$, cost 10).
  const char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2b$", 10, salt, sizeof salt, setting, sizeof setting) == nullptr) {
    std::perror("crypt_gensalt_rn");
    return 1;
  }
  auto data = std::make_unique<crypt_data>();
  const char* made = crypt_rn("bench-password-1", setting, data.get(), sizeof(crypt_data));
  if (made == nullptr || made[0] == '*') {
    std::fprintf(stderr, "crypt_rn failed\n");
    return 1;
  }
  const std::string hash = made;

  std::atomic<bool> stop{false};
  std::atomic<long> total{0};
  std::vector<std::thread> pool;
  const auto start = std::chrono::steady_clock::now();
  for (unsigned i = 0; i < threads; ++i) {
    pool.emplace_back([&] {
      auto d = std::make_unique<crypt_data>();
      long n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        const char* out = crypt_rn("bench-password-1", hash.c_str(), d.get(), sizeof(crypt_data));
        if (out == nullptr || std::strcmp(out, hash.c_str()) != 0) std::abort();
        ++n;
      }
      total += n;
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : pool) t.join();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("NK_RESULT rps=%.2f hashes=%ld threads=%u\n", total.load() / elapsed, total.load(), threads);
  return 0;
}
