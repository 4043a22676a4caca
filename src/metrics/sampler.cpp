#include "metrics/metrics.hpp"

namespace nookery::metrics {

Sampler::Sampler(std::chrono::milliseconds interval) : interval_(interval) {
  latest_.store(std::make_shared<const Figures>(probe_.Sample()));
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void Sampler::Run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  // The wait ends early, with true, as soon as a stop is requested.
  while (!wake_.wait_for(lock, stop, interval_, [] { return false; })) {
    latest_.store(std::make_shared<const Figures>(probe_.Sample()));
  }
}

}  // namespace nookery::metrics
