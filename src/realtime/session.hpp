// One realtime session's state and the limits of the message table: hello, joins and leaves,
// switches, and the relays of moves, states, looks, chat, emotes, signals and screen claims.
#pragma once
#include <memory>
#include <string>

#include "realtime/hub.hpp"

namespace nuvra::realtime {

inline constexpr size_t kNameChars = 20;
inline constexpr size_t kCidChars = 40;
inline constexpr size_t kScreenIdChars = 20;
inline constexpr size_t kStreamIdChars = 100;
inline constexpr size_t kLabelChars = 60;
inline constexpr size_t kChatChars = 300;
inline constexpr size_t kEmoteChars = 10;
inline constexpr std::string_view kDefaultName = "Visitante";
inline constexpr std::string_view kRoomFullMsg = "Essa sala está cheia (máx. 24).";
inline constexpr std::string_view kScreenTakenMsg = "Essa tela já está sendo usada por outra pessoa.";

// Owned by the session's task; changed only with the hub's mutex held.
struct Session {
  Session(std::shared_ptr<Conn> c, bool isLocal) : conn(std::move(c)), local(isLocal) {}

  std::shared_ptr<Conn> conn;
  bool local = false;             // the peer address is loopback
  std::unique_ptr<User> person;   // none until a successful hello
  Room* room = nullptr;           // the current room, none while in no room
  std::string roomId;
};

}  // namespace nuvra::realtime
