// Process-wide settings and liveness state. Settings are written during start-up, before the
// listener exists, and only read afterwards.
#pragma once
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

namespace nuvra {

inline constexpr const char* kVersion = NUVRA_VERSION;  // "1.0.4"
inline constexpr const char* kAppName = "Nuvra";

struct Settings {
  bool official = false;       // also accept payment settings from other computers' sessions
  std::string turnSecret;      // TURN shared secret; empty: no TURN entry is handed out
  std::string siteDir;         // site folder laid over the embedded client; empty: none
  bool serverOnly = false;

  // Deployment settings read from the environment (with build-time defaults).
  std::string officialUrl;        // NUVRA_OFFICIAL_URL
  std::string devPasswordSha256;  // NUVRA_DEV_PASSWORD_SHA256, lower-case hex
  std::string mpApi;              // MP_API
  std::string stunUrls;           // NUVRA_STUN_URLS, comma separated
  std::string payerEmail;         // NUVRA_PAYER_EMAIL
  std::string updatePubKey;       // NUVRA_UPDATE_PUBKEY: PEM public key that signs releases

  // Reads the environment; called once at start, before the options are parsed.
  void loadEnvironment();
};

Settings& settings();

// Window-mode liveness: the last "/api/ping" and the open realtime sessions from this computer.
struct Liveness {
  // Guards lastPing only.
  std::mutex pingMutex;
  std::chrono::steady_clock::time_point lastPing;

  std::atomic<int32_t> localClients{0};

  void ping();
  void setLastPing(std::chrono::steady_clock::time_point t);
  std::chrono::steady_clock::duration sinceLastPing();
};

Liveness& liveness();

// Reads an environment variable; "" when unset.
std::string envStr(const char* name);

}  // namespace nuvra
