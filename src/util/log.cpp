// The standard logger's line format.
#include "util/log.hpp"

#include <cstdio>
#include <ctime>

#include "util/clock.hpp"

namespace nuvra {

void stderrLog(const std::string& line) {
  std::time_t t = std::chrono::system_clock::to_time_t(Clock::now());
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  // localtime_r is the reentrant form; on Windows, localtime_s takes the same arguments in reverse
  // order.
  localtime_r(&t, &tm);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string out = stamp + line;
  if (out.empty() || out.back() != '\n') out += '\n';
  // The stamp, the text and a single ending newline leave in one fwrite call and are flushed at
  // once.
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace nuvra
