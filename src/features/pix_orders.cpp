// Pix orders: charge requests from people in rooms, charges at the provider, the polling loop
// that follows them, and delivery of paid packs to the buyer's connection found by client id.
// Delivery is at most once: an order is "entregue" as soon as its messages are queued.
#include <cmath>
#include <cstdio>
#include <thread>

#include "app/settings.hpp"
#include "features/ads.hpp"
#include "features/pix.hpp"
#include "realtime/hub.hpp"
#include "util/text.hpp"

namespace nuvra::pix {

namespace {

Json pixErr(std::string_view msg) { return Json{{"t", "pix-err"}, {"msg", msg}}; }

// expires is absolute, in ms since the epoch: an order created at 1,000,000 expires at 1,000,000 +
// 1,800,000 = 2,800,000, matching the expiry sent to the provider.
Json pixQr(const PixOrder& o) {
  return Json{{"t", "pix-qr"},         {"id", o.ID},         {"qr", o.QR},
              {"img", o.Img},          {"amount", o.Amount}, {"tokens", o.Tokens},
              {"expires", o.Created + kChargeLifeMs}};
}

// The provider's id as decimal text: a number without point or exponent, a text unchanged.
std::string idText(const Json& body) {
  auto it = body.find("id");
  if (it == body.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  // Unsigned is checked before signed, and floats are truncated and printed with no point or
  // exponent, so 1.5e10 becomes "15000000000"; any other type gives "", which create treats as a
  // refused charge.
  if (it->is_number_unsigned()) return std::to_string(it->get<uint64_t>());
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  if (it->is_number_float()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", std::trunc(it->get<double>()));
    return buf;
  }
  return {};
}

// body.point_of_interaction.transaction_data[leaf] when every step is there and the leaf is text.
std::string qrMember(const Json& body, const char* leaf) {
  const Json* at = &body;
  // Each step must be an object; a missing or non-object step gives "" instead of throwing.
  for (const char* step : {"point_of_interaction", "transaction_data"}) {
    auto it = at->find(step);
    if (it == at->end() || !it->is_object()) return {};
    at = &*it;
  }
  return getStr(*at, leaf);
}

bool refusing(const std::string& status) {
  // Provider statuses that end an order; pollOnce records each of them as expired, while any other
  // status besides approved leaves the order pending.
  return status == "expired" || status == "rejected" || status == "refunded" || status == "cancelled" ||
         status == "charged_back";
}

std::string money(double v) {
  char buf[32];
  // Two decimals for the log: 9.9 prints as 9.90.
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

}  // namespace

void PixStore::pixMsg(realtime::User& person, const std::string& type, const Json& msg) {
  if (type == "pix-info") {
    person.send(Json{{"t", "pix-info"}, {"on", on()}});
    return;
  }
  if (type != "pix-create") return;
  // Without a client id delivery could never find the buyer, so no charge is made.
  if (person.cid.empty()) {
    person.send(pixErr("Atualize o app para comprar."));
    return;
  }
  SteadyTime now = Clock::steadyNow();
  // At most one accepted request per person every 3 seconds; earlier ones are dropped without a
  // reply, and a zero pixT means none yet. The time is stored before the pack is checked, so an
  // invalid request also starts the gap.
  if (person.pixT != SteadyTime{} && now - person.pixT < kCreateGap) return;
  person.pixT = now;
  int64_t pack = truncMember(msg, "pack");
  // Copies of the person's id, cid and name go into the task because it runs after the hub's mutex
  // is released, when the connection may be gone.
  spawn([this, id = person.ID, cid = person.cid, name = person.Name, pack] { create(id, cid, name, pack); });
}

void PixStore::create(const std::string& personId, const std::string& cid, const std::string& name, int64_t packIndex) {
  // Runs with no mutex held: on() takes mu itself, and reply takes the hub's mutex, which must
  // never be taken while mu is held.
  if (packIndex < 0 || packIndex >= static_cast<int64_t>(kPacks.size())) return reply(personId, pixErr("Pacote inválido."));
  if (!on()) return reply(personId, pixErr("O pagamento automático ainda não foi ativado nesta sala."));
  const Pack& pack = kPacks[static_cast<size_t>(packIndex)];

  std::string email;
  {
    std::unique_lock lock(mu);
    int64_t now = Clock::unixMs();
    for (auto& [id, o] : orders) {
      // An order is offered again only for the same buyer and pack, still pending, under 28
      // minutes old and with its picture; Img lives only in memory, so orders read back after a
      // restart always get a new charge.
      if (o.Cid == cid && o.Pack == packIndex && o.Status == kPending && now - o.Created < kReofferMs && !o.Img.empty()) {
        Json again = pixQr(o);
        // mu is released before reply because reply takes the hub's mutex, which is taken before
        // mu, never after.
        lock.unlock();
        return reply(personId, again);
      }
    }
    email = cfg.Email;
  }
  // The settings' payer e-mail is the fallback when none was saved with the token.
  if (email.empty()) email = settings().payerEmail;

  SystemTime now = Clock::now();
  // The provider is told the charge lapses 30 minutes from now, in local time with its offset;
  // external_reference carries the client id plus a random part.
  Json charge{{"transaction_amount", pack.price},
              {"description", "Nuvra - " + std::to_string(pack.granted()) + " tokens"},
              {"payment_method_id", "pix"},
              {"payer", Json{{"email", email}, {"first_name", clipTrim(name, kFirstNameChars)}}},
              {"date_of_expiration", localStamp(now + std::chrono::milliseconds(kChargeLifeMs))},
              {"external_reference", "nuvra-" + cid + "-" + randHex(4)}};
  ApiReply r = req("POST", "/v1/payments", &charge, randHex(16));
  if (!r.ok)
    return reply(personId, pixErr("Não consegui falar com o Mercado Pago. Confira a internet e tente de novo."));

  PixOrder o;
  o.ID = idText(r.body);
  o.QR = qrMember(r.body, "qr_code");
  // A completed exchange can still be a refusal: a status of 300 or above, or a reply without the
  // id or copy-and-paste code, is logged with the provider's message and reported to the buyer.
  if (r.status >= 300 || o.ID.empty() || o.QR.empty()) {
    h.log("[pix] erro ao criar cobrança (" + std::to_string(r.status) + "): " + getStr(r.body, "message"));
    return reply(personId, pixErr("O Mercado Pago recusou a cobrança agora. Tente de novo em instantes."));
  }
  // The picture is optional: without it the charge is still shown, but it is never offered again
  // by the check above.
  o.Img = qrMember(r.body, "qr_code_base64");
  o.Pack = packIndex;
  o.Tokens = pack.granted();
  o.Amount = pack.price;
  o.Cid = cid;
  o.Name = name;
  o.Status = kPending;
  // Created is taken after the reply, so the 28- and 35-minute and 60-day limits count from when
  // the order was stored.
  o.Created = Clock::unixMs();
  {
    std::lock_guard lock(mu);
    // Stored and saved before the buyer sees the code, so the poller can already follow the order.
    orders[o.ID] = o;
    saveOrders();
  }
  h.log("[pix] cobrança " + o.ID + " criada: " + name + ", R$ " + money(o.Amount) + " (" + std::to_string(o.Tokens) +
        " tokens)");
  reply(personId, pixQr(o));
}

void PixStore::pollOnce() {
  std::vector<std::string> check;
  {
    std::lock_guard lock(mu);
    int64_t now = Clock::unixMs();
    bool changed = false;
    for (auto& [id, o] : orders) {
      if (o.Status != kPending) continue;
      // Pending orders older than 35 minutes expire locally, without asking the provider; younger
      // ones are collected and asked about after mu is released.
      if (now - o.Created > kExpireMs) {
        o.Status = kExpired;
        changed = true;
      } else {
        check.push_back(id);
      }
    }
    if (changed) saveOrders();
  }
  for (const std::string& id : check) {
    ApiReply r = req("GET", "/v1/payments/" + id, nullptr, "");
    // Each id is asked about with no mutex held, one request at a time.
    if (!r.ok || r.status >= 300) continue;  // asked again next cycle
    std::string status = getStr(r.body, "status");
    std::lock_guard lock(mu);
    auto it = orders.find(id);
    // Looked up again under mu: the order may have been pruned or changed while the request ran,
    // and only a still-pending order is updated.
    if (it == orders.end() || it->second.Status != kPending) continue;
    PixOrder& o = it->second;
    if (status == "approved") {
      o.Status = kPaid;
      h.log("[pix] PAGO: " + o.ID + " (" + o.Name + ") +" + std::to_string(o.Tokens) + " tokens");
    } else if (refusing(status)) {
      o.Status = kExpired;
    } else {
      // Any other status, such as still waiting, changes nothing, so the file isn't written.
      continue;
    }
    saveOrders();
  }
  // Runs every cycle, even with no change, so paid orders whose buyer was offline are delivered
  // once a connection with that client id appears.
  deliverAll();
}

void PixStore::startPoller(std::chrono::milliseconds period) {
  // The detached thread captures this, so the store must live as long as the process.
  std::thread([this, period] {
    for (;;) {
      // The first cycle runs one period after start, not at once.
      std::this_thread::sleep_for(period);
      pollOnce();
    }
  }).detach();
}

void PixStore::deliverAll() {
  // The hub's mutex is taken first, then mu inside deliverLocked, as the locking order requires.
  h.withLock([this] { deliverLocked({}); });
}

void PixStore::deliverLocked(std::string_view cid) {
  std::lock_guard lock(mu);
  bool delivered = false;
  for (auto& [id, o] : orders) {
    // Only paid orders with a buyer; a non-empty cid limits the pass to that buyer.
    if (o.Status != kPaid || o.Cid.empty() || (!cid.empty() && o.Cid != cid)) continue;
    std::vector<realtime::User*> buyers = h.findByClientId(o.Cid);
    // With no connection for the client id the order stays paid and is tried again next cycle.
    if (buyers.empty()) continue;
    realtime::User* u = buyers.front();  // exactly one connection gets the pack
    u->send(Json{{"t", "coins"}, {"mode", "add"}, {"amount", o.Tokens}, {"by", kShopName}, {"from", ""}, {"shop", true}});
    u->send(Json{{"t", "pix-ok"}, {"id", o.ID}, {"tokens", o.Tokens}});
    // Marked delivered as soon as both messages are queued, whether or not the client receives
    // them.
    o.Status = kDelivered;
    delivered = true;
  }
  // One save for the whole pass, and only when something changed.
  if (delivered) saveOrders();
}

void coinsAck(realtime::Hub& hub, realtime::User& person, const Json& msg) {
  // The target id is clipped to 20 characters before lookup; when no admin has it, the
  // acknowledgement is dropped without a reply.
  realtime::User* dev = hub.findPerson(clipStr(getStr(msg, "to"), kAckToChars));
  if (!dev || !dev->admin) return;
  dev->send(Json{{"t", "coins-ack"},
                 {"id", person.ID},
                 {"name", person.Name},
                 {"coins", truncMember(msg, "coins")},
                 {"mode", clipStr(getStr(msg, "mode"), kAckModeChars)},
                 {"amount", truncMember(msg, "amount")}});
}

}  // namespace nuvra::pix
