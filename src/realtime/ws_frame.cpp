// Frame headers, the accept value and the client frame reader.
#include "realtime/ws_frame.hpp"

#include "util/crypto.hpp"

namespace nuvra::ws {

namespace {
// The fixed GUID that acceptKey appends to the client's key before hashing.
constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr size_t kCompactAt = 64 * 1024;      // consumed bytes worth moving down
constexpr size_t kKeepCapacity = 16 * 1024;  // an emptied buffer bigger than this is released
}  // namespace

std::string acceptKey(std::string_view key) {
  std::string s(key);
  s += kGuid;
  return crypto::base64(crypto::sha1(s));
}

// This mirrors the three length forms in appendHeader. For example, 125 takes 2 bytes, 126 takes 4
// (the 126 marker plus a 16-bit length), and 65536 takes 10 (the 127 marker plus a 64-bit length).
size_t headerSize(uint64_t len) { return len < 126 ? 2 : len <= 0xFFFF ? 4 : 10; }

void appendHeader(std::string& out, uint8_t opcode, uint64_t len) {
  // The first byte has FIN set and the opcode in its low four bits, with any higher opcode bits
  // dropped. The second byte never has the mask bit set.
  out += static_cast<char>(0x80 | (opcode & 0x0F));
  if (len < 126) {
    out += static_cast<char>(len);
  } else if (len <= 0xFFFF) {
    out += static_cast<char>(126);
    out += static_cast<char>(len >> 8);
    out += static_cast<char>(len & 0xFF);
  } else {
    out += static_cast<char>(127);
    // Eight length bytes follow, most significant first.
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((len >> shift) & 0xFF);
  }
}

std::string frame(uint8_t opcode, std::string_view payload) {
  std::string out;
  out.reserve(headerSize(payload.size()) + payload.size());
  appendHeader(out, opcode, payload.size());
  out += payload;
  return out;
}

void FrameReader::feed(std::string_view bytes) {
  // After a failure, fed bytes are dropped, so next only returns none from then on.
  if (failed_) return;
  // A fully consumed buffer is reset in place. Otherwise unread bytes are shifted to the front
  // only once kCompactAt bytes have been consumed, so small reads do not copy the tail each time.
  if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ >= kCompactAt) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  buf_.append(bytes);
}

FrameReader::Event FrameReader::next() {
  while (!failed_) {
    const size_t avail = buf_.size() - pos_;
    const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + pos_);
    // An incomplete header leaves pos_ unchanged, and next returns none until feed supplies the
    // rest.
    if (avail < 2) break;
    const bool fin = p[0] & 0x80;
    const uint8_t opcode = p[0] & 0x0F;
    const bool masked = p[1] & 0x80;
    uint64_t len = p[1] & 0x7F;
    size_t hdr = 2;
    if (len == 126) {
      if (avail < 4) break;
      len = uint64_t(p[2]) << 8 | p[3];
      hdr = 4;
    } else if (len == 127) {
      if (avail < 10) break;
      len = 0;
      for (int i = 2; i < 10; ++i) len = len << 8 | p[i];
      hdr = 10;
    }
    // This is checked before waiting for the payload, so a huge declared length fails at once
    // instead of being buffered.
    if (len > kMaxFramePayload) {
      failed_ = true;
      return {Kind::error, "frame too big"};
    }
    // The four mask bytes, when present, sit right after the length field, and the payload follows
    // them.
    const unsigned char* key = p + hdr;
    if (masked) hdr += 4;
    if (avail < hdr + len) break;
    const char* payload = reinterpret_cast<const char*>(p + hdr);
    // pos_ moves past the frame before the payload is copied. key and payload still point into
    // buf_, which stays untouched until the next feed.
    pos_ += hdr + len;

    auto take = [&](std::string& into) {
      size_t at = into.size();
      into.append(payload, len);
      // Each byte is XORed with the key byte at its position modulo 4, so byte 5 uses key[1].
      if (masked)
        for (size_t i = 0; i < len; ++i) into[at + i] = static_cast<char>(into[at + i] ^ key[i & 3]);
    };
    switch (opcode) {
      case opContinuation:
      case opText:
        // The bound counts bytes already assembled, so fragments that are each under
        // kMaxFramePayload are still stopped in total.
        if (msg_.size() + len > kMaxMessage) {
          failed_ = true;
          return {Kind::error, "message too big"};
        }
        take(msg_);
        if (fin) {
          Event ev{Kind::message, std::move(msg_)};
          // The moved-from string is cleared so the next message starts empty.
          msg_.clear();
          return ev;
        }
        break;
      case opClose:
        failed_ = true;  // nothing after a close is read
        return {Kind::close, {}};
      case opPing: {
        Event ev{Kind::ping, {}};
        take(ev.data);
        return ev;
      }
      case opPong:
        return {Kind::pong, {}};
      default:
        break;  // binary and unknown opcodes: the payload is dropped
    }
  }
  // Once every byte is consumed, a buffer that grew past kKeepCapacity is freed by swapping with
  // an empty string, since clear would keep its capacity.
  if (pos_ == buf_.size() && buf_.capacity() > kKeepCapacity) {
    std::string().swap(buf_);
    pos_ = 0;
  }
  return {};
}

}  // namespace nuvra::ws
