// The clock seam: everything that depends on time reads it here, so tests can move time.
#pragma once
#include <atomic>
#include <chrono>

namespace nuvra {

using SystemTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;

struct Clock {
  // An offset added to both clocks; only tests change it.
  static inline std::atomic<int64_t> skewMs{0};

  static SystemTime now() { return std::chrono::system_clock::now() + std::chrono::milliseconds(skewMs.load()); }
  static SteadyTime steadyNow() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(skewMs.load());
  }
  static int64_t unixMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
  }
};

}  // namespace nuvra
