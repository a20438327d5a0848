// Path cleaning and route matching.
#include "http/router.hpp"

namespace nuvra::http {

// Splits on '/', drops empty and "." segments, and lets ".." pop the previous one but never rise
// above the root; e.g. "/a/./b/../c//" becomes "/a/c". The <= bound makes the last segment count.
std::string cleanPath(std::string_view p) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto s : parts) {
    out += '/';
    out += s;
  }
  return out.empty() ? "/" : out;
}

std::string canonicalPath(std::string_view p) {
  std::string c = cleanPath(p);
  // A trailing slash is restored only on a non-root result, so "/ads//" gives "/ads/" while "//"
  // gives "/".
  if (p.size() > 1 && p.back() == '/' && c != "/") c += '/';
  return c;
}

bool wantsWebSocket(const Request& req) { return equalsIgnoreCase(req.header("Upgrade"), "websocket"); }

const Route* Router::match(const std::string& path) const {
  const Route* best = nullptr;
  size_t bestLen = 0;
  for (const auto& r : routes_) {
    const std::string& pat = r.pattern;
    // Exact patterns return on the first equal one in insertion order; subtree patterns keep the
    // longest prefix, so "/ads/x" picks "/ads/" over "/".
    if (pat.back() != '/') {
      if (path == pat) return &r;
      continue;
    }
    if (path.compare(0, pat.size(), pat) == 0 && pat.size() > bestLen) {
      best = &r;
      bestLen = pat.size();
    }
  }
  return best;
}

const Route* Router::route(const Request& req, Reply& redirect) const {
  std::string canon = canonicalPath(req.rawPath);
  // The canonical form is compared with the path as sent, not the decoded one; any difference
  // redirects with the query kept, except for CONNECT.
  if (canon != req.rawPath && req.method != "CONNECT") {
    redirect.status = 301;
    std::string loc = canon;
    if (!req.query.empty()) loc += "?" + req.query;
    redirect.set("Location", loc);
    redirect.text(301, "Moved Permanently");
    return nullptr;
  }
  // Matching uses the decoded path.
  return match(req.path);
}

}  // namespace nuvra::http
