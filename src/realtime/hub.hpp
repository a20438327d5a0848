// The hub: all live realtime state (rooms, the people in them in join order, screen claims),
// room ids, the room list with its debounced broadcast, the heartbeat sweep, the "/api/rooms"
// route, and the small API through which other features reach people.
//
// Locking: `mu` guards everything in the hub, its rooms and its people. It is held for the
// whole handling of one message and never across an await, a blocking call or a write: sending
// under it only queues (Conn::queue). Lock order: `mu` first, then a feature's own store mutex.
#pragma once
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "realtime/conn.hpp"
#include "util/clock.hpp"
#include "util/json.hpp"
#include "util/log.hpp"

namespace nuvra::http {
struct Request;
struct Reply;
}  // namespace nuvra::http

namespace nuvra::realtime {

inline constexpr size_t kRoomCapacity = 24;
inline constexpr auto kRoomsDebounce = std::chrono::milliseconds(150);
inline constexpr auto kHeartbeatPeriod = std::chrono::milliseconds(20000);
inline constexpr size_t kRoomIdChars = 40;
inline constexpr std::string_view kDefaultRoom = "sala-01";
inline constexpr std::array<std::string_view, 6> kFixedRooms = {"sala-01", "sala-02", "sala-03",
                                                                "sala-04", "sala-05", "sala-06"};

// One connected person. Fields written to JSON have upper-case names.
struct User {
  std::string ID;                  // decimal text of the hub's counter at hello
  std::string Name;                // at most 20 characters
  Json Look = Json::object();      // avatar appearance, relayed without being read
  double X = 0, Y = 0, Z = 0, Ry = 0;
  bool Muted = false;
  bool Cam = false;
  int64_t Sit = -1;                // seat index, -1 when standing

  std::shared_ptr<Conn> ws;        // the person's connection
  std::string cid;                 // client id from hello, at most 40 characters
  bool local = false;              // the connection comes from a loopback address
  // Used by the developer and payment features.
  bool admin = false;
  SteadyTime pixT{};
  int devFails = 0;
  SteadyTime devFailT{};

  // The person record of "welcome" and "join".
  Json record() const;
  void send(const Json& msg) const { ws->send(msg); }
};

struct ScreenInfo {
  std::string Owner;     // person id
  std::string StreamID;  // at most 100 characters
  std::string Label;     // at most 60 characters
  Json record() const;
};

struct Room {
  std::unordered_map<std::string, User*> users;  // by person id
  std::vector<User*> order;                      // the same people, in the order they joined
  std::map<std::string, ScreenInfo> screens;     // by screen id

  // Encodes once and queues the same bytes to everyone but `except` (nullptr: nobody left out),
  // in join order.
  void broadcast(const Json& msg, const User* except);
  void broadcastBytes(const SharedBytes& bytes, const User* except);
  // Removes a person, keeping the order of the others.
  void del(const std::string& id);
  bool live(const std::string& personId) const;  // owns at least one screen claim
  Json screenTable() const;
};

// A room id for any JSON value: at most 40 characters, trimmed, lower case, only a-z, 0-9,
// U+00E0 to U+00FA, space, underscore and hyphen kept; "sala-01" when nothing is left.
std::string cleanRoom(const Json& value);
bool isFixedRoom(std::string_view id);

struct Session;

class Hub {
 public:
  explicit Hub(LogFn log = discardLog);

  // ---- state --------------------------------------------------------------------------
  std::mutex mu;  // guards everything below, the rooms and the people in them
  std::map<std::string, std::unique_ptr<Room>> rooms;
  uint64_t nextID = 1;

  // ---- room list (caller holds mu) ----------------------------------------------------
  // Fixed rooms in order, then custom rooms with people by ascending byte order of their ids.
  Json summary() const;
  // Asks for {"t": "rooms"} to everyone connected 150 ms after the last call.
  void broadcastRooms();

  // ---- tasks (each takes mu) ----------------------------------------------------------
  // The room-list timer fired: sends the list, or waits on if a later change moved it.
  void roomsTimerFired();
  // One heartbeat sweep: a person whose connection showed life since the last sweep is
  // pinged, any other is closed; both from tasks of their own.
  void sweep();
  // "/api/rooms": OPTIONS answers 204 with the CORS headers, anything else the room list.
  void roomsRoute(const http::Request& req, http::Reply& reply);

  // The runtime that owns timers gives the hub the function that arms the room-list timer
  // to fire once after the given delay (called with mu held). Without one, nothing is sent.
  void setTimerArm(std::function<void(std::chrono::milliseconds)> arm) { armTimer_ = std::move(arm); }

  // ---- sessions (session.cpp) -----------------------------------------------------------
  // Handles one incoming text message of a session: decoded first, then applied with mu held
  // for the whole handling. Returns false when the session must end (its first join failed;
  // the error is already queued and must be written before the close frame).
  bool handle(Session& s, std::string_view text);
  // Removes the session's person from its room and asks for a room list (takes mu). Closing
  // the connection and the loopback count are the caller's.
  void endSession(Session& s);

  // ---- API for the developer, payment and ad features -----------------------------------
  //
  // Message handlers: the hub hands a message whose "t" is a registered type ("admin",
  // "pix-info", "pix-create", "coins-ack") to its handler, with mu held, only while the sender
  // is in a room. The decoded message is an object; the sender's connection is person.ws.
  // Unregistered types are skipped like any unknown type. Register before serving starts.
  using MessageHandler = std::function<void(Hub& hub, User& person, const std::string& type, const Json& msg)>;
  void onMessage(const std::string& type, MessageHandler handler);
  // The hello hook runs with mu held right after a person's first successful join (after
  // "welcome" and "join" are queued), with the person, whose `cid` may be empty. It does not
  // run after a "switch".
  using HelloHook = std::function<void(Hub& hub, User& person)>;
  void onHello(HelloHook hook);

  // Runs f with mu held and returns its result. For tasks that reach people later (a reply
  // that arrives after a network request, a notification after an upload).
  template <class F>
  decltype(auto) withLock(F&& f) {
    std::lock_guard lock(mu);
    return f();
  }
  // The person with this id in any room, or nullptr. Caller holds mu; the pointer is valid
  // only while mu stays held.
  User* findPerson(std::string_view id);
  // Everyone whose client id equals cid (non-empty), walking rooms by ascending id and each
  // room in join order. Caller holds mu.
  std::vector<User*> findByClientId(std::string_view cid);
  // Queues a message to the person with this id; false when nobody has it. Caller holds mu.
  bool sendTo(std::string_view id, const Json& msg);
  // Encodes once and queues to everyone in every room. Caller holds mu.
  void broadcastAll(const Json& msg);
  void broadcastAllBytes(const SharedBytes& bytes);

  // The log function: time-stamped lines on standard error in server-only mode, nothing
  // otherwise. Lines begin with a bracketed tag.
  void log(const std::string& line) const { logf_(line); }

 private:
  // session.cpp; caller holds mu.
  bool hello(Session& s, const Json& msg);
  bool joinRoom(Session& s, const std::string& id);
  void leaveRoom(Session& s, const std::string* to);
  void switchRoom(Session& s, const Json& msg);
  void screenStart(Session& s, const Json& msg);
  void screenStop(Session& s, const Json& msg);

  LogFn logf_;
  std::function<void(std::chrono::milliseconds)> armTimer_;
  bool roomsTimerArmed_ = false;  // guarded by mu
  SteadyTime roomsDue_{};         // guarded by mu: when the pending room list goes out
  std::unordered_map<std::string, MessageHandler> handlers_;
  HelloHook helloHook_;
};

}  // namespace nuvra::realtime
