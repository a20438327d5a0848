// Settings from the environment and the liveness state.
#include "app/settings.hpp"

#include <algorithm>
#include <cstdlib>

#include "util/clock.hpp"

namespace nuvra {

// An unset variable and one set to "" both give "".
std::string envStr(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

namespace {
// An empty variable falls back to the build-time default as well.
std::string envOr(const char* name, const char* fallback) {
  std::string v = envStr(name);
  return v.empty() ? std::string(fallback) : v;
}
}  // namespace

void Settings::loadEnvironment() {
  turnSecret = envOr("NUVRA_TURN_SECRET", NUVRA_DEFAULT_TURN_SECRET);
  officialUrl = envOr("NUVRA_OFFICIAL_URL", NUVRA_DEFAULT_OFFICIAL_URL);
  devPasswordSha256 = envOr("NUVRA_DEV_PASSWORD_SHA256", NUVRA_DEFAULT_DEV_PASSWORD_SHA256);
  // Lower-cased so a digest given in upper-case hex still matches.
  std::transform(devPasswordSha256.begin(), devPasswordSha256.end(), devPasswordSha256.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  mpApi = envOr("MP_API", NUVRA_DEFAULT_MP_API);
  while (!mpApi.empty() && mpApi.back() == '/') mpApi.pop_back();
  stunUrls = envOr("NUVRA_STUN_URLS", NUVRA_DEFAULT_STUN_URLS);
  payerEmail = envOr("NUVRA_PAYER_EMAIL", NUVRA_DEFAULT_PAYER_EMAIL);
  // A PEM key may come on one line with "\n" escapes (build-time defaults, service files).
  updatePubKey = envOr("NUVRA_UPDATE_PUBKEY", NUVRA_DEFAULT_UPDATE_PUBKEY);
  // Each two-character backslash-n becomes a real newline; the search restarts from the start
  // after each replacement.
  for (size_t at; (at = updatePubKey.find("\\n")) != std::string::npos;) updatePubKey.replace(at, 2, "\n");
}

// Created on first call; initialization of a function-local static is thread-safe.
Settings& settings() {
  static Settings s;
  return s;
}

void Liveness::ping() { setLastPing(Clock::steadyNow()); }

void Liveness::setLastPing(std::chrono::steady_clock::time_point t) {
  std::lock_guard lock(pingMutex);
  lastPing = t;
}

// Before any ping, lastPing is the clock's epoch, so the result is very large.
std::chrono::steady_clock::duration Liveness::sinceLastPing() {
  std::lock_guard lock(pingMutex);
  return Clock::steadyNow() - lastPing;
}

Liveness& liveness() {
  static Liveness l;
  return l;
}

}  // namespace nuvra
