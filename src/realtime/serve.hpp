// The realtime runtime: the session task of each WebSocket connection (serveWS), the hub's
// room-list timer and heartbeat on the I/O context, and the "/api/rooms" route.
#pragma once
#include <chrono>
#include <memory>

#include "realtime/hub.hpp"

namespace boost::asio {
class io_context;
}
namespace nuvra::http {
struct TakenConnection;
class Router;
}  // namespace nuvra::http

namespace nuvra::realtime {

// Gives the hub its room-list timer on io and starts the heartbeat, every 20 seconds.
// Test seam: the environment variable NUVRA_TEST_HEARTBEAT_MS (a positive number of
// milliseconds) shortens the heartbeat period so black-box tests need not wait 40 seconds;
// nothing else reads it.
void startRealtime(boost::asio::io_context& io, Hub& hub);

// Runs one realtime session, from the handshake to the close, in a task of its own on the
// connection's strand. Called for every request with "Upgrade: websocket".
void serveWS(Hub& hub, std::unique_ptr<http::TakenConnection> taken);

// Registers "/api/rooms".
void addRoomsRoute(http::Router& router, Hub& hub);

}  // namespace nuvra::realtime
