// Content types, ranges and conditional requests for static replies.
#include "http/static_files.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>

namespace nuvra::http {

// Only the text after the last dot is used, lowercased: "Photo.JPG" gives "image/jpeg". A name
// with no dot, an unknown extension, or "v1.2/readme" (dot before the last slash) gives
// "application/octet-stream".
std::string contentTypeFor(std::string_view name) {
  struct Entry {
    const char* ext;
    const char* type;
  };
  static const Entry table[] = {
      {".html", "text/html; charset=utf-8"},   {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},     {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".png", "image/png"},                    {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},                  {".gif", "image/gif"},
      {".webp", "image/webp"},                  {".avif", "image/avif"},
      {".svg", "image/svg+xml"},                {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},    {".xml", "text/xml; charset=utf-8"},
      {".wasm", "application/wasm"},            {".pdf", "application/pdf"},
      {".mp3", "audio/mpeg"},                   {".ogg", "audio/ogg"},
      {".wav", "audio/wav"},                    {".mp4", "video/mp4"},
      {".webm", "video/webm"},                  {".woff", "font/woff"},
      {".woff2", "font/woff2"},                 {".ttf", "font/ttf"},
      {".webmanifest", "application/manifest+json"}, {".exe", "application/octet-stream"},
  };
  size_t dot = name.rfind('.');
  size_t slash = name.find_last_of("/\\");
  // Both slash styles are checked, so a dot in a folder name is never read as the extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(name.substr(dot));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& e : table)
    if (ext == e.ext) return e.type;
  return "application/octet-stream";
}

// Formats in UTC. For example, 0 becomes "Thu, 01 Jan 1970 00:00:00 GMT", 29 characters, well
// within the 64-byte buffer.
std::string httpDate(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &tt);
#else
  gmtime_r(&tt, &tm);
#endif
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

int64_t parseHttpDate(std::string_view s) {
  // Only the preferred form is accepted: "Sun, 06 Nov 1994 08:49:37 GMT".
  if (s.size() != 29 || s.substr(25) != " GMT") return -1;
  static const char* months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  int day = 0, year = 0, hh = 0, mm = 0, ss = 0;
  char mon[4] = {};
  std::string str(s);
  // Offset 5 skips the weekday and ", ", so the weekday name is never checked. %3c copies three
  // bytes with no terminator, and the zeroed mon[4] supplies one.
  if (std::sscanf(str.c_str() + 5, "%2d %3c %4d %2d:%2d:%2d", &day, mon, &year, &hh, &mm, &ss) != 6) return -1;
  std::string_view ms(months);
  size_t m = ms.find(std::string_view(mon, 3));
  // Requiring a multiple of 3 rejects a match that straddles two names, such as "anF" at offset 1.
  if (m == std::string_view::npos || m % 3) return -1;
  std::tm tm{};
  tm.tm_mday = day;
  tm.tm_mon = static_cast<int>(m / 3);
  tm.tm_year = year - 1900;
  tm.tm_hour = hh;
  tm.tm_min = mm;
  tm.tm_sec = ss;
#ifdef _WIN32
  // Both calls read the fields as UTC, so a date written by httpDate parses back to the same
  // seconds.
  return _mkgmtime(&tm);
#else
  return timegm(&tm);
#endif
}

namespace {

// Parses "bytes=a-b" with one range. Returns false when the header is not a single byte range
// (the whole content is then sent); sets unsatisfiable when it cannot be met.
bool parseRange(std::string_view h, uint64_t size, uint64_t& start, uint64_t& len, bool& unsatisfiable) {
  unsatisfiable = false;
  // The unit is compared case-sensitively. A list such as "bytes=0-1,5-9" returns false, so the
  // whole content is sent.
  if (h.substr(0, 6) != "bytes=") return false;
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return false;
  while (!h.empty() && h.front() == ' ') h.remove_prefix(1);
  while (!h.empty() && h.back() == ' ') h.remove_suffix(1);
  size_t dash = h.find('-');
  if (dash == std::string_view::npos) return false;
  // At most 19 digits keeps v below 10^19, under 2^64, so the sum cannot wrap.
  auto num = [](std::string_view s, uint64_t& v) {
    if (s.empty() || s.size() > 19) return false;
    v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
  };
  std::string_view a = h.substr(0, dash), b = h.substr(dash + 1);
  uint64_t x = 0, y = 0;
  // On 1000 bytes, "bytes=-500" gives start 500 and len 500. "bytes=-5000" is clamped to all 1000
  // bytes, and "bytes=-0" is unsatisfiable.
  if (a.empty()) {  // suffix: the last y bytes
    if (!num(b, y)) return false;
    if (y == 0) return unsatisfiable = true, true;
    if (y > size) y = size;
    start = size - y;
    len = y;
    return true;
  }
  if (!num(a, x)) return false;
  // A start at or past the end, such as "bytes=1000-" on 1000 bytes, gives 416. An end before its
  // start is instead treated as malformed and ignored.
  if (x >= size) return unsatisfiable = true, true;
  if (b.empty()) {
    y = size - 1;
  } else {
    if (!num(b, y) || y < x) return false;
    // On 1000 bytes, "bytes=200-5000" clamps y to 999, giving start 200 and len 800. "bytes=100-"
    // gives start 100 and len 900.
    if (y >= size) y = size - 1;
  }
  start = x;
  len = y - x + 1;
  return true;
}

}  // namespace

void serveContent(const Request& req, Reply& reply, const Content& c) {
  reply.headOnly = req.method == "HEAD";
  if (c.modTime > 0) reply.set("Last-Modified", httpDate(c.modTime));
  if (!c.etag.empty()) reply.set("ETag", c.etag);
  reply.set("Accept-Ranges", "bytes");

  // Conditional requests: If-None-Match wins over If-Modified-Since.
  std::string inm = req.header("If-None-Match");
  bool notModified = false;
  if (!inm.empty()) {
    // The etag is searched as a substring, so a list of tags matches when it contains this one. A
    // non-empty If-None-Match never yields 304 for content without an etag, even when
    // If-Modified-Since is current.
    notModified = !c.etag.empty() && (inm == "*" || inm.find(c.etag) != std::string::npos);
  } else if (c.modTime > 0) {
    int64_t since = parseHttpDate(req.header("If-Modified-Since"));
    // A missing or unparsable header gives -1, which never counts as not modified.
    notModified = since >= 0 && c.modTime <= since;
  }
  if (notModified && (req.method == "GET" || req.method == "HEAD")) {
    reply.status = 304;
    // This drops any Content-Type set before this call; this function adds its own only after this
    // return.
    reply.headers.erase(std::remove_if(reply.headers.begin(), reply.headers.end(),
                                       [](auto& h) { return equalsIgnoreCase(h.first, "Content-Type"); }),
                        reply.headers.end());
    return;
  }

  reply.set("Content-Type", contentTypeFor(c.name));
  uint64_t start = 0, len = c.size;
  std::string range = req.header("Range");
  std::string ifRange = req.header("If-Range");
  // The range survives only when If-Range equals the etag exactly or parses to exactly modTime;
  // otherwise the whole content goes out with 200.
  if (!ifRange.empty() && ifRange != c.etag && parseHttpDate(ifRange) != c.modTime) range.clear();
  bool unsat = false;
  if (!range.empty() && parseRange(range, c.size, start, len, unsat)) {
    if (unsat) {
      reply.status = 416;
      reply.set("Content-Range", "bytes */" + std::to_string(c.size));
      reply.set("Content-Type", "text/plain; charset=utf-8");
      reply.body = "invalid range: failed to overlap\n";
      // Clearing headOnly lets the error text go out even for HEAD.
      reply.headOnly = false;
      return;
    }
    reply.status = 206;
    reply.set("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(start + len - 1) + "/" +
                                   std::to_string(c.size));
  } else {
    reply.status = 200;
  }
  if (!c.filePath.empty()) {
    // For HEAD the headers are already complete, so the file is never opened.
    if (reply.headOnly) return;
    std::ifstream f(c.filePath, std::ios::binary);
    reply.body.resize(len);
    f.seekg(static_cast<std::streamoff>(start));
    if (!f.read(reply.body.data(), static_cast<std::streamsize>(len))) {
      reply.headers.clear();
      reply.text(500, "could not read the file");
    }
  } else {
    // In-memory content is sliced rather than read. Start is 0 and len is size unless a range was
    // accepted.
    reply.staticBody = c.bytes.substr(start, len);
  }
}

}  // namespace nuvra::http
