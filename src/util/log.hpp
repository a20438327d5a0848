// The process log: in server-only mode each line goes to standard error after the local date
// and time; in window mode lines are discarded.
#pragma once
#include <functional>
#include <string>

namespace nuvra {

using LogFn = std::function<void(const std::string& line)>;

// Writes "2026/12/15 08:01:02 line\n" to standard error in one write.
void stderrLog(const std::string& line);
inline void discardLog(const std::string&) {}

}  // namespace nuvra
