// Pix payments: the payment store (the host's provider settings in "pagamento.json", the orders
// in "pix-pedidos.json"), the one authenticated request to the provider's API, charges, the
// polling loop, and the delivery of paid coin packs to the buyer's connection by client id.
//
// Locking: `mu` guards cfg, orders and the writing of both files. Where the hub's mutex is held
// too, it was taken first. No mutex is held during a request to the provider.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/clock.hpp"
#include "util/httpclient.hpp"
#include "util/json.hpp"

namespace nuvra::realtime {
class Hub;
struct User;
}  // namespace nuvra::realtime

namespace nuvra::pix {

using namespace std::chrono_literals;

struct Pack {
  int64_t coins;
  int64_t bonus;
  double price;  // reais
  int64_t granted() const { return coins + bonus; }
};
// The client's token shop lists the same packs in the same order: requests name a pack by index.
inline constexpr std::array<Pack, 4> kPacks = {{{1200, 0, 9.90}, {2600, 200, 19.90}, {7000, 1000, 49.90}, {15000, 3000, 99.90}}};

inline constexpr auto kCreateGap = 3s;                        // between two accepted charge requests of a person
inline constexpr int64_t kChargeLifeMs = 30 * 60'000;         // the charge's expiry sent to the provider and the buyer
inline constexpr int64_t kReofferMs = 28 * 60'000;            // a pending charge younger than this is shown again
inline constexpr int64_t kExpireMs = 35 * 60'000;             // a charge still unpaid after this is given up
inline constexpr int64_t kKeepMs = 60LL * 86'400'000;         // orders are forgotten 60 days after creation
inline constexpr auto kPollPeriod = 5s;
inline constexpr auto kRequestTimeout = 20s;                  // the whole exchange with the provider
inline constexpr size_t kReplyLimit = 4 * 1024 * 1024;
inline constexpr size_t kTokenChars = 200;
inline constexpr size_t kFirstNameChars = 30;
inline constexpr size_t kAckToChars = 20;
inline constexpr size_t kAckModeChars = 8;
inline constexpr int kFileMode = 0600;
inline constexpr const char* kSettingsFile = "pagamento.json";
inline constexpr const char* kOrdersFile = "pix-pedidos.json";
inline constexpr std::string_view kProdPrefix = "APP_USR-";  // the provider's production access tokens
inline constexpr std::string_view kTestPrefix = "TEST-";     // and its test access tokens
inline constexpr const char* kShopName = "Loja de Tokens";

// Order states.
inline constexpr const char* kPending = "pendente";
inline constexpr const char* kPaid = "pago";
inline constexpr const char* kDelivered = "entregue";
inline constexpr const char* kExpired = "expirado";

struct PixCfg {
  std::string Token;  // "mercadopago_token"; empty: Pix is off
  std::string Email;  // "email_comprador"; may be empty
};

struct PixOrder {
  std::string ID;      // the provider's payment id, decimal text
  int64_t Pack = 0;
  int64_t Tokens = 0;  // coins granted on payment
  double Amount = 0;   // reais
  std::string Cid;     // the buyer's client id
  std::string Name;    // the buyer's display name
  std::string Status;
  int64_t Created = 0;  // ms since the epoch
  std::string QR;       // the copy-and-paste code
  std::string Img;      // the QR picture as Base64 PNG; memory only

  Json toJson() const;  // the nine stored members
  static PixOrder fromJson(const Json& j);
};

// One exchange with the provider: ok when it completed (any status); body is the reply when it
// was a JSON object, else an empty object.
struct ApiReply {
  bool ok = false;
  int status = 0;
  Json body = Json::object();
  std::string error;
};

// Starts a task that may block (a request to the provider) and returns at once.
using Spawn = std::function<void(std::function<void()>)>;
using Transport = std::function<httpclient::Response(const httpclient::Request&)>;

// Whether a token has an access token's form: empty, or beginning with either prefix.
bool tokenFormOk(std::string_view token);
// The developer's error text for a token of the wrong form.
std::string tokenFormError();
// A time in local time as 2024-05-01T12:30:00.000-03:00.
std::string localStamp(SystemTime t);
// A number member cut toward zero (saturating); 0 when missing or not a number.
int64_t truncMember(const Json& msg, const char* key);

class PixStore {
 public:
  // Creates the data folder and reads both files; missing or invalid files give empty state.
  PixStore(realtime::Hub& hub, std::string dataDir, std::string apiBase, Spawn spawn,
           Transport send = httpclient::send);

  std::mutex mu;  // guards cfg, orders and the writing of both files
  const std::string dir;
  PixCfg cfg;
  std::map<std::string, PixOrder> orders;  // by order id
  realtime::Hub& h;
  const std::string api;  // without a trailing slash

  // ---- settings and the provider (pix.cpp) ------------------------------------------------
  bool on();  // takes mu
  // Stores the token trimmed (empty switches Pix off) and the e-mail trimmed when one is given,
  // then writes the settings file. Takes mu.
  void setToken(std::string_view token, std::string_view email);
  // Forgets orders created more than 60 days ago, then writes the orders file. Caller holds mu.
  void saveOrders();
  // The one request to the provider: bearer token, JSON content type, optional idempotency key.
  // Takes mu only to copy the token. Blocks: never call it with a mutex held.
  ApiReply req(const std::string& method, const std::string& path, const Json* body, const std::string& idemKey);
  // The developer's text after a token was saved: asks the provider who the token belongs to
  // unless the token is empty. Blocks.
  std::string verifyText(bool tokenEmpty);
  // Runs verifyText as a task and sends its result to the developer as "admin-info".
  void startVerification(const std::string& devId, bool tokenEmpty);

  // ---- orders (pix_orders.cpp) ----------------------------------------------------------
  // One charge request for a person, run as a task; every reply goes to whoever has personId
  // at that moment. Blocks.
  void create(const std::string& personId, const std::string& cid, const std::string& name, int64_t pack);
  // One polling cycle: expire old charges, ask the provider about the others, deliver. Blocks.
  void pollOnce();
  // Runs pollOnce every period for the life of the process, on a thread of its own.
  void startPoller(std::chrono::milliseconds period);
  // Hands every paid order to a connection with the buyer's client id. Takes the hub's mutex.
  void deliverAll();
  // The same with the hub's mutex held by the caller; a non-empty cid limits it to that buyer.
  void deliverLocked(std::string_view cid);
  // "pix-info" and "pix-create" from a person in a room. Caller holds the hub's mutex.
  void pixMsg(realtime::User& person, const std::string& type, const Json& msg);

  void spawn(std::function<void()> task) { spawn_(std::move(task)); }

 private:
  void reply(const std::string& personId, const Json& msg);
  Spawn spawn_;
  Transport send_;
};

// Relays a client's "coins-ack" to the developer it names, when that person is logged in to the
// developer panel. Caller holds the hub's mutex.
void coinsAck(realtime::Hub& hub, realtime::User& person, const Json& msg);

// The process-wide store (null until created), reached by the hub's handlers.
PixStore* pixStore();
// Creates the store on the data folder and the configured API base, and starts the poller.
PixStore& newPixStore(realtime::Hub& hub, Spawn spawn);
// Makes a store the process-wide one (tests give theirs a fake provider); null clears it. Never
// replace a store whose poller runs: the poller keeps using it for the life of the process.
PixStore* setPixStore(std::unique_ptr<PixStore> store);

}  // namespace nuvra::pix
