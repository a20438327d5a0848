// Rooms and people, room ids, the room list and its debounce, the heartbeat sweep, "/api/rooms"
// and the feature API.
#include "realtime/hub.hpp"

#include <algorithm>

#include "http/helpers.hpp"
#include "http/message.hpp"
#include "realtime/session.hpp"
#include "util/text.hpp"

namespace nuvra::realtime {

void Conn::send(const Json& value) {
  // Encoding errors are caught here, so send never throws and queue never blocks.
  try {
    queue(makeBytes(dumpJson(value)));
  } catch (const std::exception&) {
    // a value that cannot be encoded is dropped
  }
}

Json User::record() const {
  return Json{{"id", ID}, {"name", Name}, {"look", Look}, {"x", X},         {"y", Y},
              {"z", Z},   {"ry", Ry},     {"muted", Muted}, {"cam", Cam}, {"sit", Sit}};
}

Json ScreenInfo::record() const { return Json{{"owner", Owner}, {"streamId", StreamID}, {"label", Label}}; }

// Encoded once, and every recipient receives the same shared bytes.
void Room::broadcast(const Json& msg, const User* except) {
  SharedBytes bytes;
  try {
    bytes = makeBytes(dumpJson(msg));
  } catch (const std::exception&) {
    return;  // nobody gets a message that cannot be encoded
  }
  broadcastBytes(bytes, except);
}

void Room::broadcastBytes(const SharedBytes& bytes, const User* except) {
  // except is compared by pointer; nullptr reaches everyone in order.
  for (User* u : order)
    if (u != except) u->ws->queue(bytes);
}

void Room::del(const std::string& id) {
  users.erase(id);
  // Removes the id from both the map and order, so the two stay in step.
  order.erase(std::remove_if(order.begin(), order.end(), [&](const User* u) { return u->ID == id; }), order.end());
}

bool Room::live(const std::string& personId) const {
  // A linear scan of the room's screens; true when any of them belongs to the person.
  for (auto& [sid, info] : screens)
    if (info.Owner == personId) return true;
  return false;
}

Json Room::screenTable() const {
  Json t = Json::object();
  for (auto& [sid, info] : screens) t[sid] = info.record();
  return t;
}

bool isFixedRoom(std::string_view id) {
  return std::find(kFixedRooms.begin(), kFixedRooms.end(), id) != kFixedRooms.end();
}

namespace {

// Simple lower-case mapping for the letters whose lower case can survive cleanRoom's filter;
// every other character is removed by the filter whatever its case.
char32_t lowerForRoom(char32_t c) {
  // ASCII capitals and Latin-1 capitals (except the multiplication sign) shift down by 32, e.g.
  // 'É' 0xC9 becomes 0xE9 and is kept.
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c == 0x130) return 'i';    // capital I with dot
  if (c == 0x212A) return 'k';   // Kelvin sign
  if (c == 0x212B) return 0xE5;  // Angstrom sign
  return c;
}

bool keptInRoom(char32_t c) {
  // Keeps a to z, 0 to 9, the Latin-1 range 0xE0 to 0xFA, space, underscore and hyphen; everything
  // else is dropped.
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 0xE0 && c <= 0xFA) || c == ' ' || c == '_' ||
         c == '-';
}

}  // namespace

std::string cleanRoom(const Json& value) {
  std::string s = value.is_string() ? value.get_ref<const std::string&>() : std::string();
  // Clipped to kRoomIdChars, trimmed and then filtered, so "  Sala-2!" becomes "sala-2".
  s = trimSpace(clipStr(s, kRoomIdChars));
  std::string out;
  for (size_t i = 0; i < s.size();) {
    char32_t c = lowerForRoom(nextChar(s, i));
    if (keptInRoom(c)) appendChar(out, c);
  }
  // Non-string, empty or fully filtered input gives kDefaultRoom.
  return out.empty() ? std::string(kDefaultRoom) : out;
}

Hub::Hub(LogFn log) : logf_(std::move(log)) {
  // A null logger is swapped for one that discards, so logf_ can always be called.
  if (!logf_) logf_ = discardLog;
}

Json Hub::summary() const {
  // Fixed rooms always come first, even when empty; other rooms appear only while someone is in
  // them. Callers hold mu.
  std::vector<std::string> ids(kFixedRooms.begin(), kFixedRooms.end());
  for (auto& [id, room] : rooms)  // the map is already in ascending byte order
    if (!isFixedRoom(id) && !room->order.empty()) ids.push_back(id);
  Json list = Json::array();
  for (auto& id : ids) {
    Json people = Json::array();
    // A fixed room not yet created is listed with no people.
    if (auto it = rooms.find(id); it != rooms.end()) {
      const Room& r = *it->second;
      for (const User* u : r.order)
        people.push_back(Json{{"id", u->ID}, {"name", u->Name}, {"muted", u->Muted}, {"live", r.live(u->ID)}});
    }
    list.push_back(Json{{"id", id}, {"people", std::move(people)}});
  }
  return list;
}

void Hub::broadcastRooms() {
  // Each change pushes the deadline back, so a burst of changes yields one broadcast
  // kRoomsDebounce after the last; only the first change arms the timer, and without armTimer_
  // nothing is scheduled.
  roomsDue_ = Clock::steadyNow() + kRoomsDebounce;
  if (!roomsTimerArmed_ && armTimer_) {
    roomsTimerArmed_ = true;
    armTimer_(kRoomsDebounce);
  }
}

void Hub::roomsTimerFired() {
  std::lock_guard lock(mu);
  auto now = Clock::steadyNow();
  if (now < roomsDue_) {  // a later change moved the list out: wait for the rest of the quiet period
    // Rounded up so the timer never fires just short of the deadline: 250.3 ms left becomes 251
    // ms.
    armTimer_(std::chrono::ceil<std::chrono::milliseconds>(roomsDue_ - now));
    return;
  }
  // Cleared before the broadcast so the next change arms a fresh timer.
  roomsTimerArmed_ = false;
  broadcastAll(Json{{"t", "rooms"}, {"rooms", summary()}});
}

void Hub::sweep() {
  std::lock_guard lock(mu);
  for (auto& [id, room] : rooms)
    for (User* u : room->order) {
      // exchange reads and clears in one step: a peer seen since the last sweep gets a ping, while
      // one still silent from the previous sweep is closed.
      if (u->ws->alive.exchange(false))
        u->ws->pingSoon();
      else
        u->ws->closeSoon();
    }
}

void Hub::roomsRoute(const http::Request& req, http::Reply& reply) {
  // A CORS preflight gets 204 with no body.
  if (req.method == "OPTIONS") {
    http::cors(reply);
    reply.status = 204;
    return;
  }
  Json list;
  {
    // The summary is built under the lock; the reply is written after the lock is released.
    std::lock_guard lock(mu);
    list = summary();
  }
  http::writeJSON(reply, 200, Json{{"rooms", std::move(list)}});
}

// A later handler for the same type replaces the earlier one.
void Hub::onMessage(const std::string& type, MessageHandler handler) { handlers_[type] = std::move(handler); }
void Hub::onHello(HelloHook hook) { helloHook_ = std::move(hook); }

User* Hub::findPerson(std::string_view id) {
  // Searches every room and returns the first match, or nullptr.
  for (auto& [rid, room] : rooms)
    if (auto it = room->users.find(std::string(id)); it != room->users.end()) return it->second;
  return nullptr;
}

std::vector<User*> Hub::findByClientId(std::string_view cid) {
  std::vector<User*> out;
  // An empty client id matches nobody, so people without one are never grouped together.
  if (cid.empty()) return out;
  for (auto& [rid, room] : rooms)
    for (User* u : room->order)
      if (u->cid == cid) out.push_back(u);
  return out;
}

bool Hub::sendTo(std::string_view id, const Json& msg) {
  User* u = findPerson(id);
  // false when nobody has that id; true means the message was handed to the queue, not that it was
  // delivered.
  if (!u) return false;
  u->send(msg);
  return true;
}

void Hub::broadcastAll(const Json& msg) {
  SharedBytes bytes;
  try {
    // Encoded once for every room; a value that cannot be encoded reaches nobody.
    bytes = makeBytes(dumpJson(msg));
  } catch (const std::exception&) {
    return;
  }
  broadcastAllBytes(bytes);
}

void Hub::broadcastAllBytes(const SharedBytes& bytes) {
  for (auto& [rid, room] : rooms) room->broadcastBytes(bytes, nullptr);
}

}  // namespace nuvra::realtime
