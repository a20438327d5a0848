// Plain request and reply records that route handlers work on. The listener (server.cpp)
// converts them from and to the wire, so handlers never include the HTTP library.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuvra::http {

struct Request {
  std::string method;  // "GET"
  std::string target;  // as sent: path and query
  std::string path;    // percent-decoded path
  std::string rawPath; // path as sent
  std::string query;   // after '?', as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;
  std::string peerAddress;  // host part of the peer address ("127.0.0.1", "::1")
  uint16_t peerPort = 0;

  // The first value of a header (names compared ignoring case), or "".
  std::string header(std::string_view name) const;
  // A query parameter, percent-decoded, or "".
  std::string queryParam(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string_view staticBody;  // static memory (embedded files), used when body is empty
  bool headOnly = false;        // a HEAD request: headers (with the length) but no body bytes

  // Sets a header, replacing earlier values of the same name.
  void set(std::string_view name, std::string_view value);
  std::string get(std::string_view name) const;
  void text(int code, std::string_view plain);  // plain-text reply
};

bool equalsIgnoreCase(std::string_view a, std::string_view b);
std::string percentDecode(std::string_view s, bool plusIsSpace);

}  // namespace nuvra::http
