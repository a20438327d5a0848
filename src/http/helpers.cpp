// CORS, JSON replies and the loopback test.
#include "http/helpers.hpp"

#include <cstdio>

namespace nuvra::http {

// Any origin may call, but only with the Content-Type header and these three methods; the values
// replace earlier ones because Reply::set drops same-named headers first.
void cors(Reply& reply) {
  reply.set("Access-Control-Allow-Origin", "*");
  reply.set("Access-Control-Allow-Headers", "Content-Type");
  reply.set("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
}

void writeJSON(Reply& reply, int status, const Json& value) {
  cors(reply);
  reply.set("Content-Type", "application/json; charset=utf-8");
  reply.set("Cache-Control", "no-store");
  reply.status = status;
  reply.body = dumpJson(value);
  // The JSON is followed by a newline, so these replies end in a line break as Reply::text replies
  // do.
  reply.body += '\n';
}

bool isLoopbackAddress(std::string_view host) {
  // IPv6 "::1" in any spelling, or an IPv4-mapped loopback.
  if (host.find(':') != std::string_view::npos) {
    std::string h(host);
    // A zone suffix such as "%eth0" is cut off before comparing.
    if (auto pct = h.find('%'); pct != std::string::npos) h.resize(pct);
    // Expand "::" forms by hand: enough to recognise ::1 and ::ffff:127.x.y.z.
    if (h == "::1" || h == "0:0:0:0:0:0:0:1" || h == "0000:0000:0000:0000:0000:0000:0000:0001") return true;
    for (const char* prefix : {"::ffff:", "::FFFF:", "0:0:0:0:0:ffff:"})
      if (h.rfind(prefix, 0) == 0) return isLoopbackAddress(std::string_view(h).substr(std::string_view(prefix).size()));
    return false;
  }
  unsigned a, b, c, d;
  char extra;
  std::string h(host);
  if (std::sscanf(h.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4) return false;
  for (char ch : h)
    if (!(ch == '.' || (ch >= '0' && ch <= '9'))) return false;
  if (a > 255 || b > 255 || c > 255 || d > 255) return false;
  return a == 127;
}

bool isLoopback(const Request& req) { return isLoopbackAddress(req.peerAddress); }

}  // namespace nuvra::http
