// Small helpers every JSON API route answers with: CORS headers, the JSON reply, and the
// loopback test that guards the launcher's own routes.
#pragma once
#include <string_view>

#include "http/message.hpp"
#include "util/json.hpp"

namespace nuvra::http {

// Allows cross-origin calls: origin *, header Content-Type, methods GET, POST, OPTIONS.
void cors(Reply& reply);

// CORS headers, JSON content type, "no-store", the status, then the value and a newline.
void writeJSON(Reply& reply, int status, const Json& value);

// True only when the peer's address parses and is loopback (127.0.0.0/8 or ::1).
bool isLoopback(const Request& req);
bool isLoopbackAddress(std::string_view host);

}  // namespace nuvra::http
