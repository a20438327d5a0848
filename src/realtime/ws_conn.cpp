// The WebSocket connection: handshake, reading, the gathered writer, pings and the close.
#include "realtime/ws_conn.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "http/message.hpp"
#include "http/taken.hpp"

namespace nuvra::realtime {

namespace asio = boost::asio;
using boost::system::error_code;
// as_tuple returns errors as values instead of throwing them inside the coroutines.
constexpr auto tupleAwaitable = asio::as_tuple(asio::use_awaitable);

namespace {
// The buffer is shared by every session on the thread; each read's bytes are copied into the frame
// reader before the next suspension.
constexpr size_t kReadChunk = 64 * 1024;      // one read from the socket, into a per-thread buffer
constexpr size_t kKeepWriteBuffer = 16 * 1024;  // a bigger write buffer is released when idle
}  // namespace

WsConn::WsConn(Socket socket) : sock_(std::move(socket)), deadline_(sock_.get_executor()) {
  error_code ec;
  sock_.non_blocking(true, ec);  // reads are attempted only after the socket reports readable
  // Turns off Nagle's delay, so small frames go out at once.
  sock_.set_option(asio::ip::tcp::no_delay(true), ec);
}

void WsConn::queue(SharedBytes msg) {
  bool wake = false;
  bool overflow = false;
  {
    std::lock_guard lock(qmu_);
    if (qclosed_) return;
    // When the queue is full, the message is dropped; only the first overflow asks for a close, so
    // the close is posted once.
    if (pending_.size() >= kQueueLimit) {
      overflow = !overflowed_;
      overflowed_ = true;
    } else {
      pending_.push_back(std::move(msg));
      // Only the change from idle posts a writer run; later messages join the run already
      // scheduled.
      wake = idle_;
      idle_ = false;
    }
  }
  if (overflow) {
    closeSoon();
  } else if (wake) {
    // Posted behind the handlers already waiting, so a broadcast's frames gather into few writes.
    asio::post(sock_.get_executor(), [self = shared_from_this()] { self->pump(); });
  }
}

void WsConn::pingSoon() {
  // Posted because writeFrame may run only on the strand.
  asio::post(sock_.get_executor(), [self = shared_from_this()] { self->writeFrame(ws::opPing, {}); });
}

void WsConn::closeSoon() {
  asio::post(sock_.get_executor(), [self = shared_from_this()] { self->close(); });
}

asio::awaitable<WsConn::ReadResult> WsConn::read() {
  static thread_local char chunk[kReadChunk];
  for (;;) {
    if (isClosed()) co_return ReadResult{false, {}, "closed"};
    // Frames already buffered are handed out before the socket is waited on again.
    auto ev = reader_.next();
    switch (ev.kind) {
      case ws::FrameReader::Kind::message:
        // Any message or pong marks the connection as alive.
        alive.store(true, std::memory_order_relaxed);
        co_return ReadResult{true, std::move(ev.data), {}};
      case ws::FrameReader::Kind::ping:
        writeFrame(ws::opPong, ev.data);  // a failure is ignored
        continue;
      case ws::FrameReader::Kind::pong:
        alive.store(true, std::memory_order_relaxed);
        continue;
      case ws::FrameReader::Kind::close:
        co_return ReadResult{false, {}, "EOF"};
      case ws::FrameReader::Kind::error:
        co_return ReadResult{false, {}, std::move(ev.data)};
      case ws::FrameReader::Kind::none:
        break;
    }
    auto [wec] = co_await sock_.async_wait(Socket::wait_read, tupleAwaitable);
    if (wec) co_return ReadResult{false, {}, wec.message()};
    error_code ec;
    size_t n = sock_.read_some(asio::buffer(chunk, kReadChunk), ec);
    // A readiness wake-up with nothing to read just loops back to waiting.
    if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    if (ec == asio::error::eof) co_return ReadResult{false, {}, "EOF"};
    if (ec) co_return ReadResult{false, {}, ec.message()};
    reader_.feed(std::string_view(chunk, n));
  }
}

bool WsConn::writeFrame(uint8_t opcode, std::string_view payload) {
  if (closed_) return false;
  // Control frames gather in ctrl_ and go out ahead of queued messages in the next write.
  ws::appendHeader(ctrl_, opcode, payload.size());
  ctrl_.append(payload);
  pump();
  return true;
}

void WsConn::pump() {
  if (writing_ || closed_) return;
  wbuf_.clear();
  // wbuf_ takes the pending control frames, and ctrl_ takes the emptied buffer with its capacity.
  wbuf_.swap(ctrl_);
  {
    std::lock_guard lock(qmu_);
    if (!pending_.empty()) {
      size_t take = 0, bytes = 0;
      while (take < pending_.size()) {
        size_t size = pending_[take]->size() + ws::kMaxHeader;
        // The first message is always taken, even one larger than the batch limit. Example: three
        // 200 KiB messages are written one per write.
        if (take > 0 && bytes + size > kMaxWriteBatch) break;
        bytes += size;
        ++take;
      }
      if (take == pending_.size()) {
        // When everything fits, the whole queue is swapped over without moving each entry.
        batch_.swap(pending_);
      } else {
        batch_.assign(std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.begin() + take));
        pending_.erase(pending_.begin(), pending_.begin() + take);
      }
    } else if (wbuf_.empty()) {
      // idle_ is set under qmu_ only when there is nothing at all to write, so a queue() racing
      // with this run posts a new one.
      idle_ = true;
    }
  }
  for (auto& m : batch_) {
    ws::appendHeader(wbuf_, ws::opText, m->size());
    wbuf_.append(*m);
  }
  batch_.clear();
  if (!wbuf_.empty()) {
    startWrite();
    return;
  }
  // Buffers above 16 KiB are released while idle, so one burst does not pin memory.
  if (wbuf_.capacity() > kKeepWriteBuffer) std::string().swap(wbuf_);
  if (ctrl_.capacity() > kKeepWriteBuffer) std::string().swap(ctrl_);
  // finish() closes only once the queue is drained; close() then writes the close frame.
  if (finishing_) close();
}

void WsConn::startWrite() {
  writing_ = true;
  writeStart_ = std::chrono::steady_clock::now();
  armDeadline();
  // wbuf_ must stay untouched until the completion, which writing_ ensures.
  asio::async_write(sock_, asio::buffer(wbuf_),
                    [self = shared_from_this()](const error_code& ec, size_t) { self->written(ec); });
}

void WsConn::written(const error_code& ec) {
  writing_ = false;
  // After a failed write, the socket closes with no close frame.
  if (ec) {  // failed, or the deadline closed the socket
    closed_ = true;
    closeSocket();
    return;
  }
  // close() ran during the write, so the close frame follows it now.
  if (closeFrameDue_) {
    writeCloseFrame();
    return;
  }
  pump();
}

void WsConn::writeCloseFrame() {
  closeFrameDue_ = false;
  wbuf_.assign(ws::kCloseFrame);
  writing_ = true;
  writeStart_ = std::chrono::steady_clock::now();
  armDeadline();
  // The outcome is ignored; the socket closes either way.
  asio::async_write(sock_, asio::buffer(wbuf_), [self = shared_from_this()](const error_code&, size_t) {
    self->writing_ = false;
    self->closeSocket();
  });
}

// One timer per connection, armed lazily: a write still in flight 10 seconds after it started
// closes the socket, which fails the write.
void WsConn::armDeadline() {
  // One wait serves many writes. Example: write A runs from 0 s to 2 s and write B starts at 8 s;
  // the timer fires at 10 s, sees B is only 2 s old, and re-arms for 18 s.
  if (deadlineArmed_) return;
  deadlineArmed_ = true;
  deadline_.expires_at(writeStart_ + kWriteTimeout);
  deadline_.async_wait([self = shared_from_this()](const error_code& ec) {
    self->deadlineArmed_ = false;
    if (ec || !self->writing_) return;
    if (std::chrono::steady_clock::now() >= self->writeStart_ + kWriteTimeout) {
      self->closed_ = true;
      self->closeSocket();
    } else {
      self->armDeadline();
    }
  });
}

void WsConn::close() {
  if (closed_) return;
  closed_ = true;
  // The release store pairs with the acquire load in isClosed().
  closedFlag_.store(true, std::memory_order_release);
  {
    std::lock_guard lock(qmu_);
    qclosed_ = true;
    std::vector<SharedBytes>().swap(pending_);
  }
  ctrl_.clear();
  error_code ec;
  sock_.shutdown(Socket::shutdown_receive, ec);  // ends the session's read at once
  // The close frame must not interleave with a write in flight, so it waits for that write to end.
  if (writing_)
    closeFrameDue_ = true;
  else
    writeCloseFrame();
}

void WsConn::finish() {
  if (closed_) return;
  finishing_ = true;
  pump();
}

void WsConn::closeSocket() {
  closedFlag_.store(true, std::memory_order_release);
  {
    std::lock_guard lock(qmu_);
    qclosed_ = true;
    std::vector<SharedBytes>().swap(pending_);
  }
  error_code ec;
  // Cancelling makes the pending deadline wait complete with an error, so it does nothing.
  deadline_.cancel();
  if (sock_.is_open()) {
    sock_.shutdown(Socket::shutdown_both, ec);
    sock_.close(ec);
  }
}

asio::awaitable<std::shared_ptr<WsConn>> wsUpgrade(http::TakenConnection& taken) {
  auto& req = taken.request;
  std::string key = req.header("Sec-WebSocket-Key");
  // The "Upgrade" value is compared ignoring case; a missing key is refused too.
  if (key.empty() || !http::equalsIgnoreCase(req.header("Upgrade"), "websocket")) {
    static const std::string bad =
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "X-Content-Type-Options: nosniff\r\nConnection: close\r\nContent-Length: 12\r\n\r\nbad request\n";
    co_await asio::async_write(taken.socket, asio::buffer(bad), tupleAwaitable);
    error_code ec;
    // The outcome of the 400 write is ignored; the socket closes either way.
    taken.socket.shutdown(WsConn::Socket::shutdown_both, ec);
    taken.socket.close(ec);
    co_return nullptr;
  }
  std::string reply =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
      ws::acceptKey(key) + "\r\n\r\n";
  auto [ec, n] = co_await asio::async_write(taken.socket, asio::buffer(reply), tupleAwaitable);
  if (ec) {
    error_code ignored;
    taken.socket.close(ignored);
    co_return nullptr;
  }
  auto conn = std::make_shared<WsConn>(std::move(taken.socket));
  // Frames the client sent right behind the handshake are read before anything from the socket.
  conn->feed(taken.leftover);
  co_return conn;
}

}  // namespace nuvra::realtime
