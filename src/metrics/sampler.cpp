#include "metrics/metrics.hpp"

namespace nookery::metrics {

Sampler::Sampler(std::chrono::milliseconds interval) : interval_(interval) {
  latest_.store(std::make_shared<const Figures>(probe_.Sample()));
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void Sampler::Run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    // Wakes early when a stop is requested; the result says nothing about which happened.
    wake_.wait_for(lock, stop, interval_, [] { return false; });
    if (stop.stop_requested()) return;
    latest_.store(std::make_shared<const Figures>(probe_.Sample()));
  }
}

}  // namespace nookery::metrics
