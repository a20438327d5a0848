// Paths, routes, JSON escaping, the loopback test and static replies.
#include <gtest/gtest.h>

#include "http/helpers.hpp"
#include "http/router.hpp"
#include "http/static_files.hpp"
#include "util/json.hpp"

using namespace nuvra;
using namespace nuvra::http;

TEST(Paths, CleanAndCanonical) {
  struct Case {
    const char *in, *clean, *canon;
  } cases[] = {
      {"/", "/", "/"},
      {"", "/", "/"},
      {"//a///b", "/a/b", "/a/b"},
      {"/a/./b/../c", "/a/c", "/a/c"},
      {"/../../etc/passwd", "/etc/passwd", "/etc/passwd"},
      {"/a/b/", "/a/b", "/a/b/"},
      {"/ads/../", "/", "/"},
      {"/..", "/", "/"},
  };
  // cleanPath collapses slashes and resolves dot segments, never climbs above the root and drops a
  // trailing slash. canonicalPath is the same but keeps a trailing slash when the input had one;
  // an empty path becomes "/".
  for (auto& c : cases) {
    EXPECT_EQ(cleanPath(c.in), c.clean) << c.in;
    EXPECT_EQ(canonicalPath(c.in), c.canon) << c.in;
  }
}

TEST(Router, ExactSubtreeAndCatchAllWithRedirects) {
  Router r;
  int hit = 0;
  r.add({"/health", [&](const Request&, Reply&) { hit = 1; }});
  r.add({"/ads/", [&](const Request&, Reply&) { hit = 2; }});
  r.add({"/", [&](const Request&, Reply&) { hit = 3; }});
  // A pattern without a trailing slash matches only itself. One ending in "/" matches its whole
  // subtree, so "/health/x" falls through to the catch-all.
  EXPECT_EQ(r.match("/health")->pattern, "/health");
  EXPECT_EQ(r.match("/health/x")->pattern, "/");
  EXPECT_EQ(r.match("/ads/a.png")->pattern, "/ads/");
  EXPECT_EQ(r.match("/x")->pattern, "/");
  Request req;
  req.method = "GET";
  req.rawPath = req.path = "/a//b/../c";
  req.query = "q=1";
  Reply red;
  // A path that is not canonical gets no handler, only a 301 to the clean form with the query
  // string added back.
  EXPECT_EQ(r.route(req, red), nullptr);
  EXPECT_EQ(red.status, 301);
  EXPECT_EQ(red.get("Location"), "/a/c?q=1");
}

TEST(Json, EscapesMarkupAndLineSeparators) {
  Json v = {{"t", "<script>&\u2028\u2029"}};
  EXPECT_EQ(dumpJson(v), "{\"t\":\"\\u003cscript\\u003e\\u0026\\u2028\\u2029\"}");
  EXPECT_EQ(dumpJson(Json{{"a", std::string("\xff")}}), "{\"a\":\"\xEF\xBF\xBD\"}");
  EXPECT_TRUE(parseJson("{nope").is_discarded());
  Json in = parseJson(R"({"s":5,"n":"x","b":1})");
  // Members of the wrong type read as their defaults, and a non-object reads as empty.
  EXPECT_EQ(getStr(in, "s"), "");
  EXPECT_EQ(getNum(in, "n"), 0);
  EXPECT_FALSE(getBool(in, "b"));
  EXPECT_EQ(getStr(Json::array(), "s"), "");
}

TEST(Helpers, LoopbackAndCors) {
  for (auto a : {"127.0.0.1", "127.255.0.9", "::1", "::ffff:127.0.0.1"}) EXPECT_TRUE(isLoopbackAddress(a)) << a;
  for (auto a : {"10.0.0.1", "128.0.0.1", "", "localhost", "::2", "127.0.0.1x", "1277.0.0.1", "::ffff:10.0.0.1"})
    EXPECT_FALSE(isLoopbackAddress(a)) << a;
  Reply r;
  r.set("Access-Control-Allow-Origin", "https://x");
  // writeJSON replaces an existing origin header with "*" rather than adding a second one, and
  // ends the body with a newline.
  writeJSON(r, 201, Json{{"a", 1}});
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(r.get("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(r.get("Cache-Control"), "no-store");
  EXPECT_EQ(r.body, "{\"a\":1}\n");
  int origins = 0;
  for (auto& h : r.headers) origins += h.first == "Access-Control-Allow-Origin";
  EXPECT_EQ(origins, 1);
}

TEST(Static, RangesAndConditionals) {
  Content c;
  c.name = "a.js";
  c.bytes = "0123456789";
  c.size = 10;
  c.modTime = 1700000000;
  c.etag = "\"abc\"";
  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* contentRange;
  } cases[] = {
      {"", 200, "0123456789", ""},
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=4-2", 200, "0123456789", ""},
      {"items=1-2", 200, "0123456789", ""},
  };
  for (auto& k : cases) {
    Request req;
    req.method = "GET";
    if (*k.range) req.headers.push_back({"Range", k.range});
    Reply rep;
    serveContent(req, rep, c);
    EXPECT_EQ(rep.status, k.status) << k.range;
    // A 416 body and its content type are not checked.
    if (k.status != 416) EXPECT_EQ(std::string(rep.staticBody), k.body) << k.range;
    EXPECT_EQ(rep.get("Content-Range"), k.contentRange) << k.range;
    if (k.status != 416) EXPECT_EQ(rep.get("Content-Type"), "text/javascript; charset=utf-8");
  }
  struct Cond {
    const char *name, *value;
    int status;
  } conds[] = {
      {"If-None-Match", "\"abc\"", 304},
      {"If-None-Match", "\"zzz\"", 200},
      {"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20 GMT", 304},
      {"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT", 200},
      {"If-Modified-Since", "garbage", 200},
  };
  // A matching ETag gives 304. A date at the modification time gives 304, one second earlier gives
  // 200, and an unreadable date is ignored.
  for (auto& k : conds) {
    Request req;
    req.method = "GET";
    req.headers.push_back({k.name, k.value});
    Reply rep;
    serveContent(req, rep, c);
    EXPECT_EQ(rep.status, k.status) << k.name << ": " << k.value;
  }
  EXPECT_EQ(httpDate(1700000000), "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(parseHttpDate("Tue, 14 Nov 2023 22:13:20 GMT"), 1700000000);
}

TEST(Static, ContentTypes) {
  // Extensions are matched without regard to case. A name without an extension falls back to
  // octet-stream even when its folder name has a dot.
  EXPECT_EQ(contentTypeFor("app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(contentTypeFor("index.HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(contentTypeFor("icon-32.png"), "image/png");
  EXPECT_EQ(contentTypeFor("noext"), "application/octet-stream");
  EXPECT_EQ(contentTypeFor("dir.d/noext"), "application/octet-stream");
}
