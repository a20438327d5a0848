// The HTTP/1.1 listener: binds the first free port of a range, reads requests with a 15-second
// limit on the headers, runs the route table, writes replies, and hands WebSocket upgrades to
// the realtime layer together with the bytes already read behind the request.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "http/router.hpp"

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace nuvra::http {

struct TakenConnection;  // http/taken.hpp: the socket, the leftover bytes and the request
using UpgradeHandler = std::function<void(std::unique_ptr<TakenConnection>)>;

inline constexpr int kHeaderReadSeconds = 15;
inline constexpr size_t kHeaderLimit = 64 * 1024;      // bigger headers get 431
inline constexpr size_t kBodyLimit = 5 * 1024 * 1024;  // bigger bodies get 413
inline constexpr int kPortAttempts = 10;

class Server {
 public:
  Server(boost::asio::io_context& io, boost::asio::thread_pool& blocking);
  ~Server();

  // Listens on 0.0.0.0 at port, port+1, ... (attempts in all); the first success wins.
  // Returns the bound port, or 0 with the last bind error's text in `error`.
  int bind(int port, int attempts, std::string& error);

  void setRouter(std::shared_ptr<const Router> router);
  void setUpgradeHandler(UpgradeHandler handler);

  // Starts accepting in the background.
  void start();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The shared pool for blocking work (file writes, outgoing requests, process starts).
boost::asio::thread_pool& blockingPool();

}  // namespace nuvra::http
