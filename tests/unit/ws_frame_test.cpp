// WebSocket framing: the accept value, server frame headers and the client frame reader.
#include <gtest/gtest.h>

#include <string>

#include "realtime/ws_frame.hpp"

using namespace nuvra::ws;
using Kind = FrameReader::Kind;

namespace {

// A client frame: FIN and opcode, optional mask, the given length form.
std::string clientFrame(uint8_t opcode, std::string_view payload, bool fin = true, bool masked = true) {
  // First byte is FIN plus opcode. The length takes 7 bits below 126, 126 plus 16 bits big-endian
  // up to 65535, and 127 plus 64 bits beyond that; for example 300 bytes masked give 0xFE 0x01
  // 0x2C.
  std::string out;
  out += static_cast<char>((fin ? 0x80 : 0) | opcode);
  uint8_t m = masked ? 0x80 : 0;
  size_t n = payload.size();
  if (n < 126) {
    out += static_cast<char>(m | n);
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(m | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(m | 127);
    for (int s = 56; s >= 0; s -= 8) out += static_cast<char>((uint64_t(n) >> s) & 0xFF);
  }
  // Byte i is XORed with key[i % 4], so byte 5 uses key[1]; an unmasked frame carries no key.
  const char key[4] = {0x37, static_cast<char>(0xFA), 0x21, 0x3D};
  if (masked) out.append(key, 4);
  for (size_t i = 0; i < n; ++i) out += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
  return out;
}

// A bare header announcing `len` bytes with the 64-bit form.
std::string header64(uint64_t len) {
  // 0x81 is FIN plus text; 0xFF sets the mask bit and the 64-bit length form, but no key or
  // payload follows, so only the length can be judged.
  std::string out = {static_cast<char>(0x81), static_cast<char>(0xFF)};
  for (int s = 56; s >= 0; s -= 8) out += static_cast<char>((len >> s) & 0xFF);
  return out;
}

}  // namespace

TEST(WsFrame, AcceptValueOfTheSampleHandshake) {
  // A fixed key/accept pair checks the whole derivation at once.
  EXPECT_EQ(acceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WsFrame, ServerHeadersUseTheShortestLengthForm) {
  struct Case {
    size_t len;
    std::string header;
  } cases[] = {
      {0, std::string("\x81\x00", 2)},
      {125, "\x81\x7d"},
      {126, std::string("\x81\x7e\x00\x7e", 4)},
      {65535, "\x81\x7e\xff\xff"},
      {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  // Headers are 2, 4 and 10 bytes on each side of the 125/126 and 65535/65536 boundaries, and
  // server frames carry no mask.
  for (auto& c : cases) {
    std::string f = frame(opText, std::string(c.len, 'a'));
    EXPECT_EQ(headerSize(c.len), c.header.size()) << c.len;
    EXPECT_EQ(f.size(), c.header.size() + c.len) << c.len;
    EXPECT_EQ(f.substr(0, c.header.size()), c.header) << c.len;
  }
  // 0x89, 0x8a and 0x88 are FIN plus ping, pong and close; the close frame has no payload.
  EXPECT_EQ(frame(opPing, ""), std::string("\x89\x00", 2));
  EXPECT_EQ(frame(opPong, "hi"), "\x8a\x02hi");
  EXPECT_EQ(kCloseFrame, std::string("\x88\x00", 2));
}

TEST(WsFrame, ReadsMaskedAndUnmaskedTextInEveryLengthForm) {
  // Each length sits at a boundary of a length form, and unmasked client frames are read as well.
  for (size_t len : {0, 5, 125, 126, 65535, 65536}) {
    for (bool masked : {true, false}) {
      std::string text(len, 'x');
      for (size_t i = 0; i < len; ++i) text[i] = static_cast<char>('a' + i % 26);
      FrameReader r;
      r.feed(clientFrame(opText, text, true, masked));
      auto ev = r.next();
      ASSERT_EQ(ev.kind, Kind::message) << len << masked;
      EXPECT_EQ(ev.data, text) << len << masked;
      // One complete frame yields exactly one event, then none.
      EXPECT_EQ(r.next().kind, Kind::none);
    }
  }
}

TEST(WsFrame, FragmentsSurviveControlFramesAndByteByByteFeeding) {
  // A text message in three fragments with a ping and a pong between them: control frames are
  // reported as they arrive, before the message completes.
  std::string wire = clientFrame(opText, "Olá, ", false) + clientFrame(opContinuation, "mun", false) +
                     clientFrame(opPing, "p1") + clientFrame(opPong, "") + clientFrame(opContinuation, "do!") +
                     clientFrame(opText, "next");
  for (bool byByte : {false, true}) {
    FrameReader r;
    std::vector<std::pair<Kind, std::string>> got;
    auto drain = [&] {
      for (auto ev = r.next(); ev.kind != Kind::none; ev = r.next()) got.emplace_back(ev.kind, ev.data);
    };
    if (byByte) {
      // One byte at a time forces the reader to hold partial headers and payloads across feeds,
      // and the events must match the single feed.
      for (char c : wire) {
        r.feed(std::string_view(&c, 1));
        drain();
      }
    } else {
      r.feed(wire);
      drain();
    }
    std::vector<std::pair<Kind, std::string>> want = {
        {Kind::ping, "p1"}, {Kind::pong, ""}, {Kind::message, "Olá, mundo!"}, {Kind::message, "next"}};
    EXPECT_EQ(got, want) << "byByte=" << byByte;
  }
}

TEST(WsFrame, BinaryAndUnknownOpcodesAreSkipped) {
  FrameReader r;
  // Binary, reserved data opcode 3 and reserved control opcode 0x0B are dropped silently, so the
  // first event is the text.
  r.feed(clientFrame(opBinary, "\x01\x02") + clientFrame(3, "?") + clientFrame(0x0B, "ctl") + clientFrame(opText, "ok"));
  auto ev = r.next();
  EXPECT_EQ(ev.kind, Kind::message);
  EXPECT_EQ(ev.data, "ok");
}

TEST(WsFrame, CloseEndsTheStream) {
  FrameReader r;
  r.feed(clientFrame(opClose, "\x03\xe8") + clientFrame(opText, "after"));
  // After close, the text that follows is never returned.
  EXPECT_EQ(r.next().kind, Kind::close);
  EXPECT_EQ(r.next().kind, Kind::none);
}

TEST(WsFrame, FrameSizeLimit) {
  {  // exactly the limit is read
    FrameReader r;
    std::string big(kMaxFramePayload, 'z');
    r.feed(clientFrame(opText, big));
    auto ev = r.next();
    ASSERT_EQ(ev.kind, Kind::message);
    EXPECT_EQ(ev.data.size(), kMaxFramePayload);
  }
  // One byte more, or a 64-bit length with its top bit set, fails on the header alone.
  for (uint64_t len : {kMaxFramePayload + 1, uint64_t(1) << 63, ~uint64_t(0)}) {
    FrameReader r;
    r.feed(header64(len));
    auto ev = r.next();
    EXPECT_EQ(ev.kind, Kind::error) << len;
    EXPECT_EQ(ev.data, "frame too big") << len;
    r.feed(clientFrame(opText, "ignored"));
    // Once failed, the reader stays failed, and later input yields nothing.
    EXPECT_EQ(r.next().kind, Kind::none) << "nothing is read after the failure";
  }
}

TEST(WsFrame, EndlessFragmentsCannotGrowWithoutLimit) {
  FrameReader r;
  // Two 1 MiB fragments are held with no event yet; one more byte makes the joined message too
  // big, so fragments cannot get round the frame limit.
  std::string chunk(1024 * 1024, 'f');
  r.feed(clientFrame(opText, chunk, false));
  r.feed(clientFrame(opContinuation, chunk, false));
  EXPECT_EQ(r.next().kind, Kind::none);
  r.feed(clientFrame(opContinuation, "x", false));
  auto ev = r.next();
  EXPECT_EQ(ev.kind, Kind::error);
  EXPECT_EQ(ev.data, "message too big");
}
