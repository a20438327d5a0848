// One WebSocket connection on a socket taken over from the HTTP server: the handshake reply,
// reading messages, the bounded outgoing queue and its writer, pings, pongs and the close.
// Internal to the realtime layer (it brings in Asio); the hub sees only realtime::Conn.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "realtime/conn.hpp"
#include "realtime/ws_frame.hpp"

namespace nuvra::http {
struct TakenConnection;
}

namespace nuvra::realtime {

inline constexpr auto kWriteTimeout = std::chrono::seconds(10);
// Frames waiting for one connection are gathered into one write of up to this many bytes.
inline constexpr size_t kMaxWriteBatch = 256 * 1024;

class WsConn final : public Conn, public std::enable_shared_from_this<WsConn> {
 public:
  using Socket = boost::asio::ip::tcp::socket;  // its executor is the connection's strand

  explicit WsConn(Socket socket);

  // realtime::Conn; callable from any thread.
  void queue(SharedBytes msg) override;
  void pingSoon() override;
  void closeSoon() override;

  struct ReadResult {
    bool ok = false;
    std::string message;  // the next text message when ok
    std::string error;    // "EOF", "frame too big", "closed", or the socket's error
  };
  // The next complete text message. Only the session's task calls it, on the strand.
  boost::asio::awaitable<ReadResult> read();

  // Bytes that arrived behind the handshake, read before the socket.
  void feed(std::string_view bytes) { reader_.feed(bytes); }

  // The rest run on the strand.
  // Writes one frame right after the write in flight, if any; false once closed.
  bool writeFrame(uint8_t opcode, std::string_view payload);
  // Closes once: waiting messages are dropped, the close frame 0x88 0x00 goes out after the
  // write in flight, then the socket closes. Later calls do nothing.
  void close();
  // Writes the messages already waiting, then closes.
  void finish();

  bool isClosed() const { return closedFlag_.load(std::memory_order_acquire); }
  const Socket& socket() const { return sock_; }

 private:
  void pump();                    // the writer: starts the next gathered write, if any
  void startWrite();
  void written(const boost::system::error_code& ec);
  void writeCloseFrame();
  void armDeadline();
  void closeSocket();

  Socket sock_;
  ws::FrameReader reader_;  // session task only

  // Guards pending_, idle_, qclosed_ and overflowed_. Never held while writing.
  std::mutex qmu_;
  std::vector<SharedBytes> pending_;  // messages waiting for the writer, at most kQueueLimit
  bool idle_ = true;                  // no writer run is scheduled: the next queue() posts one
  bool qclosed_ = false;
  bool overflowed_ = false;

  // Strand only. The strand and the in-flight flag together are the write lock: one write at
  // a time, frames never interleave, nothing follows the close frame.
  bool writing_ = false;
  bool closed_ = false;
  bool closeFrameDue_ = false;  // write the close frame when the write in flight ends
  bool finishing_ = false;
  std::string ctrl_;            // pings and pongs for the next write
  std::string wbuf_;            // the bytes of the write in flight
  std::vector<SharedBytes> batch_;
  std::chrono::steady_clock::time_point writeStart_{};
  boost::asio::steady_timer deadline_;
  bool deadlineArmed_ = false;

  std::atomic<bool> closedFlag_{false};
};

// The handshake on a taken-over connection: the 101 reply and a running connection, or the
// 400 "bad request" reply (no key, or "Upgrade" is not "websocket") and nullptr.
boost::asio::awaitable<std::shared_ptr<WsConn>> wsUpgrade(http::TakenConnection& taken);

}  // namespace nuvra::realtime
