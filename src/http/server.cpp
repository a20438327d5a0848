// The HTTP/1.1 listener on Boost.Beast: one coroutine per connection on its own strand.
#include "http/server.hpp"

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/static_files.hpp"
#include "http/taken.hpp"
#include "util/clock.hpp"

namespace nuvra::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;
// as_tuple makes each awaited operation yield its error code with the result instead of throwing,
// so the loops below branch on failures.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

asio::thread_pool& blockingPool() {
  // Four threads, created on first use and shared by every caller for the rest of the process.
  static asio::thread_pool pool(4);
  return pool;
}

// io runs the acceptor and sessions; blocking runs handlers of routes marked blocking; router and
// upgrade stay empty until set, and with no router every request ends in 404.
struct Server::Impl {
  asio::io_context& io;
  asio::thread_pool& blocking;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::shared_ptr<const Router> router;
  UpgradeHandler upgrade;

  asio::awaitable<void> acceptLoop();
  asio::awaitable<void> session(tcp::socket socket);
};

Server::Server(asio::io_context& io, asio::thread_pool& blocking) : impl_(new Impl{io, blocking, {}, {}, {}}) {}
Server::~Server() = default;

void Server::setRouter(std::shared_ptr<const Router> router) { impl_->router = std::move(router); }
void Server::setUpgradeHandler(UpgradeHandler handler) { impl_->upgrade = std::move(handler); }

int Server::bind(int port, int attempts, std::string& error) {
  // Tries port, port+1, and so on for attempts ports; a number outside 0 to 65535 or a failed
  // open, option, bind or listen records its message in error and moves on.
  for (int i = 0; i < attempts; ++i) {
    long p = static_cast<long>(port) + i;
    if (p < 0 || p > 65535) {
      error = "listen tcp: address " + std::to_string(p) + ": invalid port";
      continue;
    }
    boost::system::error_code ec;
    auto acc = std::make_unique<tcp::acceptor>(impl_->io);
    tcp::endpoint ep(asio::ip::address_v4::any(), static_cast<unsigned short>(p));
    acc->open(ep.protocol(), ec);
    if (!ec) acc->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acc->bind(ep, ec);
    if (!ec) acc->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      error = "listen tcp 0.0.0.0:" + std::to_string(p) + ": " + ec.message();
      continue;
    }
    // The port is read back from the bound socket, so a requested port 0 returns the one the
    // system picked.
    int bound = acc->local_endpoint().port();
    impl_->acceptor = std::move(acc);
    return bound;
  }
  // Reached when every attempt failed, or when attempts is 0 or less, in which case error is left
  // as it was.
  return 0;
}

void Server::start() {
  // bind must have succeeded first, since the accept loop uses the acceptor directly; the loop
  // runs once io is run.
  asio::co_spawn(impl_->io, impl_->acceptLoop(), asio::detached);
}

asio::awaitable<void> Server::Impl::acceptLoop() {
  for (;;) {
    // Each accepted socket gets its own strand, so the steps of one session never run concurrently
    // even on a multi-threaded io.
    auto [ec, socket] = co_await acceptor->async_accept(asio::make_strand(io), tuple_awaitable);
    if (ec) {
      // operation_aborted comes when the acceptor is closed or cancelled, and ends the loop.
      if (ec == asio::error::operation_aborted) co_return;
      // Out of descriptors and the like: wait a moment rather than spin.
      asio::steady_timer t(io, 50ms);
      co_await t.async_wait(tuple_awaitable);
      continue;
    }
    boost::system::error_code ignored;
    // Nagle's algorithm is turned off so small replies go out without delay; a failure to set it
    // is ignored.
    socket.set_option(tcp::no_delay(true), ignored);
    auto exec = socket.get_executor();
    asio::co_spawn(exec, session(std::move(socket)), asio::detached);
  }
}

namespace {

// The standard reason phrase for a status code, e.g. 431 gives "Request Header Fields Too Large".
const char* reasonFor(int status) {
  return bhttp::obsolete_reason(static_cast<bhttp::status>(status)).data();
}

// A fixed plain-text answer for requests that could not be read, then the connection closes.
asio::awaitable<void> rawError(beast::tcp_stream& stream, int status, std::string_view text) {
  std::string msg = "HTTP/1.1 " + std::to_string(status) + " " + reasonFor(status) +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(text.size()) + "\r\n\r\n" + std::string(text);
  // The write gets 10 seconds; its result is not checked because the connection is shut down
  // either way.
  stream.expires_after(10s);
  co_await asio::async_write(stream, asio::buffer(msg), tuple_awaitable);
  boost::system::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
}

Request toRequest(const bhttp::request<bhttp::string_body>& msg, const tcp::endpoint& peer) {
  Request r;
  r.method = std::string(msg.method_string());
  r.target = std::string(msg.target());
  size_t q = r.target.find('?');
  r.rawPath = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  // An absolute-form target ("http://host/path") is reduced to its path.
  if (r.rawPath.rfind("http://", 0) == 0 || r.rawPath.rfind("https://", 0) == 0) {
    size_t slash = r.rawPath.find('/', r.rawPath.find("//") + 2);
    r.rawPath = slash == std::string::npos ? "/" : r.rawPath.substr(slash);
  }
  if (r.rawPath.empty() || r.rawPath[0] != '/') r.rawPath = "/" + r.rawPath;
  // '+' stays as is in the path; only the query treats it as space.
  r.path = percentDecode(r.rawPath, false);
  for (auto& f : msg) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  r.body = msg.body();
  boost::system::error_code ec;
  auto addr = peer.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped())
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  r.peerAddress = addr.to_string();
  r.peerPort = peer.port();
  return r;
}

}  // namespace

// Reads and answers requests one at a time on the connection until an error, a request without
// keep-alive, or an upgrade ends it.
asio::awaitable<void> Server::Impl::session(tcp::socket socket) {
  boost::system::error_code ec;
  tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) co_return;
  beast::tcp_stream stream(std::move(socket));
  // The buffer lives across requests so bytes read past one request, such as a pipelined next
  // request, are parsed next.
  beast::flat_buffer buffer;
  for (;;) {
    // A fresh parser per request, since a Beast parser handles a single message.
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    // The headers, and the wait for the next request on a kept-alive connection, get 15 s.
    stream.expires_after(std::chrono::seconds(kHeaderReadSeconds));
    auto [rec, rn] = co_await bhttp::async_read_header(stream, buffer, parser, tuple_awaitable);
    if (rec) {
      // Only the header-size limit gets 431; other HTTP parse errors get 400, while a closed or
      // half-sent connection, a timeout or a socket error ends the session without a reply.
      if (rec == bhttp::error::header_limit)
        co_await rawError(stream, 431, "431 Request Header Fields Too Large");
      else if (rec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
               rec != bhttp::error::end_of_stream && rec != bhttp::error::partial_message)
        co_await rawError(stream, 400, "400 Bad Request");
      co_return;
    }
    // The deadline is lifted once the headers are in; the body read and the handler run without
    // one.
    stream.expires_never();
    if (!parser.is_done()) {
      // 100 Continue is sent only when a body is still to come and the client asked for it with
      // Expect.
      if (equalsIgnoreCase(parser.get()[bhttp::field::expect], "100-continue")) {
        static const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(cont), tuple_awaitable);
        if (wec) co_return;
      }
      auto [bec, bn] = co_await bhttp::async_read(stream, buffer, parser, tuple_awaitable);
      if (bec) {
        if (bec == bhttp::error::body_limit)
          co_await rawError(stream, 413, "413 Request Entity Too Large");
        else if (bec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
                 bec != bhttp::error::partial_message)
          co_await rawError(stream, 400, "400 Bad Request");
        co_return;
      }
    }
    auto& msg = parser.get();
    Request req = toRequest(msg, peer);
    bool keepAlive = msg.keep_alive();
    Reply reply;
    // A filled-in redirect leaves route null with status 301 already set.
    const Route* route = router ? router->route(req, reply) : nullptr;
    if (route) {
      // An upgrade leaves this coroutine: the socket, any bytes already buffered behind the
      // request and the request itself are handed over, and the stream is not touched again.
      // Without an upgrade handler the request gets 400.
      if (route->upgrade && wantsWebSocket(req)) {
        if (upgrade) {
          auto taken = std::unique_ptr<TakenConnection>(new TakenConnection{stream.release_socket(), {}, std::move(req)});
          auto data = buffer.data();
          taken->leftover.assign(static_cast<const char*>(data.data()), data.size());
          upgrade(std::move(taken));
          co_return;
        }
        reply.text(400, "bad request");
      } else if (route->blocking) {
        // The handler runs on the blocking pool, then the coroutine hops back to the connection's
        // strand before the stream is used again.
        co_await asio::post(asio::bind_executor(blocking, asio::use_awaitable));
        try {
          route->handler(req, reply);
        } catch (const std::exception&) {
          // A throwing handler's partial reply, headers included, is discarded and replaced with a
          // 500.
          reply = Reply{};
          reply.text(500, "internal error");
        }
        co_await asio::post(asio::bind_executor(stream.get_executor(), asio::use_awaitable));
      } else {
        try {
          route->handler(req, reply);
        } catch (const std::exception&) {
          reply = Reply{};
          reply.text(500, "internal error");
        }
      }
    } else if (reply.status != 301) {
      // A 301 from route() is sent as filled in.
      reply.text(404, "404 page not found");
    }
    if (req.method == "HEAD") reply.headOnly = true;

    // A non-empty body wins over staticBody.
    std::string_view body = reply.body.empty() ? reply.staticBody : std::string_view(reply.body);
    bhttp::response<bhttp::span_body<char>> res;
    res.version(11);
    res.result(static_cast<unsigned>(reply.status));
    for (auto& [k, v] : reply.headers) res.insert(k, v);
    res.set(bhttp::field::date, httpDate(Clock::unixMs() / 1000));
    res.keep_alive(keepAlive);
    // 304, 204 and 1xx replies get no Content-Length and only their header is written, whatever
    // the body holds.
    bool bodyless = reply.status == 304 || reply.status == 204 || (reply.status >= 100 && reply.status < 200);
    if (!bodyless) res.content_length(body.size());
    if (reply.headOnly || bodyless) {
      bhttp::response_serializer<bhttp::span_body<char>> sr(res);
      auto [wec, wn] = co_await bhttp::async_write_header(stream, sr, tuple_awaitable);
      if (wec) co_return;
    } else {
      // span_body needs a mutable span; writing the response only reads from it, so the body or
      // embedded bytes are not changed.
      res.body() = boost::span<char>(const_cast<char*>(body.data()), body.size());
      auto [wec, wn] = co_await bhttp::async_write(stream, res, tuple_awaitable);
      if (wec) co_return;
    }
    // Without keep-alive, the send side is shut down after the reply and the session ends.
    if (!keepAlive) {
      stream.socket().shutdown(tcp::socket::shutdown_send, ec);
      co_return;
    }
  }
}

}  // namespace nuvra::http
