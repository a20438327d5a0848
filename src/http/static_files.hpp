// Static file serving: content type by extension, byte ranges, conditional requests.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace nuvra::http {

// Content type for a file name by its extension ("app.js" -> "text/javascript; charset=utf-8").
std::string contentTypeFor(std::string_view name);

struct Content {
  std::string_view name;     // for the content type
  uint64_t size = 0;
  int64_t modTime = 0;       // seconds since the epoch; 0 = unknown
  std::string etag;          // quoted, or ""
  std::string_view bytes;    // in-memory contents, or
  std::string filePath;      // a file on disk
};

// Answers a GET or HEAD for `c`: 304 when the client's copy is current, 206 for one satisfiable
// byte range, 416 for an unsatisfiable one, else 200 with the whole content.
void serveContent(const Request& req, Reply& reply, const Content& c);

// HTTP date ("Tue, 15 Dec 2026 08:00:00 GMT") and its parser (-1 when not a date).
std::string httpDate(int64_t unixSeconds);
int64_t parseHttpDate(std::string_view s);

}  // namespace nuvra::http
