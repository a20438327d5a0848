// What the hub needs from one realtime connection: queue a message without waiting, ping and
// close from tasks of their own, and the liveness flag the heartbeat reads and clears.
#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "util/json.hpp"

namespace nuvra::realtime {

// An encoded message; a broadcast queues the same bytes to every recipient.
using SharedBytes = std::shared_ptr<const std::string>;

inline SharedBytes makeBytes(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

inline constexpr size_t kQueueLimit = 1024;  // messages waiting for one connection

class Conn {
 public:
  virtual ~Conn() = default;

  // Hands a message to the writer and returns at once, whatever locks the caller holds. When
  // kQueueLimit messages already wait, the message is dropped and the connection is closed
  // by a task of its own.
  virtual void queue(SharedBytes msg) = 0;

  // Start tasks of their own that write a ping frame (empty payload) or close the connection;
  // safe under the hub's mutex because neither waits for the connection.
  virtual void pingSoon() = 0;
  virtual void closeSoon() = 0;

  // Encodes a value once and queues it; a value that cannot be encoded is dropped.
  void send(const Json& value);

  // Set when the peer shows life (a complete message or a pong); cleared by the heartbeat.
  std::atomic<bool> alive{true};
};

}  // namespace nuvra::realtime
