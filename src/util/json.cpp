// The safe JSON writer and the lenient readers.
#include "util/json.hpp"

#include <cmath>

namespace nuvra {

std::string dumpJson(const Json& value) {
  // With indent -1 the output is compact, and with ensure_ascii false non-ASCII text stays as raw
  // UTF-8 bytes. The replace handler turns invalid UTF-8 into U+FFFD instead of throwing; for
  // example, a lone byte 0xFF comes out as EF BF BD.
  std::string raw = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  // The 16 extra bytes leave room for a few six-character escapes before the string has to grow.
  out.reserve(raw.size() + 16);
  // The markup characters only appear inside strings in compact JSON, so a plain scan is exact.
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == 0xE2 && i + 2 < raw.size() && static_cast<unsigned char>(raw[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(raw[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(raw[i + 2]) == 0xA9)) {
      // Because ensure_ascii is off, U+2028 and U+2029 reach this point as the raw bytes E2 80 A8
      // and E2 80 A9. All three bytes are replaced by the six-character escape.
      out += static_cast<unsigned char>(raw[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Skips the two continuation bytes just consumed; the loop's ++i then moves past the lead
      // byte.
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Json parseJson(std::string_view text) {
  // No callback and allow_exceptions false, so malformed text gives a discarded value instead of
  // throwing. The readers below then see a non-object and return their defaults.
  return Json::parse(text, nullptr, false);
}

std::string getStr(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

double getNum(const Json& obj, const char* key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return 0;
  double v = it->get<double>();
  return std::isfinite(v) ? v : 0;
}

int64_t getInt(const Json& obj, const char* key) {
  double v = getNum(obj, key);
  // The bound sits just under 2^63, so the cast stays in range. For example, 9223372036854775807
  // reads as about 9.22e18, which passes the bound, so the result is 0. A fraction is cut toward
  // zero, so 2.5 becomes 2.
  if (v >= 9.2e18 || v <= -9.2e18) return 0;
  return static_cast<int64_t>(v);
}

bool getBool(const Json& obj, const char* key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  // Only a real JSON true counts; the number 1 reads as false.
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace nuvra
