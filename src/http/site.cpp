// "/health", "/api/info", "/api/ping", "/api/open" and the static site with its overlay folder.
#include "http/site.hpp"

#include <filesystem>

#include "app/embedded.hpp"
#include "app/folders.hpp"
#include "app/settings.hpp"
#include "http/helpers.hpp"
#include "http/static_files.hpp"
#include "platform/platform.hpp"

namespace nuvra::http {

namespace fs = std::filesystem;

namespace {

// A file whose size cannot be read gets 404; an unreadable modification time is sent as 0. The
// path, size and time go to serveContent, which builds the reply.
void serveSiteFile(const Request& req, Reply& reply, const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec) return reply.text(404, "404 page not found");
  auto ftime = fs::last_write_time(file, ec);
  int64_t mod = 0;
  if (!ec) {
    auto sys = std::chrono::file_clock::to_sys(ftime);
    mod = std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
  }
  Content c;
  std::string name = file.filename().string();
  c.name = name;
  c.size = size;
  c.modTime = mod;
  c.filePath = file.string();
  serveContent(req, reply, c);
}

// Looks the cleaned path up in the site folder; true when it answered.
bool fromSiteDir(const Request& req, Reply& reply, const std::string& siteDir, const std::string& clean) {
  // "/" means the site's index.html; the slashes of the rest become the platform separator before
  // joining.
  std::string wanted = clean == "/" ? "/index.html" : clean;
  std::string rel = wanted.substr(1);
  for (auto& ch : rel)
    if (ch == '/') ch = platform::pathSeparator();
  std::string root = cleanFsPath(siteDir);
  std::string candidate = cleanFsPath(joinPath(siteDir, rel));
  // The cleaned candidate must lie under the cleaned root, or the lookup gives way to the embedded
  // files.
  if (candidate.compare(0, root.size(), root) != 0) return false;
  // "a/site-other" begins with "a/site" byte by byte but is outside it: require a separator.
  if (candidate.size() > root.size() && root.back() != '/' && root.back() != '\\' &&
      candidate[root.size()] != '/' && candidate[root.size()] != '\\')
    return false;
  std::error_code ec;
  auto st = fs::status(candidate, ec);
  // Missing files and folders fall through to the embedded site rather than answering 404.
  if (ec || !fs::exists(st) || fs::is_directory(st)) return false;
  // An existing ".../index.html" redirects to its folder, e.g. "/docs/index.html" to "/docs/" and
  // "/index.html" to "/"; cutting 10 characters keeps the slash.
  if (clean.size() >= 11 && clean.compare(clean.size() - 11, 11, "/index.html") == 0) {
    reply.status = 301;
    reply.set("Location", clean.substr(0, clean.size() - 10));
    return true;
  }
  serveSiteFile(req, reply, candidate);
  return true;
}

}  // namespace

void serveStatic(const Request& req, Reply& reply, const std::string& siteDir) {
  std::string clean = cleanPath(req.path);
  // Set before any branch, so it stays on every reply here, 404s included, since text() only sets
  // its own headers.
  reply.set("Cache-Control", "no-cache");
  if (!siteDir.empty() && fromSiteDir(req, reply, siteDir, clean)) return;
  // The embedded index is sent from static memory with a fixed HTML type, without going through
  // serveContent.
  if (clean == "/" || clean == "/index.html") {
    const embedded::File* f = embedded::find("index.html");
    if (!f) return reply.text(404, "not found");
    reply.status = 200;
    reply.set("Content-Type", "text/html; charset=utf-8");
    reply.staticBody = f->bytes;
    reply.headOnly = req.method == "HEAD";
    return;
  }
  std::string name = clean.substr(1);
  // Only top-level names are looked up among the embedded files; any nested path gets 404.
  const embedded::File* f = name.find('/') == std::string::npos ? embedded::find(name) : nullptr;
  if (!f) return reply.text(404, "404 page not found");
  Content c;
  c.name = f->name;
  c.size = f->bytes.size();
  c.modTime = f->modTime;
  c.etag = std::string(f->etag);
  // The embedded bytes with their stored etag and time go to serveContent in place of a file path.
  c.bytes = f->bytes;
  serveContent(req, reply, c);
}

void addSiteRoutes(Router& router, const HandlerDeps& deps, const std::function<void(Router&)>& extra) {
  // /health answers on every method and for any peer.
  router.add({"/health", [](const Request&, Reply& r) {
                r.status = 200;
                r.set("Content-Type", "text/plain; charset=utf-8");
                r.body = "ok";
              }});
  // Extra routes go in after /health but before the rest; since an exact match returns the first
  // equal pattern added, an extra route with one of the later paths takes its place.
  if (extra) extra(router);
  router.add({"/api/info", [info = deps.info](const Request& req, Reply& r) {
                // Only loopback peers get the info; an unset info callback answers {}.
                if (!isLoopback(req)) return r.text(403, "forbidden");
                r.status = 200;
                r.set("Content-Type", "application/json");
                r.body = dumpJson(info ? info() : Json::object()) + "\n";
              }});
  router.add({"/api/ping", [](const Request&, Reply& r) {
                liveness().ping();
                r.status = 200;
                r.set("Content-Type", "text/plain; charset=utf-8");
                r.body = "ok";
              }});
  // The trailing true marks this route blocking, so the opener runs on the blocking pool.
  router.add({"/api/open",
              [opener = deps.opener](const Request& req, Reply& r) {
                std::string url = req.queryParam("url");
                if (isLoopback(req) && url.rfind("https://", 0) == 0 && opener) opener(url);
                r.status = 200;
                r.set("Content-Type", "text/plain; charset=utf-8");
                r.body = "ok";
              },
              true});
  Route root{"/", [site = deps.siteDir](const Request& req, Reply& r) { serveStatic(req, r, site); }};
  root.blocking = !deps.siteDir.empty();  // reading the site folder touches the disk
  // Every path no other route takes reaches this route, so WebSocket upgrades are taken over on
  // any such path.
  root.upgrade = true;
  router.add(std::move(root));
}

}  // namespace nuvra::http
