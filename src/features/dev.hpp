// Developer operations over the realtime connection: the password login with its per-connection
// throttle, coin grants and look-ups, ad board removal, the host's payment token and the sales
// summary; and the start-up that creates the stores and hands the hub its feature handlers.
#pragma once
#include <chrono>
#include <string>
#include <string_view>

#include "features/pix.hpp"
#include "util/json.hpp"

namespace nuvra::realtime {
class Hub;
struct User;
}  // namespace nuvra::realtime

namespace nuvra::dev {

using namespace std::chrono_literals;

inline constexpr int kFreeAttempts = 5;    // wrong passwords before the throttle starts
inline constexpr auto kThrottle = 60s;     // one attempt per this once throttled
inline constexpr size_t kOpChars = 20;
inline constexpr size_t kPassChars = 200;
inline constexpr size_t kTargetChars = 20;
inline constexpr size_t kModeChars = 8;
inline constexpr size_t kSlotChars = 20;
inline constexpr size_t kTokenChars = 200;
inline constexpr size_t kEmailChars = 80;
inline constexpr double kMaxCoins = 10'000'000;

// Whether SHA-256(password) equals the configured digest (64 hex digits), compared in constant
// time. A digest that is not exactly 32 bytes of hex fails every password.
bool devOk(std::string_view password, std::string_view digestHex);

// "admin" from a person in a room. Caller holds the hub's mutex; the ad store's and the payment
// store's mutexes are taken inside it.
void adminMsg(realtime::Hub& hub, realtime::User& person, const Json& msg);

// Registers "admin", "pix-info", "pix-create", "coins-ack" and the hello hook (which delivers
// paid packs to a buyer who comes back) with the hub; they use the process-wide stores.
void registerHandlers(realtime::Hub& hub);

// Creates the ad store and the payment store (which starts polling) on the data folder, then
// registers the handlers. Call before serving starts.
void startFeatures(realtime::Hub& hub, pix::Spawn spawn);

}  // namespace nuvra::dev
