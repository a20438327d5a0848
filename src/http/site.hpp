// The request handler: the route table with the static site, the launcher's loopback routes,
// and the WebSocket entry.
#pragma once
#include <functional>
#include <string>

#include "http/router.hpp"
#include "util/json.hpp"

namespace nuvra::http {

struct HandlerDeps {
  std::function<Json()> info;                       // launcherInfo for the bound port
  std::function<std::string(const std::string&)> opener;  // openBrowser; may be empty
  std::string siteDir;                              // site folder laid over the embedded client
};

// Registers the routes of the launcher and the static site, in their order, around the routes
// that features add through `extra` (called between "/health" and "/api/info").
void addSiteRoutes(Router& router, const HandlerDeps& deps, const std::function<void(Router&)>& extra);

// Serves the catch-all "/" for a non-upgrade request.
void serveStatic(const Request& req, Reply& reply, const std::string& siteDir);

}  // namespace nuvra::http
