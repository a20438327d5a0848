// libFuzzer target: the hub's message handling. Four sessions take turns sending the messages
// the input spells out (fragments of a small dictionary of JSON texts mixed with raw bytes);
// after every message the hub's state must hold together, and everything queued must be one
// JSON object with a text "t".
// Build (clang): cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release
//   -DNUVRA_FUZZ=ON -DNUVRA_TESTS=OFF -DNUVRA_SANITIZE=address,fuzzer-no-link
// (clang 14 cannot compile the coroutine files with address, undefined and fuzzer-no-link
// together; the target file itself still gets UBSan). Run: build-fuzz/NAME -max_total_time=180
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "realtime/hub.hpp"
#include "realtime/session.hpp"

using namespace nuvra;
using namespace nuvra::realtime;

namespace {

struct FakeConn : Conn {
  size_t queued = 0;
  void queue(SharedBytes m) override {
    ++queued;
    Json v = parseJson(*m);
    if (!v.is_object() || !v.contains("t") || !v["t"].is_string()) std::abort();
  }
  void pingSoon() override {}
  void closeSoon() override {}
};

void check(Hub& hub, const std::vector<std::unique_ptr<Session>>& sessions) {
  std::lock_guard lock(hub.mu);
  for (auto& [id, room] : hub.rooms) {
    if (room->order.size() != room->users.size() || room->order.size() > kRoomCapacity) std::abort();
    if (room->order.empty() && !isFixedRoom(id)) std::abort();
    for (User* u : room->order)
      if (room->users.count(u->ID) != 1 || room->users[u->ID] != u) std::abort();
    for (auto& [sid, info] : room->screens)
      if (!room->users.count(info.Owner) || sid.empty()) std::abort();
  }
  for (auto& s : sessions) {
    if (!s->room) continue;
    auto it = hub.rooms.find(s->roomId);
    if (it == hub.rooms.end() || it->second.get() != s->room || !s->person || !s->room->users.count(s->person->ID))
      std::abort();
  }
}

const char* const kDict[] = {
    R"({"t":"hello","name":"a","room":"r"})",
    R"({"t":"hello","room":"sala-02","cid":"c"})",
    R"({"t":"move","x":1,"y":2.5,"z":-3,"ry":1e308,"sit":2.5,"moving":true})",
    R"({"t":"move","sit":9223372036854775807})",
    R"({"t":"move","sit":-9223372036854775809})",
    R"({"t":"state","muted":true,"cam":1})",
    R"({"t":"look","look":{"a":"b"}})",
    R"({"t":"chat","text":"  oi  "})",
    R"({"t":"emote","e":"wave"})",
    R"({"t":"signal","to":"1","data":[1,{"x":null}]})",
    R"({"t":"signal","to":2.7})",
    R"({"t":"screen-start","screen":"tv","streamId":"s","label":"l"})",
    R"({"t":"screen-start","screen":"cinema"})",
    R"({"t":"screen-stop","screen":"tv"})",
    R"({"t":"switch","room":"r"})",
    R"({"t":"switch","room":"sala-02"})",
    R"({"t":"switch","room":null})",
    R"({"t":"admin","op":"login"})",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Hub hub;
  hub.onMessage("coins-ack", [](Hub& h, User& u, const std::string&, const Json& m) {
    if (User* to = h.findPerson(getStr(m, "to"))) to->send(Json{{"t", "coins-ack"}, {"id", u.ID}});
  });
  std::vector<std::shared_ptr<FakeConn>> conns;
  std::vector<std::unique_ptr<Session>> sessions;
  for (int i = 0; i < 4; ++i) {
    conns.push_back(std::make_shared<FakeConn>());
    sessions.push_back(std::make_unique<Session>(conns.back(), i % 2 == 0));
  }
  size_t at = 0;
  while (at + 2 <= size) {
    size_t who = data[at] & 3;
    bool dict = data[at] & 4;
    bool end = (data[at] & 0xF8) == 0xF8;
    size_t n = data[at + 1];
    at += 2;
    Session& s = *sessions[who];
    if (end) {
      hub.endSession(s);
      sessions[who] = std::make_unique<Session>(conns[who], false);
    } else if (dict) {
      hub.handle(s, kDict[n % (sizeof kDict / sizeof *kDict)]);
    } else {
      n = std::min(n, size - at);
      if (!hub.handle(s, std::string_view(reinterpret_cast<const char*>(data) + at, n))) {
        hub.endSession(s);
        sessions[who] = std::make_unique<Session>(conns[who], false);
      }
      at += n;
    }
    check(hub, sessions);
  }
  for (auto& s : sessions) hub.endSession(*s);
  for (auto& [id, room] : hub.rooms)
    if (!isFixedRoom(id) || !room->order.empty() || !room->screens.empty()) std::abort();
  return 0;
}
