// Developer operations through the hub's "admin" handler: the password check, the throttle
// moved across its minute with the clock seam, coins with clamping, the "coins-ack" relay,
// ad removal, the token rules and the sales summary.
#include <filesystem>

#include "app/settings.hpp"
#include "pix_test_fixture.hpp"
#include "util/crypto.hpp"

using namespace nuvra;
using namespace nuvra::testing;

namespace {

struct DevOps : PixFixture {
  DevOps() {
    // The stored password is the hex SHA-256 of the test password, and the server is not the
    // official one, so the host-only rules apply.
    settings().devPasswordSha256 = crypto::hex(crypto::sha256("segredo"));
    settings().official = false;
  }
  // Clearing the digest keeps later tests from inheriting a dev password.
  ~DevOps() override { settings().devPasswordSha256.clear(); }

  void login(Person& p, const std::string& pass) { send(p, {{"t", "admin"}, {"op", "login"}, {"pass", pass}}); }
  // Reduces the newest message to "t" or "t: msg", or "<nothing>" when none has arrived.
  static std::string last(Person& p) {
    if (p.conn->got.empty()) return "<nothing>";
    const Json& m = p.conn->got.back();
    return m.value("t", "") + (m.contains("msg") ? ": " + m["msg"].get<std::string>() : "");
  }
};

}  // namespace

TEST(DevPassword, DigestCheck) {
  std::string digest = crypto::hex(crypto::sha256("segredo"));
  std::string upper = digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string pass, digest;
    bool ok;
  } cases[] = {
      {"segredo", digest, true},
      {"segredo", upper, true},
      {"Segredo", digest, false},
      {"", digest, false},
      {"segredo", digest.substr(0, 62), false},  // 31 bytes
      {"segredo", digest + "00", false},         // 33 bytes
      {"segredo", "zz" + digest.substr(2), false},
      {"", "", false},
  };
  // The digest is matched case-insensitively. A digest that is short, long or not hex never
  // matches, and an empty digest refuses even an empty password.
  for (auto& c : cases) EXPECT_EQ(dev::devOk(c.pass, c.digest), c.ok) << c.pass << " " << c.digest;
}

TEST_F(DevOps, LoginThrottlePerConnection) {
  Person& p = join("Dev", "");
  login(p, "x");
  login(p, "x");
  // Two failures followed by a success put the failure count back to zero.
  login(p, "segredo");  // the right one at the third try resets the count
  EXPECT_EQ(last(p), "admin-ok");
  EXPECT_EQ(logLines.back(), "[dev] Dev entrou no painel do desenvolvedor");
  // After five straight failures, even the right password is refused for a minute.
  for (int i = 0; i < 5; ++i) {
    login(p, "x");
    EXPECT_EQ(last(p), "admin-err: Senha errada.") << i;
  }
  login(p, "segredo");
  EXPECT_EQ(last(p), "admin-err: Muitas tentativas. Espere 1 minuto.");
  send(p, {{"t", "admin"}, {"op", "pix-status"}});
  // A connection already logged in keeps its access while login attempts are throttled.
  EXPECT_EQ(last(p), "admin-pix") << "an earlier login stays in force";

  Person& fresh = join("Outro", "");
  login(fresh, "segredo");
  // The count belongs to each connection, so another person is unaffected.
  EXPECT_EQ(last(fresh), "admin-ok") << "a new connection starts with no failures";

  // At 59 s the block still holds. At 60 s a wrong password is checked again and restarts the
  // minute, so 119 s is still blocked and 120 s succeeds.
  Clock::skewMs = 59'000;
  login(p, "segredo");
  EXPECT_EQ(last(p), "admin-err: Muitas tentativas. Espere 1 minuto.");
  Clock::skewMs = 60'000;
  login(p, "x");  // evaluated, wrong: the minute starts again
  EXPECT_EQ(last(p), "admin-err: Senha errada.");
  Clock::skewMs = 119'000;
  login(p, "segredo");
  EXPECT_EQ(last(p), "admin-err: Muitas tentativas. Espere 1 minuto.");
  Clock::skewMs = 120'000;
  login(p, "segredo");
  EXPECT_EQ(last(p), "admin-ok");
}

TEST_F(DevOps, EverythingElseNeedsLogin) {
  Person& p = join("Curioso", "");
  for (const char* op : {"coins", "ad-remove", "pix-token", "pix-status", "whatever"}) {
    p.conn->got.clear();
    send(p, {{"t", "admin"}, {"op", op}});
    // Every operation but login, including unknown ones, needs a login first.
    EXPECT_EQ(last(p), "admin-err: Faça login no painel primeiro.") << op;
  }
  login(p, "segredo");
  p.conn->got.clear();
  send(p, {{"t", "admin"}, {"op", "whatever"}});
  // Once logged in, unknown operations get no reply. The op is cut to 20 characters before
  // matching, so twenty x's followed by pix-status is unknown.
  send(p, {{"t", "admin"}, {"op", std::string(20, 'x') + "pix-status"}});  // cut to 20 first
  EXPECT_TRUE(p.conn->got.empty());
}

TEST_F(DevOps, CoinsModesAndClamping) {
  Person& dev = join("Dev", "");
  Person& ana = join("Ana", "", true, "sala-04");
  login(dev, "segredo");
  struct Case {
    Json mode, amount;
    std::string sentMode;
    int64_t sent;
  } cases[] = {
      {"add", 12.9, "add", 12},         {"remove", -5, "remove", 0},    {"set", 2e7, "set", 10'000'000},
      {"add", "50", "add", 0},          {"bogus", 7, "query", 7},       {nullptr, 1, "query", 1},
      {"addxxxxxx", 3, "query", 3},     {"set", 10'000'000, "set", 10'000'000},
  };
  for (auto& c : cases) {
    logLines.clear();
    send(dev, {{"t", "admin"}, {"op", "coins"}, {"target", ana.id}, {"mode", c.mode}, {"amount", c.amount}});
    Json want{{"t", "coins"}, {"mode", c.sentMode}, {"amount", c.sent}, {"by", "Dev"}, {"from", dev.id}};
    EXPECT_EQ(ana.conn->got.back(), want) << c.mode << " " << c.amount;
    std::vector<std::string> wantLog;
    // The log line gives the mode and the clamped amount that was sent.
    if (c.sentMode != "query") wantLog.push_back("[dev] Dev: " + c.sentMode + " " + std::to_string(c.sent) + " tokens para Ana");
    EXPECT_EQ(logLines, wantLog);
  }
  send(dev, {{"t", "admin"}, {"op", "coins"}, {"target", dev.id}, {"mode", "add"}, {"amount", 1}});
  EXPECT_EQ(dev.conn->got.back()["t"], "coins") << "the developer may be the target";
  // An id that matches no one gets an error back instead of a message.
  send(dev, {{"t", "admin"}, {"op", "coins"}, {"target", "999"}, {"mode", "add"}, {"amount", 1}});
  EXPECT_EQ(last(dev), "admin-err: Essa pessoa não está mais online.");
}

TEST_F(DevOps, CoinsAckReachesOnlyALoggedInDeveloper) {
  Person& dev = join("Dev", "");
  Person& plain = join("Zé", "");
  Person& ana = join("Ana", "", true, "sala-06");
  Json ack{{"t", "coins-ack"}, {"to", dev.id}, {"coins", 150.7}, {"mode", "remove-all-of-it"}, {"amount", "x"}};
  // Before login, the acknowledgement is dropped.
  send(ana, ack);
  EXPECT_TRUE(dev.conn->of("coins-ack").empty());
  login(dev, "segredo");
  send(ana, ack);
  ASSERT_EQ(dev.conn->of("coins-ack").size(), 1u);
  EXPECT_EQ(dev.conn->of("coins-ack")[0],
            (Json{{"t", "coins-ack"}, {"id", ana.id}, {"name", "Ana"}, {"coins", 150}, {"mode", "remove-a"}, {"amount", 0}}));
  send(ana, {{"t", "coins-ack"}, {"to", plain.id}, {"coins", 1}});
  // The target here is not a logged-in developer, and an empty "to" matches no one, so neither
  // message is delivered.
  send(ana, {{"t", "coins-ack"}, {"to", ""}, {"coins", 1}});  // a shop grant's acknowledgement
  EXPECT_TRUE(plain.conn->of("coins-ack").empty());
  EXPECT_EQ(dev.conn->of("coins-ack").size(), 1u);
}

TEST_F(DevOps, AdRemovalTellsEveryone) {
  ads::AdStore& ads = ads::newAdStore(dir.string(), nullptr);
  http::Request req;
  req.method = "POST";
  // Sets up a three-day ad on the loja board so that there is something to remove.
  req.body = R"({"slot":"loja","name":"Bia","image":"data:image/jpeg;base64,/9j/4A==","days":3})";
  http::Reply r;
  ads.handleApi(req, r);
  ASSERT_EQ(r.status, 200) << r.body;
  std::string file = ads.ads.at("loja").File;

  Person& dev = join("Dev", "");
  Person& far = join("Longe", "", true, "outra sala");
  login(dev, "segredo");
  dev.conn->got.clear();
  far.conn->got.clear();
  send(dev, {{"t", "admin"}, {"op", "ad-remove"}, {"slot", "vip"}});
  // Removing a board with no ad sends nothing to anyone.
  EXPECT_TRUE(dev.conn->got.empty() && far.conn->got.empty()) << "a free board gives no message";

  send(dev, {{"t", "admin"}, {"op", "ad-remove"}, {"slot", "loja"}});
  // Removal sends {"t":"ads"} to every connection, including one in another room. The remover gets
  // it before the info reply, and the image file and the entry are gone.
  EXPECT_EQ(far.conn->got, (std::vector<Json>{Json{{"t", "ads"}}}));
  ASSERT_EQ(dev.conn->got.size(), 2u);
  EXPECT_EQ(dev.conn->got[0], (Json{{"t", "ads"}}));
  EXPECT_EQ(last(dev), "admin-info: Anúncio removido.");
  EXPECT_EQ(logLines.back(), "[dev] Dev removeu o anúncio loja");
  EXPECT_FALSE(std::filesystem::exists(dir / "anuncios" / file));
  EXPECT_TRUE(ads.ads.empty());
}

TEST_F(DevOps, PaymentTokenRules) {
  // The third argument false makes this a remote connection, unlike the host's.
  Person& remote = join("Amigo", "", false);
  Person& host = join("Host", "", true);
  login(remote, "segredo");
  login(host, "segredo");
  const std::string security =
      "admin-err: Por segurança, o token do Mercado Pago só pode ser salvo no SEU computador: abra a sua própria sala "
      "(no seu PC) e configure por lá.";

  send(remote, {{"t", "admin"}, {"op", "pix-token"}, {"token", "APP_USR-1"}});
  EXPECT_EQ(last(remote), security);
  EXPECT_FALSE(store->on());
  // A refused token neither switches the store on nor queues a check.
  EXPECT_EQ(runTasks(), 0u);

  send(host, {{"t", "admin"}, {"op", "pix-token"}, {"token", "chave-qualquer"}});
  // A token without the expected prefix is refused before anything is stored.
  EXPECT_EQ(last(host), "admin-err: Esse não parece um Access Token do Mercado Pago (começa com APP_USR-).");
  EXPECT_EQ(runTasks(), 0u);

  provider = [](const httpclient::Request&) { return answer(200, {{"nickname", "LOJA"}}); };
  send(host, {{"t", "admin"}, {"op", "pix-token"}, {"token", "  APP_USR-77  "}, {"email", "eu@exemplo.com"}});
  // A trimmed, well-formed token switches the store on at once. The single queued task checks it
  // with the provider and reports the account nickname, sending the token as a Bearer header.
  EXPECT_TRUE(store->on());
  EXPECT_EQ(runTasks(), 1u);
  EXPECT_EQ(last(host), "admin-info: ✅ Pix automático LIGADO na conta LOJA. Os pagamentos já liberam tokens sozinhos.");
  EXPECT_EQ(header(seen.back(), "Authorization"), "Bearer APP_USR-77");

  send(host, {{"t", "admin"}, {"op", "pix-token"}, {"token", ""}});
  EXPECT_FALSE(store->on());
  runTasks();
  EXPECT_EQ(last(host), "admin-info: Pix automático DESLIGADO.");
  // An empty token switches the store off but keeps the saved e-mail.
  EXPECT_EQ(store->cfg.Email, "eu@exemplo.com");

  settings().official = true;  // the official server takes the token from anywhere
  send(remote, {{"t", "admin"}, {"op", "pix-token"}, {"token", "TEST-5"}});
  settings().official = false;
  // On the official server, a remote connection's token is taken, and this TEST- token switches
  // the store on.
  EXPECT_TRUE(store->on());
}

TEST_F(DevOps, SalesSummary) {
  int64_t now = Clock::unixMs();
  const std::pair<const char*, double> orders[] = {{"pago", 9.9}, {"entregue", 19.9}, {"entregue", 49.9},
                                                   {"pendente", 99.9}, {"pendente", 9.9}, {"expirado", 99.9}};
  {
    std::lock_guard lock(store->mu);
    int i = 0;
    for (auto& [status, amount] : orders) {
      pix::PixOrder o;
      o.ID = std::to_string(++i);
      o.Status = status;
      o.Amount = amount;
      o.Created = now;
      store->orders[o.ID] = o;
    }
  }
  Person& remote = join("Amigo", "", false);
  login(remote, "segredo");
  send(remote, {{"t", "admin"}, {"op", "pix-status"}});
  // Paid counts "pago" and "entregue" orders (3) and pending counts "pendente" ones (2); expired
  // orders are ignored. The total adds only paid amounts: 9.9+19.9+49.9 = 79.7. A remote login may
  // read this summary.
  EXPECT_EQ(remote.conn->got.back(), (Json{{"t", "admin-pix"}, {"on", false}, {"paid", 3}, {"pending", 2}, {"total", 79.7}}));
}
