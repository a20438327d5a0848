// The ICE server list with TURN REST-style credentials: user name "<expiry>:nuvra", password
// Base64(HMAC-SHA1(secret, user name)), which the TURN server checks with the same secret.
#include "features/ice.hpp"

#include "app/settings.hpp"
#include "http/helpers.hpp"
#include "util/clock.hpp"
#include "util/crypto.hpp"

namespace nuvra::ice {

namespace {

// Splits "host:port" or "[v6]:port" like a strict host-port splitter; false when the text has
// no port to split off (a bare name, a bare or bracketed IPv6 literal, stray brackets).
bool splitHostPort(std::string_view hp, std::string_view& host) {
  if (!hp.empty() && hp[0] == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos || end + 1 >= hp.size() || hp[end + 1] != ':') return false;
    std::string_view rest = hp.substr(end + 2);
    if (rest.find_first_of("[]:") != std::string_view::npos) return false;
    host = hp.substr(1, end - 1);
    return true;
  }
  size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos) return false;
  host = hp.substr(0, colon);
  if (host.find(':') != std::string_view::npos) return false;  // an IPv6 literal without brackets
  if (host.find_first_of("[]") != std::string_view::npos || hp.substr(colon + 1).find_first_of("[]") != std::string_view::npos)
    return false;
  return true;
}

Json stunEntry(const std::string& stunUrls) {
  Json urls = Json::array();
  size_t at = 0;
  while (at <= stunUrls.size()) {
    size_t comma = stunUrls.find(',', at);
    if (comma == std::string::npos) comma = stunUrls.size();
    std::string u = stunUrls.substr(at, comma - at);
    size_t b = u.find_first_not_of(" \t");
    size_t e = u.find_last_not_of(" \t");
    if (b != std::string::npos) urls.push_back(u.substr(b, e - b + 1));
    at = comma + 1;
  }
  return Json{{"urls", urls}};
}

}  // namespace

std::string turnHost(std::string_view hostHeader) {
  std::string_view h = hostHeader;
  std::string_view split;
  if (splitHostPort(hostHeader, split)) h = split;
  size_t b = h.find_first_not_of("[]");
  if (b == std::string_view::npos) return {};
  size_t e = h.find_last_not_of("[]");
  return std::string(h.substr(b, e - b + 1));
}

Json iceServers(std::string_view hostHeader, const std::string& secret, const std::string& stunUrls, int64_t now) {
  Json list = Json::array();
  if (!secret.empty()) {
    std::string host = turnHost(hostHeader);
    std::string hp = host + ":" + kTurnPort;
    std::string user = std::to_string(now + kCredentialSeconds) + ":nuvra";
    list.push_back(Json{{"urls", {"stun:" + hp, "turn:" + hp + "?transport=udp", "turn:" + hp + "?transport=tcp"}},
                        {"username", user},
                        {"credential", crypto::base64(crypto::hmacSha1(secret, user))}});
  }
  list.push_back(stunEntry(stunUrls));
  return Json{{"iceServers", std::move(list)}};
}

void addRoute(http::Router& router) {
  router.add({"/api/ice", [](const http::Request& req, http::Reply& reply) {
                const Settings& s = settings();
                http::writeJSON(reply, 200, iceServers(req.header("Host"), s.turnSecret, s.stunUrls, Clock::unixMs() / 1000));
              }});
}

}  // namespace nuvra::ice
