// WebSocket framing as pure functions over bytes: the handshake's accept value, the frames the
// server writes, and the incremental reader of client frames with message assembly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nuvra::ws {

inline constexpr uint64_t kMaxFramePayload = 2 * 1024 * 1024;  // bigger frames end the connection
// A message assembled from fragments is held to the same bound, so endless fragments cannot
// grow memory without limit.
inline constexpr uint64_t kMaxMessage = kMaxFramePayload;
inline constexpr size_t kMaxHeader = 14;  // 2 + 8 length bytes + 4 mask bytes

enum Opcode : uint8_t {
  opContinuation = 0,
  opText = 1,
  opBinary = 2,
  opClose = 8,
  opPing = 9,
  opPong = 10,
};

// The close frame the server sends: no status code, no reason.
inline constexpr std::string_view kCloseFrame{"\x88\x00", 2};

// Base64 of SHA-1 over the key followed by the protocol's fixed GUID.
std::string acceptKey(std::string_view key);

// The server's frame header (FIN set, no mask, shortest length form) for `len` payload bytes.
size_t headerSize(uint64_t len);
void appendHeader(std::string& out, uint8_t opcode, uint64_t len);

// Header and payload in one buffer.
std::string frame(uint8_t opcode, std::string_view payload);

// Reads client frames from bytes as they arrive. Text and continuation frames are assembled
// into messages (control frames may come between fragments); binary and unknown opcodes are
// dropped; masked and unmasked frames are both accepted.
class FrameReader {
 public:
  enum class Kind {
    none,     // more bytes needed
    message,  // a complete text message in `data`
    ping,     // answer with a pong carrying `data`
    pong,
    close,    // the peer closed: end of stream
    error,    // `data` says why ("frame too big"); nothing more is read
  };
  struct Event {
    Kind kind = Kind::none;
    std::string data;
  };

  void feed(std::string_view bytes);
  Event next();

  // Bytes held for an incomplete frame or message (for tests and memory accounting).
  size_t held() const { return buf_.size() - pos_ + msg_.size(); }

 private:
  std::string buf_;  // bytes fed but not yet consumed, from pos_
  size_t pos_ = 0;
  std::string msg_;  // the text message under assembly
  bool failed_ = false;
};

}  // namespace nuvra::ws
