// libcurl backend of the HTTP client.
#ifndef _WIN32
#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "util/httpclient.hpp"

namespace nuvra::httpclient {

namespace {
// State for the write callback: the body to fill, the cap from maxBody, and whether the cap was
// hit.
struct Sink {
  std::string* body;
  size_t max;
  bool tooBig = false;
};

size_t onData(char* ptr, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t len = size * n;
  // Returning fewer bytes than given makes curl abort the transfer. tooBig lets send report the
  // real reason.
  if (s->body->size() + len > s->max) {
    s->tooBig = true;
    return 0;
  }
  s->body->append(ptr, len);
  return len;
}
}  // namespace

Response send(const Request& req) {
  static std::once_flag once;
  // curl_global_init runs once across all threads before any handle is made.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  Response res;
  CURL* c = curl_easy_init();
  if (!c) {
    res.error = "curl init failed";
    return res;
  }
  Sink sink{&res.body, req.maxBody};
  curl_slist* headers = nullptr;
  // curl_slist_append copies each line, so the temporary string may go.
  for (auto& [k, v] : req.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  // A body is set for POST and PUT even when empty, and for any method that carries one. req.body
  // outlives curl_easy_perform here.
  if (req.method == "POST" || req.method == "PUT" || !req.body.empty()) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  if (req.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  // The limit covers the whole exchange, including connect and transfer.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  // This stops libcurl from using signals for its timeouts, which matters when calls run on
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  // Loopback probes must never go through a proxy from the environment.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");

  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    res.ok = true;
    res.status = static_cast<int>(status);
  } else {
    res.error = sink.tooBig ? "response too large" : curl_easy_strerror(rc);
    // The body is cleared so partial data never looks like an answer.
    res.body.clear();
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return res;
}

}  // namespace nuvra::httpclient
#endif
