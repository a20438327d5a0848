// The message table: hello, joins, leaves and switches, and the relays of the core messages.
// Incoming members are read leniently: a wrong-typed or missing member is "", 0 or false, and
// over-long texts are cut by code points.
#include "realtime/session.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "util/text.hpp"

namespace nuvra::realtime {

namespace {

// Reads a text member and cuts it to n code points, so limits such as 20 for names count
// characters, not bytes; callers test for emptiness only after the cut.
std::string clipMember(const Json& msg, const char* key, size_t n) { return clipStr(getStr(msg, key), n); }

// Hands back a reference to one static null for an absent key, so callers can test the member's
// type without copying it; the static lives for the whole program, so the reference stays valid.
const Json& member(const Json& msg, const char* key) {
  static const Json null;
  auto it = msg.find(key);
  return it == msg.end() ? null : *it;
}

// A seat: a JSON number holding a whole value within the 64-bit range, else -1.
int64_t seatOf(const Json& v) {
  // Unsigned values are checked before the signed branch, because a value above the signed range
  // would otherwise wrap: 18446744073709551615 gives -1.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    return u <= uint64_t(std::numeric_limits<int64_t>::max()) ? int64_t(u) : -1;
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Only whole, finite floats pass: 3.0 gives 3, while 2.5 and NaN give -1.
    if (!std::isfinite(d) || std::trunc(d) != d) return -1;
    // -2^63 is exactly representable and in range, but 2^63 is not, hence >= at the top: 1e19
    // gives -1.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return -1;
    return static_cast<int64_t>(d);
  }
  return -1;
}

// A person id from a text as it is, or from a number cut toward zero.
std::string idOf(const Json& v) {
  // Texts are kept byte for byte, so "007" matches nobody even though person "7" exists; null,
  // booleans and other types give "", which matches no id.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number_float()) {
    // A float target is cut toward zero: 7.9 gives "7". The ±9.2e18 bounds keep the cast inside
    // the 64-bit range, and anything outside them gives "0".
    double d = std::trunc(v.get<double>());
    if (std::isfinite(d) && d > -9.2e18 && d < 9.2e18) return std::to_string(static_cast<int64_t>(d));
    return "0";
  }
  return {};
}

void appendNum(std::string& out, double v) {
  char buf[32];
  // std::to_chars writes the shortest text that reads back as the same double (1.5 gives "1.5"),
  // and 32 bytes hold any such form.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The relayed "move", written by hand: it is the message sent most, to everyone in a room.
std::string encodeMove(const User& u, bool moving, bool run) {
  std::string s;
  // A typical move fits in 128 bytes, so the appends below need no reallocation.
  s.reserve(128);
  s += R"({"t":"move","id":")";
  s += u.ID;  // decimal digits only
  s += R"(","x":)";
  appendNum(s, u.X);
  s += R"(,"y":)";
  appendNum(s, u.Y);
  s += R"(,"z":)";
  appendNum(s, u.Z);
  s += R"(,"ry":)";
  appendNum(s, u.Ry);
  s += R"(,"sit":)";
  s += std::to_string(u.Sit);
  s += moving ? R"(,"moving":true)" : R"(,"moving":false)";
  s += run ? R"(,"run":true})" : R"(,"run":false})";
  return s;
}

void logRoom(const Hub& hub, const std::string& room, const char* what, const std::string& name, size_t n) {
  hub.log("[" + room + "] " + what + ": " + name + " (" + std::to_string(n) + " na sala)");
}

}  // namespace

bool Hub::handle(Session& s, std::string_view text) {
  // The text is decoded before mu is taken, so parsing never holds up other sessions; anything
  // that is not an object is dropped and the session goes on.
  Json msg = parseJson(text);
  if (!msg.is_object()) return true;
  const std::string type = getStr(msg, "t");

  std::lock_guard lock(mu);
  // Before a successful hello, only "hello" counts, and its result decides whether the session
  // goes on.
  if (!s.person) return type == "hello" ? hello(s, msg) : true;
  // A person can be in no room after a switch that failed both ways; only another switch can bring
  // them back.
  if (!s.room && type != "switch") return true;
  if (type == "switch") {
    switchRoom(s, msg);
    return true;
  }
  User& u = *s.person;
  Room& room = *s.room;

  if (type == "move") {
    u.X = getNum(msg, "x");
    u.Y = getNum(msg, "y");
    u.Z = getNum(msg, "z");
    u.Ry = getNum(msg, "ry");
    u.Sit = seatOf(member(msg, "sit"));
    // The move is encoded once into shared bytes and queued to everyone but the mover.
    room.broadcastBytes(makeBytes(encodeMove(u, getBool(msg, "moving"), getBool(msg, "run"))), &u);
  } else if (type == "state") {
    u.Muted = getBool(msg, "muted");
    u.Cam = getBool(msg, "cam");
    room.broadcast(Json{{"t", "state"}, {"id", u.ID}, {"muted", u.Muted}, {"cam", u.Cam}}, &u);
    broadcastRooms();
  } else if (type == "look") {
    // A non-object look keeps the previous look, but it is still relayed.
    if (const Json& look = member(msg, "look"); look.is_object()) u.Look = look;
    room.broadcast(Json{{"t", "look"}, {"id", u.ID}, {"look", u.Look}}, &u);
  } else if (type == "chat") {
    std::string line = trimSpace(clipMember(msg, "text", kChatChars));
    // Chat goes to the sender as well, and a line that is empty after trimming is not sent.
    if (!line.empty()) room.broadcast(Json{{"t", "chat"}, {"id", u.ID}, {"name", u.Name}, {"text", line}}, nullptr);
  } else if (type == "emote") {
    room.broadcast(Json{{"t", "emote"}, {"id", u.ID}, {"e", clipMember(msg, "e", kEmoteChars)}}, nullptr);
  } else if (type == "signal") {
    // Signals reach only people in the sender's room; an unknown target is dropped without reply,
    // and a missing "data" is relayed as null.
    auto it = room.users.find(idOf(member(msg, "to")));
    if (it != room.users.end()) it->second->send(Json{{"t", "signal"}, {"from", u.ID}, {"data", member(msg, "data")}});
  } else if (type == "screen-start") {
    screenStart(s, msg);
  } else if (type == "screen-stop") {
    screenStop(s, msg);
  } else if (type != "hello") {
    // A second "hello" is excluded, so a handler can never receive it; a registered but empty
    // handler is skipped.
    if (auto h = handlers_.find(type); h != handlers_.end() && h->second) h->second(*this, u, type, msg);
  }
  return true;
}

bool Hub::hello(Session& s, const Json& msg) {
  auto u = std::make_unique<User>();
  if (const Json& look = member(msg, "look"); look.is_object()) u->Look = look;
  u->Name = trimSpace(clipMember(msg, "name", kNameChars));
  if (u->Name.empty()) u->Name = kDefaultName;
  u->ID = std::to_string(nextID++);  // used up even when the join fails
  u->X = getNum(msg, "x");
  u->Z = getNum(msg, "z");
  u->cid = clipMember(msg, "cid", kCidChars);
  u->ws = s.conn;
  u->local = s.local;
  // The person must sit on the session before joinRoom, which reads s.person.
  s.person = std::move(u);
  if (!joinRoom(s, cleanRoom(member(msg, "room")))) {
    // joinRoom has already queued the error, so the caller writes it before the close.
    s.person.reset();
    return false;
  }
  if (helloHook_) helloHook_(*this, *s.person);
  return true;
}

bool Hub::joinRoom(Session& s, const std::string& id) {
  User& u = *s.person;
  // operator[] creates the room on first use. A new room is empty, so the capacity check below can
  // refuse only an existing room.
  auto& slot = rooms[id];
  if (!slot) slot = std::make_unique<Room>();
  Room& r = *slot;
  // With 24 people present, the 25th is refused.
  if (r.order.size() >= kRoomCapacity) {
    u.send(Json{{"t", "error"}, {"msg", kRoomFullMsg}});
    return false;
  }
  s.room = &r;
  s.roomId = id;
  u.Sit = -1;
  // The list is built before the newcomer is added, so "welcome" lists only the others, in join
  // order.
  Json users = Json::array();
  for (const User* o : r.order) users.push_back(o->record());
  r.users[u.ID] = &u;
  r.order.push_back(&u);
  // summary() runs after the newcomer is added, so their room's count already includes them.
  u.send(Json{{"t", "welcome"},
              {"id", u.ID},
              {"room", id},
              {"users", std::move(users)},
              {"screens", r.screenTable()},
              {"rooms", summary()}});
  r.broadcast(Json{{"t", "join"}, {"user", u.record()}}, &u);
  logRoom(*this, id, "entrou", u.Name, r.order.size());
  broadcastRooms();
  return true;
}

void Hub::leaveRoom(Session& s, const std::string* to) {
  if (!s.person || !s.room) return;
  User& u = *s.person;
  Room& r = *s.room;
  // Copied, because roomId is cleared below and the room itself may be erased.
  const std::string id = s.roomId;
  // Removal comes first, so the "leave" below reaches only those who stay.
  r.del(u.ID);
  r.broadcast(Json{{"t", "leave"}, {"id", u.ID}, {"to", to ? Json(*to) : Json(nullptr)}}, nullptr);
  // Each claim the leaver owns is released with its own "screen" message carrying null info.
  for (auto it = r.screens.begin(); it != r.screens.end();) {
    if (it->second.Owner != u.ID) {
      ++it;
      continue;
    }
    std::string screen = it->first;
    it = r.screens.erase(it);
    r.broadcast(Json{{"t", "screen"}, {"screen", screen}, {"info", nullptr}}, nullptr);
  }
  // Taken before the erase, because `r` is destroyed with an empty custom room; fixed rooms stay
  // even when empty.
  size_t left = r.order.size();
  if (left == 0 && !isFixedRoom(id)) rooms.erase(id);
  logRoom(*this, id, "saiu", u.Name, left);
  s.room = nullptr;
  s.roomId.clear();
}

void Hub::switchRoom(Session& s, const Json& msg) {
  std::string to = cleanRoom(member(msg, "room"));
  // Asking for the current room does nothing.
  if (s.room && to == s.roomId) return;
  std::string from = s.roomId;
  leaveRoom(s, &to);
  // If the target is full, the person rejoins the room they left; leaving freed their slot, and an
  // erased custom room is created again. Example: in "sala-01", a switch to a full "x" sends
  // "leave" with to "x", the error, then a fresh "welcome" for "sala-01". With no previous room,
  // there is no fallback.
  if (!joinRoom(s, to) && !from.empty()) joinRoom(s, from);
}

void Hub::screenStart(Session& s, const Json& msg) {
  User& u = *s.person;
  Room& r = *s.room;
  std::string screen = clipMember(msg, "screen", kScreenIdChars);
  if (screen.empty()) return;
  // Refused only when another person still in this room holds the screen; a claim left by someone
  // no longer present is taken over.
  if (auto it = r.screens.find(screen);
      it != r.screens.end() && it->second.Owner != u.ID && r.users.count(it->second.Owner)) {
    u.send(Json{{"t", "error"}, {"msg", kScreenTakenMsg}});
    return;
  }
  // One screen per person: the sender's other claims are released, but not the one being claimed.
  for (auto it = r.screens.begin(); it != r.screens.end();) {
    if (it->first == screen || it->second.Owner != u.ID) {
      ++it;
      continue;
    }
    std::string other = it->first;
    it = r.screens.erase(it);
    r.broadcast(Json{{"t", "screen"}, {"screen", other}, {"info", nullptr}}, nullptr);
  }
  ScreenInfo& info = r.screens[screen];
  // The claim is overwritten in place, so re-claiming one's own screen updates its stream id and
  // label.
  info = ScreenInfo{u.ID, clipMember(msg, "streamId", kStreamIdChars), clipMember(msg, "label", kLabelChars)};
  r.broadcast(Json{{"t", "screen"}, {"screen", screen}, {"info", info.record()}}, nullptr);
  broadcastRooms();
}

void Hub::screenStop(Session& s, const Json& msg) {
  User& u = *s.person;
  Room& r = *s.room;
  std::string screen = clipMember(msg, "screen", kScreenIdChars);
  auto it = r.screens.find(screen);
  // A missing screen or someone else's claim is ignored with no reply.
  if (it == r.screens.end() || it->second.Owner != u.ID) return;
  r.screens.erase(it);
  r.broadcast(Json{{"t", "screen"}, {"screen", screen}, {"info", nullptr}}, nullptr);
  broadcastRooms();
}

void Hub::endSession(Session& s) {
  std::lock_guard lock(mu);
  // No person means hello never succeeded or the first join failed; nothing to leave.
  if (!s.person) return;
  leaveRoom(s, nullptr);
  broadcastRooms();
  // The person is freed only after leaving, because the room held a raw pointer to it.
  s.person.reset();
}

}  // namespace nuvra::realtime
