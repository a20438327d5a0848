// Header and query helpers of the plain request and reply records.
#include "http/message.hpp"

namespace nuvra::http {

// Compares byte by byte through tolower on unsigned char, so only single-byte letters fold;
// different lengths fail at once.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string percentDecode(std::string_view s, bool plusIsSpace) {
  auto hexv = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Only a '%' followed by two hex digits decodes, e.g. "a%2Fb" gives "a/b"; a bare or malformed
    // '%' such as "%zz" is copied as is.
    if (s[i] == '%' && i + 2 < s.size() && hexv(s[i + 1]) >= 0 && hexv(s[i + 2]) >= 0) {
      out += static_cast<char>(hexv(s[i + 1]) * 16 + hexv(s[i + 2]));
      i += 2;
    } else if (plusIsSpace && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Returns the first matching header in received order; a missing header and an empty one both give
// "".
std::string Request::header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (equalsIgnoreCase(k, name)) return v;
  return {};
}

// Walks the &-separated pairs, decoding keys and values with '+' as space, and returns the first
// key that matches; for query "a=1&b=x+y", queryParam("b") gives "x y", and a bare "b" with no '='
// gives "".
std::string Request::queryParam(std::string_view name) const {
  std::string_view q = query;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    size_t eq = pair.find('=');
    std::string key = percentDecode(pair.substr(0, eq), true);
    if (key == name) return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return {};
}

// Every earlier header of the same name, in any letter case, is erased before the new one is
// appended at the end.
void Reply::set(std::string_view name, std::string_view value) {
  for (auto it = headers.begin(); it != headers.end();) {
    if (equalsIgnoreCase(it->first, name)) it = headers.erase(it);
    else ++it;
  }
  headers.emplace_back(std::string(name), std::string(value));
}

std::string Reply::get(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (equalsIgnoreCase(k, name)) return v;
  return {};
}

void Reply::text(int code, std::string_view plain) {
  status = code;
  set("Content-Type", "text/plain; charset=utf-8");
  set("X-Content-Type-Options", "nosniff");
  body.assign(plain);
  // A newline is added only when the body does not already end in one, so an empty text becomes
  // "\n".
  if (body.empty() || body.back() != '\n') body += '\n';
}

}  // namespace nuvra::http
