// A connection taken over from the HTTP server for the WebSocket protocol.
#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "http/message.hpp"

namespace nuvra::http {

struct TakenConnection {
  boost::asio::ip::tcp::socket socket;
  std::string leftover;  // bytes the client sent after the upgrade request
  Request request;
};

}  // namespace nuvra::http
