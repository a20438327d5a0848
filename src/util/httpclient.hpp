// The outgoing HTTP(S) client: certificate checks on, a time limit on the whole exchange,
// SSL_CERT_FILE honoured. libcurl on Linux; the Windows build puts WinHTTP behind it.
// Calls block: run them off the I/O threads and never under a mutex.
#pragma once
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace nuvra::httpclient {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{20000};
  size_t maxBody = 64 * 1024 * 1024;  // a longer answer is an error
};

struct Response {
  bool ok = false;      // the exchange completed (any status)
  int status = 0;
  std::string body;
  std::string error;    // transport error text when !ok
};

Response send(const Request& req);

}  // namespace nuvra::httpclient
