// Pix orders with a fake provider and the clock seam: the charge request, the 3-second rule,
// re-offers and their 28-minute limit, provider failures, polling with the 35-minute expiry,
// delivery exactly once by client id, the 60-day pruning, and the token settings.
#include <sys/stat.h>

#include <cstdlib>
#include <regex>

#include "pix_test_fixture.hpp"
#include "app/settings.hpp"
#include "util/atomic_file.hpp"

using namespace nuvra;
using namespace nuvra::testing;

namespace {

// One minute in milliseconds, the unit of Clock::unixMs and the created stamps.
constexpr int64_t kMin = 60'000;

// A minimal successful charge reply with the given id, QR text and picture.
Json chargeReply(const Json& id) {
  return Json{{"id", id},
              {"status", "pending"},
              {"point_of_interaction", {{"transaction_data", {{"qr_code", "000201PIX"}, {"qr_code_base64", "iVBORw0KGgo="}}}}}};
}

// The fixture sets a buyer e-mail and a test token, and its provider answers each POST with a new
// charge whose ids count up from 1000 and any other request with pending.
struct PixOrders : PixFixture {
  int64_t nextId = 1000;
  PixOrders() {
    settings().payerEmail = "comprador@exemplo.com";
    store->setToken("TEST-123", "");
    provider = [this](const httpclient::Request& r) {
      if (r.method == "POST") return answer(201, chargeReply(nextId++));
      return answer(200, Json{{"status", "pending"}});
    };
  }
  // Reads the orders file from disk, so tests check what was saved, not only what is in memory.
  Json readOrders() {
    std::string text;
    EXPECT_TRUE(readFile((dir / pix::kOrdersFile).string(), text));
    return Json::parse(text);
  }
  // Writes an order directly under the store's lock and saves it, skipping the create path; cid
  // defaults to the client the other tests join with.
  void seed(const std::string& id, const std::string& status, int64_t created, const std::string& cid = "c1") {
    std::lock_guard lock(store->mu);
    pix::PixOrder o;
    o.ID = id;
    o.Pack = 1;
    o.Tokens = 2800;
    o.Amount = 19.9;
    o.Cid = cid;
    o.Name = "Ana";
    o.Status = status;
    o.Created = created;
    store->orders[id] = o;
    store->saveOrders();
  }
  // <gone> marks an order missing from the map, as after pruning.
  std::string status(const std::string& id) {
    std::lock_guard lock(store->mu);
    auto it = store->orders.find(id);
    return it == store->orders.end() ? "<gone>" : it->second.Status;
  }
};

}  // namespace

TEST_F(PixOrders, ChargeRequestAndReply) {
  setenv("TZ", "BRT3", 1);  // a fixed UTC-3 without daylight saving
  tzset();
  Person& ana = join("Ana", "c1");
  // A pack of 1.7 is cut toward zero to pack 1, which costs 19.9 for 2800 tokens.
  send(ana, {{"t", "pix-create"}, {"pack", 1.7}});
  // runTasks returns how many queued background tasks ran; one create makes one task.
  ASSERT_EQ(runTasks(), 1u);
  ASSERT_EQ(seen.size(), 1u);
  const httpclient::Request& r = seen[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "http://mp.test/v1/payments");
  EXPECT_EQ(header(r, "Authorization"), "Bearer TEST-123");
  EXPECT_EQ(header(r, "Content-Type"), "application/json");
  // The idempotency key is 32 lowercase hex digits.
  EXPECT_TRUE(std::regex_match(header(r, "X-Idempotency-Key"), std::regex("[0-9a-f]{32}")));
  Json body = Json::parse(r.body);
  // The body has exactly six fields, the ones checked below.
  EXPECT_EQ(body.size(), 6u);
  EXPECT_EQ(body["transaction_amount"], 19.9);
  EXPECT_EQ(body["description"], "Nuvra - 2800 tokens");
  EXPECT_EQ(body["payment_method_id"], "pix");
  EXPECT_EQ(body["payer"], (Json{{"email", "comprador@exemplo.com"}, {"first_name", "Ana"}}));
  // The external reference carries the client id followed by 8 hex digits.
  EXPECT_TRUE(std::regex_match(body["external_reference"].get<std::string>(), std::regex("nuvra-c1-[0-9a-f]{8}")));
  std::string exp = body["date_of_expiration"];
  // The expiry is local time with milliseconds and the -03:00 offset that the fixed zone gives.
  EXPECT_TRUE(std::regex_match(exp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}-03:00)"))) << exp;
  // 1234 ms after the epoch, three hours behind UTC, shows as 21:00 local on the previous day with
  // 01 seconds and a 234 fraction.
  EXPECT_EQ(pix::localStamp(SystemTime{} + std::chrono::milliseconds(1234)), "1969-12-31T21:00:01.234-03:00");
  // Restores the default zone so later tests aren't affected.
  unsetenv("TZ");
  tzset();

  auto qr = ana.conn->of("pix-qr");
  ASSERT_EQ(qr.size(), 1u);
  EXPECT_EQ(qr[0]["id"], "1000");  // a numeric id travels as its decimal digits
  EXPECT_EQ(qr[0]["qr"], "000201PIX");
  EXPECT_EQ(qr[0]["img"], "iVBORw0KGgo=");
  EXPECT_EQ(qr[0]["amount"], 19.9);
  EXPECT_EQ(qr[0]["tokens"], 2800);
  Json file = readOrders();
  ASSERT_TRUE(file.contains("1000"));
  // The offered QR expires 1'800'000 ms, 30 minutes, after the stored creation time.
  EXPECT_EQ(qr[0]["expires"], file["1000"]["created"].get<int64_t>() + 1'800'000);
  // The saved order keeps the QR text but not its picture, and starts as pendente.
  EXPECT_EQ(file["1000"], (Json{{"id", "1000"}, {"pack", 1}, {"tokens", 2800}, {"amount", 19.9}, {"cid", "c1"},
                               {"name", "Ana"}, {"status", "pendente"}, {"created", file["1000"]["created"]},
                               {"qr", "000201PIX"}}));
  struct stat st{};
  ASSERT_EQ(stat((dir / pix::kOrdersFile).c_str(), &st), 0);
  // The orders file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(logLines.back(), "[pix] cobrança 1000 criada: Ana, R$ 19.90 (2800 tokens)");

  // The host's own e-mail replaces the placeholder; the first name is trimmed, cut to 30, trimmed.
  store->setToken("TEST-123", "dono@exemplo.com");
  // Calls create directly with a name of 37 characters once its spaces are trimmed.
  store->create(ana.id, "c1", "  Ana Maria da Silva Pereira dos Santos  ", 0);
  body = Json::parse(seen.back().body);
  // Cut to the first 30 characters, the name ends exactly after its fifth word, so the second trim
  // removes nothing here.
  EXPECT_EQ(body["payer"], (Json{{"email", "dono@exemplo.com"}, {"first_name", "Ana Maria da Silva Pereira dos"}}));
}

TEST_F(PixOrders, PackIndexAndRefusals) {
  // Numbers are cut toward zero and must land in 0..3; non-numbers and null count as pack 0;
  // values out of range, the huge one included, are refused with no request made.
  struct Case {
    Json pack;
    std::string err;  // empty: a charge for `amount`
    double amount;
  } cases[] = {
      {0, "", 9.9},
      {3.99, "", 99.9},
      {"2", "", 9.9},  // not a number: pack 0
      {nullptr, "", 9.9},
      {4, "Pacote inválido.", 0},
      {-1, "Pacote inválido.", 0},
      {-0.5, "", 9.9},  // cut toward zero
      {1e300, "Pacote inválido.", 0},
  };
  for (auto& c : cases) {
    Person& p = join("P", "cid-" + randHex(4));
    // Clears recorded requests so each case sees only its own.
    seen.clear();
    send(p, {{"t", "pix-create"}, {"pack", c.pack}});
    runTasks();
    if (c.err.empty()) {
      ASSERT_EQ(seen.size(), 1u) << c.pack;
      EXPECT_EQ(Json::parse(seen[0].body)["transaction_amount"], c.amount) << c.pack;
    } else {
      EXPECT_TRUE(seen.empty());
      ASSERT_EQ(p.conn->of("pix-err").size(), 1u) << c.pack;
      EXPECT_EQ(p.conn->of("pix-err")[0]["msg"], c.err);
    }
  }

  Person& old = join("Velho", "");
  send(old, {{"t", "pix-create"}, {"pack", 0}});
  // A buyer with an empty client id is refused and asked to update, with no task queued.
  EXPECT_EQ(runTasks(), 0u);
  EXPECT_EQ(old.conn->of("pix-err").at(0)["msg"], "Atualize o app para comprar.");

  // An empty token turns Pix off: info reports off, and create is refused before any request.
  store->setToken("", "");
  Person& p = join("P", "c9");
  send(p, {{"t", "pix-info"}});
  send(p, {{"t", "pix-create"}, {"pack", 0}});
  runTasks();
  EXPECT_EQ(p.conn->of("pix-info").at(0)["on"], false);
  EXPECT_EQ(p.conn->of("pix-err").at(0)["msg"], "O pagamento automático ainda não foi ativado nesta sala.");
}

TEST_F(PixOrders, ThreeSecondRuleAndReoffers) {
  Person& ana = join("Ana", "c1");
  send(ana, {{"t", "pix-create"}, {"pack", 1}});
  send(ana, {{"t", "pix-create"}, {"pack", 1}});
  EXPECT_EQ(runTasks(), 1u) << "a second request within 3 seconds is ignored";
  // skewMs moves the fake clock; 2.5 s after the accepted request is still inside the 3-second
  // window.
  Clock::skewMs = 2500;
  send(ana, {{"t", "pix-create"}, {"pack", 1}});
  EXPECT_EQ(runTasks(), 0u);
  Clock::skewMs = 5500;  // 3 seconds after the accepted one
  send(ana, {{"t", "pix-create"}, {"pack", 1}});
  // The task runs but reuses the pending charge instead of calling the provider, sending the very
  // same QR message again.
  EXPECT_EQ(runTasks(), 1u);
  EXPECT_EQ(seen.size(), 1u) << "the same pack within 28 minutes is offered again";
  auto qr = ana.conn->of("pix-qr");
  ASSERT_EQ(qr.size(), 2u);
  EXPECT_EQ(qr[1], qr[0]);

  Clock::skewMs = 10'000;
  send(ana, {{"t", "pix-create"}, {"pack", 2}});
  runTasks();
  EXPECT_EQ(seen.size(), 2u) << "another pack makes another charge";

  // 28 minutes plus one second past the first charge is outside its re-offer window, so the
  // provider is called again.
  Clock::skewMs = 28 * kMin + 1000;
  send(ana, {{"t", "pix-create"}, {"pack", 1}});
  runTasks();
  EXPECT_EQ(seen.size(), 3u) << "after 28 minutes the same pack makes a new charge";
  EXPECT_NE(ana.conn->of("pix-qr").back()["id"], qr[0]["id"]);

  // After a restart the pictures are gone, so nothing loaded from the file is offered again.
  Clock::skewMs = 0;
  // makeStore rebuilds the store from its files, as a restart would.
  makeStore();
  Person& back = join("Ana", "c1");
  send(back, {{"t", "pix-create"}, {"pack", 2}});
  runTasks();
  // The earlier pack 2 order is not offered again after the reload, so a fourth charge is made.
  EXPECT_EQ(seen.size(), 4u);
}

TEST_F(PixOrders, ProviderFailures) {
  // Each case gives the provider's reply, the buyer's message and the last [pix] log line: a
  // transport failure logs nothing, an error status logs the provider's message, and a 201 without
  // a QR or a non-JSON 200 is a refusal logged with an empty detail.
  struct Case {
    httpclient::Response res;
    std::string msg;
    std::string log;  // empty: no log line
  } cases[] = {
      {{false, 0, "", "timeout"}, "Não consegui falar com o Mercado Pago. Confira a internet e tente de novo.", ""},
      {answer(400, {{"message", "payer.email inválido"}}), "O Mercado Pago recusou a cobrança agora. Tente de novo em instantes.",
       "[pix] erro ao criar cobrança (400): payer.email inválido"},
      {answer(201, {{"id", 7}}), "O Mercado Pago recusou a cobrança agora. Tente de novo em instantes.",
       "[pix] erro ao criar cobrança (201): "},
      {{true, 200, "<html>", ""}, "O Mercado Pago recusou a cobrança agora. Tente de novo em instantes.",
       "[pix] erro ao criar cobrança (200): "},
  };
  for (auto& c : cases) {
    // c is captured by reference; it stays valid while this loop body runs.
    provider = [&](const httpclient::Request&) { return c.res; };
    logLines.clear();
    Person& p = join("P", "cid-" + randHex(4));
    send(p, {{"t", "pix-create"}, {"pack", 0}});
    runTasks();
    ASSERT_EQ(p.conn->of("pix-err").size(), 1u);
    EXPECT_EQ(p.conn->of("pix-err")[0]["msg"], c.msg);
    std::string lastPix;
    for (auto& l : logLines)
      if (l.rfind("[pix]", 0) == 0) lastPix = l;
    EXPECT_EQ(lastPix, c.log);
  }
  std::lock_guard lock(store->mu);
  // No failed charge leaves an order behind.
  EXPECT_TRUE(store->orders.empty());
}

TEST_F(PixOrders, ReplyGoesToWhoeverHasTheIdWhenItArrives) {
  Person& ana = join("Ana", "c1");
  send(ana, {{"t", "pix-create"}, {"pack", 0}});
  // The room switch comes before the task runs, and the reply still reaches the same person.
  send(ana, {{"t", "switch"}, {"room", "sala-02"}});
  runTasks();
  EXPECT_EQ(ana.conn->of("pix-qr").size(), 1u);
  send(ana, {{"t", "switch"}, {"room", "sala-03"}});
  // Four seconds clears the 3-second rule, so the second create is accepted.
  Clock::skewMs = 4000;
  send(ana, {{"t", "pix-create"}, {"pack", 1}});
  hub.endSession(*ana.session);  // gone before the provider answered
  runTasks();
  // The reply for the departed session goes nowhere, yet the order itself is kept, as the next
  // check shows.
  EXPECT_EQ(ana.conn->of("pix-qr").size(), 1u);
  std::lock_guard lock(store->mu);
  EXPECT_EQ(store->orders.size(), 2u) << "an order made for someone who left is kept";
}

TEST_F(PixOrders, PollingExpiresAsksAndDelivers) {
  // old is past 35 minutes and expires without a request; done is already delivered and is not
  // asked; the other four are asked.
  int64_t now = Clock::unixMs();
  seed("old", "pendente", now - 35 * kMin - 1000);
  seed("ok", "pendente", now - 2 * kMin);
  seed("no", "pendente", now - 2 * kMin);
  seed("down", "pendente", now - 2 * kMin);
  seed("wait", "pendente", now - 2 * kMin);
  seed("done", "entregue", now - 2 * kMin);
  // Each order gets a different answer: approved, a chargeback, a 502 with an approved body, and
  // still in process.
  provider = [](const httpclient::Request& r) {
    if (r.url.ends_with("/ok")) return answer(200, {{"status", "approved"}});
    if (r.url.ends_with("/no")) return answer(200, {{"status", "charged_back"}});
    if (r.url.ends_with("/down")) return answer(502, {{"status", "approved"}});
    return answer(200, {{"status", "in_process"}});
  };
  Person& first = join("Ana", "c1", true, "sala-02");
  Person& second = join("Ana de novo", "c1", true, "sala-02");
  first.conn->got.clear();
  second.conn->got.clear();
  // Runs one polling cycle right away.
  store->pollOnce();

  std::vector<std::string> asked;
  // Status checks are plain GETs with no body and no idempotency key.
  for (auto& r : seen) {
    asked.push_back(r.method + " " + r.url);
    EXPECT_EQ(header(r, "X-Idempotency-Key"), "<none>");
    EXPECT_EQ(r.body, "");
  }
  // The orders are asked in the key order of the map.
  EXPECT_EQ(asked, (std::vector<std::string>{"GET http://mp.test/v1/payments/down", "GET http://mp.test/v1/payments/no",
                                             "GET http://mp.test/v1/payments/ok", "GET http://mp.test/v1/payments/wait"}));
  EXPECT_EQ(status("old"), "expirado");
  // A chargeback expires the order; the 502 and in_process leave it pending.
  EXPECT_EQ(status("no"), "expirado");
  EXPECT_EQ(status("down"), "pendente");
  EXPECT_EQ(status("wait"), "pendente");
  EXPECT_EQ(status("ok"), "entregue");
  EXPECT_EQ(readOrders()["ok"]["status"], "entregue");
  // The buyer's first connection gets the token credit, then the confirmation.
  ASSERT_EQ(first.conn->got.size(), 2u);
  EXPECT_EQ(first.conn->got[0],
            Json::parse(R"({"t":"coins","mode":"add","amount":2800,"by":"Loja de Tokens","from":"","shop":true})"));
  EXPECT_EQ(first.conn->got[1], Json::parse(R"({"t":"pix-ok","id":"ok","tokens":2800})"));
  EXPECT_TRUE(second.conn->got.empty()) << "one connection per order";
  EXPECT_NE(std::find(logLines.begin(), logLines.end(), "[pix] PAGO: ok (Ana) +2800 tokens"), logLines.end());

  // A down provider leaves the order for the next cycle, until its 35 minutes are over.
  seen.clear();
  // At 32 minutes, down and wait were created 34 minutes before, still inside the limit, so both
  // are asked again.
  Clock::skewMs = 32 * kMin;
  store->pollOnce();
  EXPECT_EQ(seen.size(), 2u);
  // At 33 minutes and a second they are 35 minutes and a second old, past the limit, so both
  // expire without a request.
  Clock::skewMs = 33 * kMin + 1000;
  seen.clear();
  store->pollOnce();
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(status("down"), "expirado");
}

TEST_F(PixOrders, PaidWhileAwayIsDeliveredOnceAtHelloAlsoAfterRestart) {
  // Paid but undelivered orders for two different client ids.
  seed("p1", "pago", Clock::unixMs() - kMin, "buyer");
  seed("p2", "pago", Clock::unixMs() - kMin, "other");
  makeStore();  // a restart: the orders come back from the file
  Person& a = join("Bia", "buyer", true, "minha sala");
  // The second session of the same buyer, in another room, gets nothing, because the first hello
  // already delivered.
  Person& b = join("Bia", "buyer", true, "sala-05");
  EXPECT_EQ(a.conn->of("coins").size(), 1u);
  EXPECT_EQ(a.conn->of("pix-ok").at(0)["id"], "p1");
  EXPECT_TRUE(b.conn->of("coins").empty());
  EXPECT_EQ(status("p1"), "entregue");
  EXPECT_EQ(status("p2"), "pago") << "the hello of one buyer delivers only that buyer's orders";
  // Delivering everything adds nothing here: p1 is already delivered, and p2's client is not
  // connected.
  store->deliverAll();
  EXPECT_EQ(a.conn->of("coins").size() + b.conn->of("coins").size(), 1u);
}

TEST_F(PixOrders, OrdersAreForgottenSixtyDaysAfterCreation) {
  int64_t now = Clock::unixMs();
  // Sixty days in milliseconds: 60 × 86,400,000 = 5,184,000,000.
  int64_t sixty = 60LL * 86'400'000;
  seed("older", "pago", now - sixty - 1000);
  seed("younger", "pago", now - sixty + 60'000);
  // Seeding saves, and saving prunes, so the order one second past the limit is gone from memory
  // and file at once.
  EXPECT_EQ(status("older"), "<gone>");
  EXPECT_EQ(status("younger"), "pago");
  Json file = readOrders();
  EXPECT_FALSE(file.contains("older"));
  EXPECT_TRUE(file.contains("younger"));
  Clock::skewMs = 61'000;  // the younger one crosses the line too
  std::lock_guard lock(store->mu);
  // With 61 s of skew the younger order is one second past the limit, so this save prunes it too.
  store->saveOrders();
  EXPECT_TRUE(store->orders.empty());
}

TEST(PixToken, FormCheck) {
  // An empty token passes as off; otherwise only the capitalised prefixes with their dash pass,
  // and a Bearer prefix, lowercase or another prefix fails.
  struct Case {
    const char* token;
    bool ok;
  } cases[] = {
      {"", true},          {"APP_USR-123-abc", true}, {"TEST-123", true},   {"APP_USR", false},
      {"app_usr-1", false}, {"TEST123", false},        {"Bearer APP_USR-1", false}, {"PROD-1", false},
  };
  for (auto& c : cases) EXPECT_EQ(pix::tokenFormOk(c.token), c.ok) << c.token;
  EXPECT_EQ(pix::tokenFormError(), "Esse não parece um Access Token do Mercado Pago (começa com APP_USR-).");
}

TEST_F(PixOrders, TokenSettingsAndVerification) {
  // Both the token and the e-mail are trimmed before saving.
  store->setToken("  APP_USR-1  ", " dono@exemplo.com ");
  EXPECT_EQ(store->cfg.Token, "APP_USR-1");
  store->setToken("", "");  // off, e-mail kept
  std::string text;
  ASSERT_TRUE(readFile((dir / pix::kSettingsFile).string(), text));
  // The saved file: the token key first, then the e-mail key, with a one-space indent.
  EXPECT_EQ(text, "{\n \"mercadopago_token\": \"\",\n \"email_comprador\": \"dono@exemplo.com\"\n}");
  struct stat st{};
  ASSERT_EQ(stat((dir / pix::kSettingsFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(store->on());
  // With Pix off, verification reports off without asking the provider.
  EXPECT_EQ(store->verifyText(true), "Pix automático DESLIGADO.");
  EXPECT_TRUE(seen.empty());

  store->setToken("APP_USR-9", "");
  // With a token set, verification asks the account endpoint: a transport failure or a 401 keeps
  // the token but warns, a 200 names the account by its nickname, and a non-string nickname shows
  // as empty.
  struct Case {
    httpclient::Response res;
    std::string text;
  } cases[] = {
      {{false, 0, "", "could not resolve"}, "Token salvo, mas não consegui falar com o Mercado Pago agora (internet?)."},
      {answer(401, {{"message", "invalid"}}),
       "Token salvo, mas o Mercado Pago disse que ele é inválido. Confira se copiou o Access Token de PRODUÇÃO."},
      {answer(200, {{"nickname", "LOJA_DA_ANA"}}),
       "✅ Pix automático LIGADO na conta LOJA_DA_ANA. Os pagamentos já liberam tokens sozinhos."},
      {answer(200, {{"nickname", 5}}), "✅ Pix automático LIGADO na conta . Os pagamentos já liberam tokens sozinhos."},
  };
  for (auto& c : cases) {
    provider = [&](const httpclient::Request&) { return c.res; };
    EXPECT_EQ(store->verifyText(false), c.text);
    EXPECT_EQ(seen.back().url, "http://mp.test/users/me");
    EXPECT_EQ(header(seen.back(), "Authorization"), "Bearer APP_USR-9");
  }

  // A settings file with a token and no e-mail turns Pix on; an invalid one turns it off.
  writeFileAtomic((dir / pix::kSettingsFile).string(), R"({"mercadopago_token":"TEST-1"})", 0600);
  // makeStore reloads the settings file, so the file alone decides whether Pix is on.
  makeStore();
  EXPECT_TRUE(store->on());
  // A truncated JSON file turns Pix off instead of failing the load.
  writeFileAtomic((dir / pix::kSettingsFile).string(), "{\"mercadopago_token\":", 0600);
  makeStore();
  EXPECT_FALSE(store->on());
}
