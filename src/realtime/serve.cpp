// The session task (serveWS), the room-list timer and the heartbeat task.
#include "realtime/serve.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>

#include "app/settings.hpp"
#include "http/helpers.hpp"
#include "http/router.hpp"
#include "http/taken.hpp"
#include "realtime/session.hpp"
#include "realtime/ws_conn.hpp"

namespace nuvra::realtime {

namespace asio = boost::asio;

namespace {

constexpr uint64_t kYieldEvery = 32;  // messages handled back to back before the session yields

std::chrono::milliseconds heartbeatPeriod() {
  std::string v = envStr("NUVRA_TEST_HEARTBEAT_MS");
  long ms = v.empty() ? 0 : std::strtol(v.c_str(), nullptr, 10);
  return ms > 0 ? std::chrono::milliseconds(ms) : kHeartbeatPeriod;
}

asio::awaitable<void> heartbeat(Hub& hub, std::chrono::milliseconds period) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(period);
    co_await timer.async_wait(asio::use_awaitable);
    hub.sweep();
  }
}

// Ends the session however the task ends: the person leaves, the connection closes after the
// messages already queued for it (so a refused join's error precedes the close frame), and the
// loopback count drops.
struct SessionEnd {
  Hub& hub;
  Session& s;
  WsConn& conn;
  ~SessionEnd() {
    hub.endSession(s);
    conn.finish();
    if (s.local) liveness().localClients.fetch_sub(1);
  }
};

asio::awaitable<void> session(Hub& hub, std::unique_ptr<http::TakenConnection> taken) {
  auto conn = co_await wsUpgrade(*taken);
  if (!conn) co_return;
  Session s(conn, http::isLoopback(taken->request));
  if (s.local) liveness().localClients.fetch_add(1);
  taken.reset();
  SessionEnd end{hub, s, *conn};
  for (uint64_t handled = 1;; ++handled) {
    // A burst of messages already read is handled without suspending; step aside now and then
    // so the writers can drain what it queued before any reader's queue could fill up.
    if (handled % kYieldEvery == 0) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    auto r = co_await conn->read();
    if (!r.ok) break;
    try {
      if (!hub.handle(s, r.message)) break;
    } catch (const std::exception& e) {
      hub.log(std::string("[ws] mensagem ignorada: ") + e.what());
    }
  }
}

}  // namespace

void startRealtime(asio::io_context& io, Hub& hub) {
  // Lives as long as the process; armed only with the hub's mutex held.
  auto* timer = new asio::steady_timer(io);
  hub.setTimerArm([timer, &hub](std::chrono::milliseconds after) {
    timer->expires_after(after);
    timer->async_wait([&hub](const boost::system::error_code& ec) {
      if (!ec) hub.roomsTimerFired();
    });
  });
  asio::co_spawn(io, heartbeat(hub, heartbeatPeriod()), asio::detached);
}

void serveWS(Hub& hub, std::unique_ptr<http::TakenConnection> taken) {
  auto exec = taken->socket.get_executor();
  asio::co_spawn(exec, session(hub, std::move(taken)), asio::detached);
}

void addRoomsRoute(http::Router& router, Hub& hub) {
  router.add({"/api/rooms", [&hub](const http::Request& req, http::Reply& reply) { hub.roomsRoute(req, reply); }});
}

}  // namespace nuvra::realtime
