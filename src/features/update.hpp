// The version check against the official server, the pending update, and the routes that hand
// out this copy's version and executable and start a signed self-update.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "util/httpclient.hpp"

namespace nuvra::http {
class Router;
}

namespace nuvra {

inline constexpr const char* kAppId = "darvo";  // answered with the version

inline constexpr auto kCheckTimeout = std::chrono::seconds(6);
inline constexpr auto kCheckRetryWait = std::chrono::seconds(20);
inline constexpr int kCheckAttempts = 3;
inline constexpr auto kDownloadTimeout = std::chrono::seconds(300);
inline constexpr size_t kMaxUpdateBytes = 200u * 1024 * 1024;
inline constexpr size_t kMinUpdateBytes = 1024 * 1024;
inline constexpr size_t kMaxSignatureBytes = 4096;

// Whether `candidate` is newer than `current`: the first four dot-separated numbers compared in
// order, a missing or non-numeric part counting as 0.
bool newerVersion(std::string_view candidate, std::string_view current);

// The "version" member (any letter case) of a JSON object body; "" when there is none.
std::string versionFromBody(std::string_view body);

// Whether a version text is made only of decimal digits and points (and is not empty).
bool plainVersion(std::string_view v);

// The official server's base address with trailing slashes removed; "" unless it is https.
std::string officialBase(std::string base);

// The check itself, with the network and the waiting handed in: up to three attempts 20 seconds
// apart; returns the newer version found, or "".
using SendFn = std::function<httpclient::Response(const httpclient::Request&)>;
using SleepFn = std::function<void(std::chrono::milliseconds)>;
std::string findNewerVersion(const std::string& base, const SendFn& send, const SleepFn& sleep);

// Runs once in the background in window mode and records a pending update.
void checkUpdate();

// The newer version found by the check, or "". Set at most once, never cleared.
std::string pendingUpdate();

// What a downloaded update must be before it is saved and started: status 200, 1 MiB to
// 200 MiB, the platform's executable magic first ("MZ" on Windows, ELF elsewhere), and a valid
// signature by the publisher's key.
bool updateAcceptable(int status, std::string_view body, std::string_view sig, std::string_view pubPem);

// "/api/version", "/api/update.exe", "/api/update.sig" and "/api/selfupdate".
void addUpdateRoutes(http::Router& router);

}  // namespace nuvra
