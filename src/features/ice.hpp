// "/api/ice": the ICE servers handed to every client, public STUN servers and, when a TURN
// secret is configured, a TURN entry with time-limited shared-secret credentials.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "http/router.hpp"
#include "util/json.hpp"

namespace nuvra::ice {

inline constexpr const char* kTurnPort = "3478";
inline constexpr int64_t kCredentialSeconds = 43200;  // 12 hours

// The TURN host from a "Host" header: the port split off when there is one, brackets trimmed.
std::string turnHost(std::string_view hostHeader);

// {"iceServers": [...]} for a request that reached us under `hostHeader`, at Unix time `now`.
Json iceServers(std::string_view hostHeader, const std::string& secret, const std::string& stunUrls, int64_t now);

void addRoute(http::Router& router);

}  // namespace nuvra::ice
