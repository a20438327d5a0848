// The background version check against the official server.
#pragma once
#include <string>

namespace nuvra {

// Runs once in the background in window mode and records a pending update.
void checkUpdate();

// The newer version found by the check, or "".
std::string pendingUpdate();

}  // namespace nuvra
