// Room ids and the broadcast's shared bytes.
#include <gtest/gtest.h>

#include "realtime/hub.hpp"
#include "realtime/session.hpp"

using namespace nuvra;
using namespace nuvra::realtime;

namespace {

// Records what the hub hands to a connection instead of sending it: each queued buffer handle is
// kept as given, so tests can compare pointers, and ping and close requests are only counted.
struct FakeConn : Conn {
  std::vector<SharedBytes> got;
  int pings = 0, closes = 0;
  void queue(SharedBytes m) override { got.push_back(std::move(m)); }
  void pingSoon() override { ++pings; }
  void closeSoon() override { ++closes; }
};

}  // namespace

// Each case feeds cleanRoom a JSON value; a non-string, or a string left empty once unwanted
// characters are dropped and the ends trimmed, falls back to the default room name.
TEST(Hub, CleanRoom) {
  struct Case {
    Json in;
    std::string out;
  } cases[] = {
      {"  Minha Sala  ", "minha sala"},
      {"SALA-02", "sala-02"},
      {"Ação_Já", "ação_já"},
      {"ÀÉÎÕÚ", "àéîõú"},
      {"Û Ü ß", "  "},                     // letters outside à..ú are removed, the spaces stay
      {"a!b@c#", "abc"},
      {"\xe2\x84\xaa" "elvin", "kelvin"},  // the Kelvin sign lower-cases to k
      {std::string(50, 'a') + "bbb", std::string(40, 'a')},
      {"  " + std::string(40, 'x'), std::string(38, 'x')},  // cut to 40 characters before the trim
      {"😀😀", "sala-01"},
      {"!!!", "sala-01"},
      {"", "sala-01"},
      {"   ", "sala-01"},
      {42, "sala-01"},
      {nullptr, "sala-01"},
      {Json::array({"sala-02"}), "sala-01"},
  };
  // The input is dumped on failure, so a non-string case such as a number or an array can still be
  // told apart in the output.
  for (auto& c : cases) EXPECT_EQ(cleanRoom(c.in), c.out) << c.in.dump();
}

TEST(Hub, BroadcastQueuesTheSameBytesToEveryoneElse) {
  Hub hub;
  std::vector<std::shared_ptr<FakeConn>> conns;
  std::vector<std::unique_ptr<Session>> sessions;
  for (int i = 0; i < 3; ++i) {
    auto c = std::make_shared<FakeConn>();
    conns.push_back(c);
    sessions.push_back(std::make_unique<Session>(c, false));
    // All three sessions say hello into the same room; ASSERT stops the test at once if the hub
    // refuses any of them.
    ASSERT_TRUE(hub.handle(*sessions.back(), R"({"t":"hello","name":"p","room":"r"})"));
  }
  // Drops the join traffic, so only the fan-out of the move is counted below.
  for (auto& c : conns) c->got.clear();
  hub.handle(*sessions[0], R"({"t":"move","x":1,"y":2,"z":3,"ry":0.5,"sit":4,"moving":true})");
  // The sender gets no echo of its own move.
  EXPECT_TRUE(conns[0]->got.empty());
  ASSERT_EQ(conns[1]->got.size(), 1u);
  ASSERT_EQ(conns[2]->got.size(), 1u);
  EXPECT_EQ(conns[1]->got[0].get(), conns[2]->got[0].get()) << "encoded once, one shared buffer";
  // The relayed move carries the sender's id, which is "1" for the first session to join, and a
  // run flag of false that the input never sent.
  EXPECT_EQ(parseJson(*conns[1]->got[0]),
            Json::parse(R"({"t":"move","id":"1","x":1,"y":2,"z":3,"ry":0.5,"sit":4,"moving":true,"run":false})"));
}

TEST(Hub, SweepPingsTheLivelyAndClosesTheSilent) {
  Hub hub;
  auto a = std::make_shared<FakeConn>(), b = std::make_shared<FakeConn>();
  Session sa(a, false), sb(b, false);
  hub.handle(sa, R"({"t":"hello"})");
  hub.handle(sb, R"({"t":"hello"})");
  hub.sweep();  // both start alive
  // The first sweep finds both connections alive, so one ping each.
  EXPECT_EQ(a->pings + b->pings, 2);
  a->alive = true;  // a answered
  // b never answered the ping, so this sweep closes it; a, marked alive again, gets its second
  // ping instead.
  hub.sweep();
  EXPECT_EQ(a->pings, 2);
  EXPECT_EQ(a->closes, 0);
  EXPECT_EQ(b->closes, 1);
}
