// The route table: exact paths and subtrees ("/ads/"), matched by path for every method, with
// unclean paths redirected (301) to their clean form first.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "http/message.hpp"

namespace nuvra::http {

using Handler = std::function<void(const Request&, Reply&)>;

// What the listener must do after a handler ran.
enum class After {
  reply,     // write the reply
  takeOver,  // hand the connection to the realtime layer (WebSocket upgrade)
};

struct Route {
  std::string pattern;  // "/health" (exact) or "/ads/" (subtree); "/" matches everything else
  Handler handler;
  bool blocking = false;  // runs on the blocking pool (file writes, outgoing requests)
  bool upgrade = false;   // requests with "Upgrade: websocket" are taken over instead
};

class Router {
 public:
  void add(Route r) { routes_.push_back(std::move(r)); }

  // The route for a clean path: an exact pattern, else the longest subtree pattern.
  const Route* match(const std::string& path) const;

  // Routes a request. Returns the route to run, or nullptr when `redirect` was filled in.
  const Route* route(const Request& req, Reply& redirect) const;

 private:
  std::vector<Route> routes_;
};

// Lexical clean-up of a URL path: rooted, "." and ".." resolved, repeated slashes collapsed.
std::string cleanPath(std::string_view p);

// The clean form the router redirects to: like cleanPath but keeping a trailing slash.
std::string canonicalPath(std::string_view p);

bool wantsWebSocket(const Request& req);

}  // namespace nuvra::http
