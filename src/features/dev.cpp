// The developer message family ("admin" in; "admin-ok", "admin-err", "admin-info", "admin-pix"
// out) and the wiring of the feature handlers into the hub.
#include "features/dev.hpp"

#include <algorithm>
#include <cmath>

#include "app/folders.hpp"
#include "app/settings.hpp"
#include "features/ads.hpp"
#include "realtime/hub.hpp"
#include "util/clock.hpp"
#include "util/crypto.hpp"
#include "util/text.hpp"

namespace nuvra::dev {

namespace {

// Error and notice replies of the developer family, each carrying its text under "msg".
Json adminErr(std::string_view msg) { return Json{{"t", "admin-err"}, {"msg", msg}}; }
Json adminInfo(std::string_view msg) { return Json{{"t", "admin-info"}, {"msg", msg}}; }

// Every operation reads its inputs through here, clipping each string member to its own limit from
// dev.hpp.
std::string member(const Json& msg, const char* key, size_t n) { return clipStr(getStr(msg, key), n); }

// Hex digits to bytes; false on an odd length or a non-hex digit.
bool unhex(std::string_view s, std::string& out) {
  // Maps one hex digit of either case to 0 to 15, and anything else to -1 so the loop below can
  // reject it.
  auto val = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // An odd count cannot pair into bytes. After a bad digit, out holds the bytes decoded so far, so
  // callers go by the return value only.
  if (s.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = val(s[i]), lo = val(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // The first digit of a pair fills the upper four bits: "a3" gives 10 << 4 | 3, the byte 0xA3.
    out += static_cast<char>(hi << 4 | lo);
  }
  return true;
}

void login(realtime::Hub& hub, realtime::User& u, const Json& msg) {
  SteadyTime now = Clock::steadyNow();
  // After kFreeAttempts wrong passwords, a try within kThrottle of the last failure is refused
  // unchecked. devFailT moves only on a wrong password, so refused tries do not extend the wait.
  // Example: after five failures, a try 30 s after the fifth is refused, and one at 61 s is
  // checked.
  if (u.devFails >= kFreeAttempts && now - u.devFailT < kThrottle) {
    u.send(adminErr("Muitas tentativas. Espere 1 minuto."));
    return;
  }
  // Success makes this connection admin and clears the count. devFailT can stay stale because the
  // count test comes first.
  if (devOk(member(msg, "pass", kPassChars), settings().devPasswordSha256)) {
    u.admin = true;
    u.devFails = 0;
    u.send(Json{{"t", "admin-ok"}});
    hub.log("[dev] " + u.Name + " entrou no painel do desenvolvedor");
    return;
  }
  // Both fields move together, so the throttle window always starts at the latest wrong password.
  ++u.devFails;
  u.devFailT = now;
  u.send(adminErr("Senha errada."));
}

void coins(realtime::Hub& hub, realtime::User& dev, const Json& msg) {
  // The target must be online now: the coins message goes only to that person's own connection,
  // with the developer's name and ID.
  realtime::User* target = hub.findPerson(member(msg, "target", kTargetChars));
  if (!target) {
    dev.send(adminErr("Essa pessoa não está mais online."));
    return;
  }
  std::string mode = member(msg, "mode", kModeChars);
  // An unknown or missing mode becomes "query", which is still sent to the target but not logged.
  if (mode != "add" && mode != "remove" && mode != "set") mode = "query";
  // A negative amount becomes 0, one above kMaxCoins becomes kMaxCoins, and fractions are dropped:
  // 12.9 gives 12.
  auto amount = static_cast<int64_t>(std::floor(std::clamp(getNum(msg, "amount"), 0.0, kMaxCoins)));
  target->send(Json{{"t", "coins"}, {"mode", mode}, {"amount", amount}, {"by", dev.Name}, {"from", dev.ID}});
  if (mode != "query")
    hub.log("[dev] " + dev.Name + ": " + mode + " " + std::to_string(amount) + " tokens para " + target->Name);
}

void adRemove(realtime::Hub& hub, realtime::User& dev, const Json& msg) {
  ads::AdStore* store = ads::adStore();
  // Returns without a reply when there is no store or the slot was already free, so no reload goes
  // out for nothing.
  if (!store) return;
  std::string slot = member(msg, "slot", kSlotChars);
  // removeLocked needs the store's mutex, and it stays held through the broadcast and reply below.
  std::lock_guard lock(store->mu);
  if (!store->removeLocked(slot)) return;
  hub.log("[dev] " + dev.Name + " removeu o anúncio " + slot);
  // Broadcast directly: the caller already holds the hub's mutex, which the store's notify would
  // take in a task of its own.
  hub.broadcastAllBytes(realtime::makeBytes(std::string(ads::kAdsMessage)));
  dev.send(adminInfo("Anúncio removido."));
}

void pixToken(realtime::User& dev, const Json& msg) {
  pix::PixStore* store = pix::pixStore();
  if (!store) return;
  // The token is accepted from a local connection, or from any connection when the official
  // setting is on.
  if (!dev.local && !settings().official) {
    dev.send(adminErr("Por segurança, o token do Mercado Pago só pode ser salvo no SEU computador: abra a sua própria "
                      "sala (no seu PC) e configure por lá."));
    return;
  }
  // Checked trimmed, as it is stored: spaces pasted around a token are no reason to refuse it.
  std::string token = trimSpace(member(msg, "token", kTokenChars));
  if (!pix::tokenFormOk(token)) {
    dev.send(adminErr(pix::tokenFormError()));
    return;
  }
  store->setToken(token, member(msg, "email", kEmailChars));
  store->startVerification(dev.ID, token.empty());
}

void pixStatus(realtime::User& dev) {
  pix::PixStore* store = pix::pixStore();
  if (!store) return;
  // Counts are gathered under the payment store's mutex, and the reply is sent after it is
  // released.
  int64_t paid = 0, pending = 0;
  double total = 0;
  bool on;
  {
    std::lock_guard lock(store->mu);
    on = !store->cfg.Token.empty();
    for (auto& [id, o] : store->orders) {
      // Paid and delivered orders both count as sales. Pending ones are counted apart, and any
      // other status is left out.
      if (o.Status == pix::kPaid || o.Status == pix::kDelivered) {
        ++paid;
        total += o.Amount;
      } else if (o.Status == pix::kPending) {
        ++pending;
      }
    }
  }
  total = std::round(total * 100) / 100;  // whole cents, not a sum's binary leftovers
  dev.send(Json{{"t", "admin-pix"}, {"on", on}, {"paid", paid}, {"pending", pending}, {"total", total}});
}

}  // namespace

bool devOk(std::string_view password, std::string_view digestHex) {
  std::string want;
  // The configured hex is decoded before comparing, so upper- and lower-case digests both match.
  if (!unhex(digestHex, want) || want.size() != 32) return false;
  return crypto::constantTimeEqual(crypto::sha256(password), want);
}

void adminMsg(realtime::Hub& hub, realtime::User& person, const Json& msg) {
  std::string op = member(msg, "op", kOpChars);
  // login is the only operation open before admin is set. An unknown op from an admin gets no
  // reply.
  if (op == "login") return login(hub, person, msg);
  if (!person.admin) {
    person.send(adminErr("Faça login no painel primeiro."));
    return;
  }
  if (op == "coins") return coins(hub, person, msg);
  if (op == "ad-remove") return adRemove(hub, person, msg);
  if (op == "pix-token") return pixToken(person, msg);
  if (op == "pix-status") return pixStatus(person);
}

void startFeatures(realtime::Hub& hub, pix::Spawn spawn) {
  // The callback keeps a reference to the hub, so the hub must outlive the store. The broadcast
  // runs in the spawned task, which takes the hub's lock there.
  ads::AdStore& ads = ads::newAdStore(dataDir(), [&hub, spawn] {
    spawn([&hub] { hub.withLock([&] { hub.broadcastAllBytes(realtime::makeBytes(std::string(ads::kAdsMessage))); }); });
  });
  ads.log = [&hub](const std::string& line) { hub.log(line); };
  // spawn is moved only after the ad store's callback has taken its own copy.
  pix::newPixStore(hub, std::move(spawn));
  registerHandlers(hub);
}

void registerHandlers(realtime::Hub& hub) {
  hub.onMessage("admin", [](realtime::Hub& h, realtime::User& u, const std::string&, const Json& msg) { adminMsg(h, u, msg); });
  auto payment = [](realtime::Hub&, realtime::User& u, const std::string& type, const Json& msg) {
    // Payment messages that arrive before a payment store exists are dropped.
    if (pix::PixStore* s = pix::pixStore()) s->pixMsg(u, type, msg);
  };
  hub.onMessage("pix-info", payment);
  hub.onMessage("pix-create", payment);
  hub.onMessage("coins-ack", [](realtime::Hub& h, realtime::User& u, const std::string&, const Json& msg) {
    pix::coinsAck(h, u, msg);
  });
  hub.onHello([](realtime::Hub&, realtime::User& u) {
    pix::PixStore* s = pix::pixStore();
    // A hello without a client ID skips delivery.
    if (s && !u.cid.empty()) s->deliverLocked(u.cid);
  });
}

}  // namespace nuvra::dev
