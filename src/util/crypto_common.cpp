// The codecs shared by every platform's crypto backend.
#include "util/crypto.hpp"

namespace nuvra::crypto {

std::string base64(std::string_view data) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every started group of three bytes yields four characters, so 5 bytes give 8.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each full group packs 24 bits and splits them into four 6-bit table indices.
  for (; i + 2 < data.size(); i += 3) {
    unsigned v = (unsigned char)data[i] << 16 | (unsigned char)data[i + 1] << 8 | (unsigned char)data[i + 2];
    out += tbl[v >> 18];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
    out += tbl[v & 63];
  }
  // One leftover byte gives two characters and two pad signs; for example, "M" becomes "TQ==".
  if (i + 1 == data.size()) {
    unsigned v = (unsigned char)data[i] << 16;
    out += tbl[v >> 18];
    out += tbl[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    unsigned v = (unsigned char)data[i] << 16 | (unsigned char)data[i + 1] << 8;
    out += tbl[v >> 18];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string hex(std::string_view data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char c : data) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // A length mismatch marks diff up front, yet the loop still runs over the shorter length. The
  // time spent then depends on the lengths, not on where the bytes differ.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) diff |= (unsigned char)a[i] ^ (unsigned char)b[i];
  return diff == 0;
}

std::string base64Decode(std::string_view text) {
  std::string out;
  unsigned acc = 0;
  int bits = 0, pad = 0;
  for (unsigned char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    // Pad signs are counted and skipped; any letter after one makes the input malformed.
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad) return {};  // data after padding
    int v = c >= 'A' && c <= 'Z' ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+' ? 62
            : c == '/' ? 63
                       : -1;
    if (v < 0) return {};
    // Bits gather six at a time, and a byte is emitted whenever eight are ready. Older bits left
    // in acc are removed by the 0xFF mask.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Six unused bits mean a lone final character: "Q" alone fails, while "QQ" yields one byte with
  // 4 bits to spare.
  if (pad > 2 || bits >= 6) return {};
  return out;
}

std::string p256PublicPoint(std::string_view pem) {
  constexpr std::string_view begin = "-----BEGIN PUBLIC KEY-----", end = "-----END PUBLIC KEY-----";
  // Only the first PEM block is read, and the END marker is searched for from BEGIN onward.
  size_t b = pem.find(begin);
  if (b == std::string_view::npos) return {};
  size_t e = pem.find(end, b);
  if (e == std::string_view::npos) return {};
  std::string der = base64Decode(pem.substr(b + begin.size(), e - b - begin.size()));
  // SubjectPublicKeyInfo of id-ecPublicKey on prime256v1, then the 65-byte uncompressed point.
  static const std::string_view prefix(
      "\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07\x03\x42\x00",
      26);
  // Only the exact length passes, 26 header bytes plus 65 point bytes for 91 in all, and the point
  // must start with 4, the uncompressed form.
  if (der.size() != prefix.size() + 65 || der.compare(0, prefix.size(), prefix) != 0 || der[prefix.size()] != 4)
    return {};
  return der.substr(prefix.size());
}

std::string ecdsaDerToRaw(std::string_view der) {
  // SEQUENCE { INTEGER r, INTEGER s }, short-form lengths (a P-256 signature is at most 72 bytes).
  auto byte = [&](size_t i) { return static_cast<unsigned char>(der[i]); };
  // The second byte must equal the remaining length, which holds only for short-form lengths.
  if (der.size() < 8 || byte(0) != 0x30 || byte(1) != der.size() - 2) return {};
  std::string raw;
  size_t i = 2;
  for (int n = 0; n < 2; ++n) {
    if (i + 2 > der.size() || byte(i) != 0x02) return {};
    size_t len = byte(i + 1);
    i += 2;
    // A length of 33 allows one leading zero before a 32-byte value whose top bit is set.
    if (len == 0 || len > 33 || i + len > der.size()) return {};
    if (byte(i) & 0x80) return {};                              // negative
    if (len > 1 && byte(i) == 0 && !(byte(i + 1) & 0x80)) return {};  // needless leading zero
    std::string_view v = der.substr(i, len);
    // After dropping that byte, the value is left-padded to 32 bytes, so a 31-byte r gets one zero
    // in front and the result is 64 bytes.
    if (len == 33) v.remove_prefix(1);
    raw.append(32 - v.size(), '\0');
    raw.append(v);
    i += len;
  }
  // Trailing bytes after s make the whole signature unreadable.
  return i == der.size() ? raw : std::string();
}

}  // namespace nuvra::crypto
