// The payment store's settings and files, the authenticated request to the provider, and the
// token checks. The access token lives only in memory and in "pagamento.json": it is never
// logged and never sent to a client.
#include "features/pix.hpp"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>

#include "app/folders.hpp"
#include "app/settings.hpp"
#include "realtime/hub.hpp"
#include "util/atomic_file.hpp"
#include "util/text.hpp"

namespace nuvra::pix {

namespace {

// Both files use the indented form: one space per nesting level.
std::string indented(const Json& v) { return v.dump(1, ' ', false, Json::error_handler_t::replace); }

// Missing or unreadable files, and text that isn't a JSON object, all give an empty object, so the
// constructor starts from empty state instead of failing.
Json readJsonFile(const std::string& path) {
  std::string text;
  if (!readFile(path, text)) return Json::object();
  Json j = parseJson(text);
  return j.is_object() ? j : Json::object();
}

double getDouble(const Json& j, const char* key) { return getNum(j, key); }

// A function-local static, so the slot exists on first use by pixStore, setPixStore or
// newPixStore; the unique_ptr owns the process-wide store.
std::unique_ptr<PixStore>& storeSlot() {
  static std::unique_ptr<PixStore> store;
  return store;
}

}  // namespace

// The empty token passes because saving an empty token is how Pix is switched off; otherwise only
// the start is compared, so the bare prefix "TEST-" also passes.
bool tokenFormOk(std::string_view token) {
  return token.empty() || token.substr(0, kProdPrefix.size()) == kProdPrefix ||
         token.substr(0, kTestPrefix.size()) == kTestPrefix;
}

std::string tokenFormError() {
  return "Esse não parece um Access Token do Mercado Pago (começa com " + std::string(kProdPrefix) + ").";
}

std::string localStamp(SystemTime t) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // Seconds are floored rather than truncated, so the millisecond part stays in 0..999: for ms =
  // -1, secs = (-1 - 999) / 1000 = -1 and frac = -1 + 1000 = 999.
  std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  int frac = static_cast<int>(ms - static_cast<int64_t>(secs) * 1000);
  std::tm tm{};
  long offset = 0;  // seconds east of UTC
#ifdef _WIN32
  localtime_s(&tm, &secs);
  std::tm copy = tm;
  // _mkgmtime reads the local broken-down time as if it were UTC, so its difference from secs is
  // the offset east: at UTC-3, local 09:00 for 12:00 UTC gives -10800.
  offset = static_cast<long>(_mkgmtime(&copy) - secs);
#else
  localtime_r(&secs, &tm);
  offset = tm.tm_gmtoff;
#endif
  char sign = offset < 0 ? '-' : '+';
  // The offset in whole minutes, printed as hours and minutes after the sign: -10800 s gives a =
  // 180, so "-03:00".
  long a = std::labs(offset) / 60;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac, sign, a / 60, a % 60);
  return buf;
}

int64_t truncMember(const Json& msg, const char* key) {
  if (!msg.is_object()) return 0;
  auto it = msg.find(key);
  if (it == msg.end() || !it->is_number()) return 0;
  // Signed integers are returned exactly; unsigned ones above INT64_MAX saturate, and any other
  // number is a double cut toward zero, so 2.9 gives 2 and -2.9 gives -2.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
  if (it->is_number_unsigned()) {
    uint64_t u = it->get<uint64_t>();
    return u > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : int64_t(u);
  }
  double d = std::trunc(it->get<double>());
  if (std::isnan(d)) return 0;
  // 9223372036854775807.0 rounds to 2^63 as a double, so this catches every value the cast could
  // not hold, infinity included; -2^63 itself is exact.
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// Img is left out, so the QR picture never reaches the orders file and is empty for orders read
// back at startup.
Json PixOrder::toJson() const {
  return Json{{"id", ID},         {"pack", Pack},     {"tokens", Tokens},   {"amount", Amount}, {"cid", Cid},
              {"name", Name},     {"status", Status}, {"created", Created}, {"qr", QR}};
}

PixOrder PixOrder::fromJson(const Json& j) {
  PixOrder o;
  o.ID = getStr(j, "id");
  o.Pack = getInt(j, "pack");
  o.Tokens = getInt(j, "tokens");
  o.Amount = getDouble(j, "amount");
  o.Cid = getStr(j, "cid");
  o.Name = getStr(j, "name");
  o.Status = getStr(j, "status");
  o.Created = getInt(j, "created");
  o.QR = getStr(j, "qr");
  return o;
}

PixStore::PixStore(realtime::Hub& hub, std::string dataDir, std::string apiBase, Spawn spawn, Transport send)
    : dir(std::move(dataDir)), h(hub), api(std::move(apiBase)), spawn_(std::move(spawn)), send_(std::move(send)) {
  std::error_code ec;
  // Errors from creating the folder are ignored: the reads below then find no files and the store
  // starts empty.
  std::filesystem::create_directories(dir, ec);
  Json c = readJsonFile(joinPath(dir, kSettingsFile));
  cfg.Token = getStr(c, "mercadopago_token");
  cfg.Email = getStr(c, "email_comprador");
  Json o = readJsonFile(joinPath(dir, kOrdersFile));
  for (auto& [id, v] : o.items()) {
    if (!v.is_object()) continue;
    PixOrder order = PixOrder::fromJson(v);
    // A stored order with no id takes its key in the orders file.
    if (order.ID.empty()) order.ID = id;
    orders[id] = std::move(order);
  }
}

bool PixStore::on() {
  std::lock_guard lock(mu);
  return !cfg.Token.empty();
}

void PixStore::setToken(std::string_view token, std::string_view email) {
  std::lock_guard lock(mu);
  cfg.Token = trimSpace(token);
  // An empty e-mail keeps the one already saved, so the token can be changed alone.
  if (!email.empty()) cfg.Email = trimSpace(email);
  // The file is written while mu is still held, so two saves can't interleave and the file matches
  // memory.
  writeFileAtomic(joinPath(dir, kSettingsFile),
                  indented(Json{{"mercadopago_token", cfg.Token}, {"email_comprador", cfg.Email}}), kFileMode);
}

void PixStore::saveOrders() {
  // Pruning happens on every save: an order created 61 days ago is erased from memory as well, not
  // only left out of the file.
  int64_t oldest = Clock::unixMs() - kKeepMs;
  Json all = Json::object();
  for (auto it = orders.begin(); it != orders.end();) {
    if (it->second.Created < oldest) {
      it = orders.erase(it);
      continue;
    }
    all[it->first] = it->second.toJson();
    ++it;
  }
  writeFileAtomic(joinPath(dir, kOrdersFile), indented(all), kFileMode);
}

ApiReply PixStore::req(const std::string& method, const std::string& path, const Json* body, const std::string& idemKey) {
  std::string token;
  {
    // The token is copied under mu and the lock released before the request, so a slow provider,
    // up to kRequestTimeout, never holds up others that need mu.
    std::lock_guard lock(mu);
    token = cfg.Token;
  }
  httpclient::Request r;
  r.method = method;
  r.url = api + path;
  r.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
  if (!idemKey.empty()) r.headers.emplace_back("X-Idempotency-Key", idemKey);
  if (body) r.body = dumpJson(*body);
  r.timeout = kRequestTimeout;
  r.maxBody = kReplyLimit;
  httpclient::Response res = send_(r);
  ApiReply out;
  // ok is false only when the exchange itself failed; a 4xx or 5xx reply still counts as ok and
  // callers check status.
  if (!res.ok) {
    out.error = res.error;
    return out;
  }
  out.ok = true;
  out.status = res.status;
  Json j = parseJson(res.body);
  // A reply that isn't a JSON object leaves body as the empty object.
  if (j.is_object()) out.body = std::move(j);
  return out;
}

std::string PixStore::verifyText(bool tokenEmpty) {
  if (tokenEmpty) return "Pix automático DESLIGADO.";
  // Three outcomes: no exchange, a refusal (status 300 or above), or success with the account's
  // nickname from the reply.
  ApiReply r = req("GET", "/users/me", nullptr, "");
  if (!r.ok) return "Token salvo, mas não consegui falar com o Mercado Pago agora (internet?).";
  if (r.status >= 300)
    return "Token salvo, mas o Mercado Pago disse que ele é inválido. Confira se copiou o Access Token de PRODUÇÃO.";
  return "✅ Pix automático LIGADO na conta " + getStr(r.body, "nickname") + ". Os pagamentos já liberam tokens sozinhos.";
}

void PixStore::startVerification(const std::string& devId, bool tokenEmpty) {
  // The task captures this, so the store must outlive it; verifyText runs with no mutex held and
  // only the send takes the hub's mutex.
  spawn([this, devId, tokenEmpty] {
    Json msg{{"t", "admin-info"}, {"msg", verifyText(tokenEmpty)}};
    h.withLock([&] { h.sendTo(devId, msg); });
  });
}

void PixStore::reply(const std::string& personId, const Json& msg) {
  // Takes the hub's mutex, so callers must not already hold it; create calls this from its task.
  h.withLock([&] { h.sendTo(personId, msg); });
}

PixStore* pixStore() { return storeSlot().get(); }

PixStore* setPixStore(std::unique_ptr<PixStore> store) {
  // Assigning destroys any previous store.
  storeSlot() = std::move(store);
  return storeSlot().get();
}

PixStore& newPixStore(realtime::Hub& hub, Spawn spawn) {
  setPixStore(std::make_unique<PixStore>(hub, dataDir(), settings().mpApi, std::move(spawn)));
  // A variable value that atol can't read as a positive number, 0 included, leaves the default
  // period of kPollPeriod.
  auto period = std::chrono::duration_cast<std::chrono::milliseconds>(kPollPeriod);
  // Test seam: black-box tests shorten the polling period so they need not wait 5 seconds a cycle.
  if (long ms = std::atol(envStr("NUVRA_TEST_PIX_POLL_MS").c_str()); ms > 0) period = std::chrono::milliseconds(ms);
  storeSlot()->startPoller(period);
  return *storeSlot();
}

}  // namespace nuvra::pix
