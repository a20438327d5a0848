// Fan-out load generator: many WebSocket clients on one epoll loop, in rooms of 24, sending
// "move" and counting the "move" messages relayed to them. It reports deliveries per second,
// delivery latency (each move carries its send time in "x"), and the server's CPU time and
// memory read from /proc. It measures; it never passes or fails.
//
//   loadgen rate      PORT PID ROOMS HZ SECONDS     every client sends at HZ
//   loadgen saturate  PORT PID ROOMS WINDOW SECONDS each client keeps WINDOW moves in flight
//   loadgen idle      PORT PID CONNECTIONS          memory per idle (upgraded) connection
//
// Output: one JSON object on standard output.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Reference instant for every timestamp in the run. nowUs counts microseconds from here, and both
// senders and receivers use it, so send and receive times in the same process compare directly.
const Clock::time_point t0 = Clock::now();
int64_t nowUs() { return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count(); }

// Clients are grouped by gid: gids 0–23 form room 0, 24–47 room 1, and so on.
constexpr int kRoomSize = 24;
constexpr int kBuckets = 200000;  // latency histogram: 10 µs buckets up to 2 s

// One WebSocket client. gid is both its index in clients_ and the epoll tag. room and idx are
// derived from gid. in and out buffer unparsed input and unsent output. nextSend is used only in
// rate mode.
struct Client {
  int fd = -1;
  int room = 0, idx = 0, gid = 0;
  bool upgraded = false, welcomed = false;
  std::string in, out;
  int64_t nextSend = 0;
  int inflight = 0;
};

struct Proc {
  double cpu = 0;  // seconds of user + system time
  long rssKb = 0;
};

// Reads CPU time and resident memory of a process. A missing or unreadable file leaves the
// matching field at 0.
Proc readProc(int pid) {
  Proc p;
  std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(st, line);
  // The name field may contain spaces and parentheses, so splitting starts after the last ')'. rp
  // + 2 skips ") ".
  auto rp = line.rfind(')');
  if (rp != std::string::npos) {
    std::vector<std::string> f;
    size_t at = rp + 2;
    while (at < line.size()) {
      size_t sp = line.find(' ', at);
      if (sp == std::string::npos) sp = line.size();
      f.push_back(line.substr(at, sp - at));
      at = sp + 1;
    }
    // fields after the name start at "state" (field 3): utime is field 14, stime 15
    if (f.size() > 13) p.cpu = (std::stod(f[11]) + std::stod(f[12])) / sysconf(_SC_CLK_TCK);
  }
  // VmRSS is given in kB. atol skips the spaces after the label and stops at " kB".
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) p.rssKb = std::atol(line.c_str() + 6);
  return p;
}

// The generator's own CPU, so the report can show its cores next to the server's.
double selfCpu() {
  Proc p = readProc(getpid());
  return p.cpu;
}

// All clients share one edge-triggered epoll set on a single thread; each epoll event carries the
// client's index into clients_.
class Load {
 public:
  // The extra last bucket, index kBuckets, collects every latency of 2 s or more, because onMove
  // clamps to it.
  explicit Load(int port) : hist_(kBuckets + 1, 0), port_(port) { ep_ = epoll_create1(0); }

  // Opens n more clients; with `hello`, each joins "bench-<room>" (24 per room).
  void open(int n, bool hello) {
    // gids continue from the existing clients, so a second open extends the numbering. For
    // example, gid 50 is room 2, idx 2.
    size_t first = clients_.size();
    clients_.resize(first + n);
    for (size_t i = first; i < clients_.size(); ++i) {
      Client& c = clients_[i];
      c.gid = int(i);
      c.room = c.gid / kRoomSize;
      c.idx = c.gid % kRoomSize;
    }
    // Connect in batches so the listen backlog never overflows.
    for (size_t at = first; at < clients_.size(); at += 200) {
      size_t end = std::min(clients_.size(), at + 200);
      for (size_t i = at; i < end; ++i) connectOne(clients_[i]);
      waitUntil([&] {
        for (size_t i = at; i < end; ++i)
          if (!clients_[i].upgraded) return false;
        return true;
      }, 30000);
    }
    if (!hello) return;
    for (auto& c : clients_) {
      char msg[160];
      snprintf(msg, sizeof msg, R"({"t":"hello","name":"b%d","room":"bench-%d","x":0,"z":0,"cid":""})", c.gid, c.room);
      sendText(c, msg);
    }
    // Hellos go out to every client, and measurement starts only once each has received a welcome.
    // After 60 s the process exits.
    waitUntil([&] {
      for (auto& c : clients_)
        if (!c.welcomed) return false;
      return true;
    }, 60000);
  }

  // Runs the loop for `seconds`; `tick` is called every millisecond or so.
  template <class Tick>
  void run(double seconds, Tick tick) {
    // poll blocks for at most 1 ms, so tick sees fresh time roughly every millisecond even when no
    // traffic arrives.
    int64_t end = nowUs() + int64_t(seconds * 1e6);
    while (nowUs() < end) {
      poll(1);
      tick(nowUs());
    }
  }

  // Spins the event loop in 5 ms steps until cond holds. On timeout it prints the collected
  // failure reasons and exits with status 1.
  template <class Cond>
  void waitUntil(Cond cond, int timeoutMs) {
    int64_t end = nowUs() + int64_t(timeoutMs) * 1000;
    while (!cond()) {
      if (nowUs() > end) {
        fprintf(stderr, "loadgen: timed out (%s)\n", failures_.c_str());
        exit(1);
      }
      poll(5);
    }
  }

  // "x" carries the send time in milliseconds with three decimals, which keeps microsecond
  // resolution (t = 1234567 µs gives 1234.567). "z" carries the sender's gid; onMove reads both
  // back.
  void sendMove(Client& c, int64_t t) {
    char msg[200];
    snprintf(msg, sizeof msg, R"({"t":"move","x":%.3f,"y":1.25,"z":%d,"ry":0.5,"moving":true,"run":false,"sit":-1})",
             t / 1000.0, c.gid);
    sendText(c, msg);
  }

  // Called after warm-up so only the measured interval counts.
  void resetStats() {
    deliveries_ = 0;
    std::fill(hist_.begin(), hist_.end(), 0);
  }

  std::vector<Client> clients_;
  int64_t deliveries_ = 0;
  // While false, received moves are neither counted nor timed.
  bool measuring_ = false;
  // Set only in saturate mode; onMove then answers each observed move with the sender's next one.
  bool closedLoop_ = false;
  std::vector<int64_t> hist_;
  int port_;

  // Walks the cumulative counts and returns the midpoint of the first 10 µs bucket whose running
  // count exceeds q·total. For example, with total 1000 and q 0.99, want is 990; if bucket 37
  // takes the count to 991, it returns 0.375 ms. With no samples it returns 0.
  double percentile(double q) const {
    int64_t total = 0;
    for (auto v : hist_) total += v;
    if (total == 0) return 0;
    int64_t want = int64_t(q * total), seen = 0;
    for (size_t i = 0; i < hist_.size(); ++i) {
      seen += hist_[i];
      if (seen > want) return (i + 0.5) * 0.01;  // ms
    }
    // Reached only when q·total is not below the total, for example q = 1.
    return hist_.size() * 0.01;
  }

 private:
  int ep_;
  std::string failures_;

  // The non-blocking connect normally returns before the connection is made, so its result is not
  // used. Completion shows up as EPOLLOUT, and poll's flush then sends the queued handshake.
  void connectOne(Client& c) {
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (c.fd < 0) {
      perror("socket");
      exit(1);
    }
    int one = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLET;
    ev.data.u32 = c.gid;
    epoll_ctl(ep_, EPOLL_CTL_ADD, c.fd, &ev);
    // The upgrade request is only queued here. readAll checks only the status line of the reply.
    c.out =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  }

  // Client frames are masked with a zero key: valid, and the payload stays as it is.
  void sendText(Client& c, std::string_view text) {
    size_t n = text.size();
    char head[8];
    size_t h = 0;
    head[h++] = char(0x81);
    if (n < 126) {
      head[h++] = char(0x80 | n);
    } else {
      head[h++] = char(0x80 | 126);
      head[h++] = char(n >> 8);
      head[h++] = char(n & 0xFF);
    }
    // Sends at once only if nothing was pending. Otherwise the queued bytes wait for EPOLLOUT,
    // which keeps frames in order.
    bool idle = c.out.empty();
    c.out.append(head, h);
    c.out.append(4, '\0');
    c.out.append(text);
    if (idle) flush(c);
  }

  // Writes until the buffer empties or the socket would block, dropping sent bytes from the front.
  // ENOTCONN means the connect is still in progress, so the data stays queued.
  void flush(Client& c) {
    while (!c.out.empty()) {
      ssize_t w = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (w < 0) {
        if (errno == EAGAIN || errno == ENOTCONN) return;
        fail(c, "send");
        return;
      }
      c.out.erase(0, size_t(w));
    }
  }

  // The reason list is checked for length before appending, so it stays near 200 characters.
  // Setting fd to -1 makes poll and the rate tick skip this client from then on.
  void fail(Client& c, const char* what) {
    if (failures_.size() < 200) failures_ += std::string(what) + " " + std::to_string(c.gid) + "; ";
    epoll_ctl(ep_, EPOLL_CTL_DEL, c.fd, nullptr);
    close(c.fd);
    c.fd = -1;
  }

  // Handles at most 512 events per call; the rest are reported by the next epoll_wait. The fd
  // check skips clients closed earlier in the same batch.
  void poll(int ms) {
    epoll_event evs[512];
    int n = epoll_wait(ep_, evs, 512, ms);
    for (int i = 0; i < n; ++i) {
      Client& c = clients_[evs[i].data.u32];
      if (c.fd < 0) continue;
      if (evs[i].events & EPOLLOUT) flush(c);
      if (evs[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) readAll(c);
    }
  }

  // Edge-triggered events require reading until EAGAIN; otherwise the leftover data would never be
  // signalled again. The static buffer is shared by all clients, which works only because there is
  // one thread.
  void readAll(Client& c) {
    static char buf[256 * 1024];
    for (;;) {
      ssize_t r = ::recv(c.fd, buf, sizeof buf, 0);
      if (r == 0) return fail(c, "closed");
      if (r < 0) {
        if (errno != EAGAIN) fail(c, "recv");
        break;
      }
      c.in.append(buf, size_t(r));
    }
    if (c.fd < 0) return;
    size_t at = 0;
    // The handshake counts as done only when the whole header has arrived and the status line
    // starts with "HTTP/1.1 101". Any bytes after the blank line are already frames.
    if (!c.upgraded) {
      size_t end = c.in.find("\r\n\r\n");
      if (end == std::string::npos) return;
      c.upgraded = c.in.compare(0, 12, "HTTP/1.1 101") == 0;
      if (!c.upgraded) return fail(c, "handshake");
      at = end + 4;
    }
    // Every move parsed from this read shares one receive time, taken when the first move is
    // reached.
    int64_t t = -1;
    for (;;) {
      size_t avail = c.in.size() - at;
      if (avail < 2) break;
      const auto* p = reinterpret_cast<const unsigned char*>(c.in.data() + at);
      // Server frames carry no mask key, so the payload follows the length directly. For example,
      // a 300-byte payload has 126 in byte 1 and 0x01 0x2C in bytes 2–3.
      uint64_t len = p[1] & 0x7F;
      size_t hdr = 2;
      if (len == 126) {
        if (avail < 4) break;
        len = uint64_t(p[2]) << 8 | p[3];
        hdr = 4;
      } else if (len == 127) {
        if (avail < 10) break;
        len = 0;
        for (int k = 2; k < 10; ++k) len = len << 8 | p[k];
        hdr = 10;
      }
      // An incomplete frame stays in c.in until more bytes arrive. The erase at the end removes
      // only whole frames.
      if (avail < hdr + len) break;
      const char* msg = c.in.data() + at + hdr;
      at += hdr + len;
      // Frames that are not text (ping, close, binary, continuation) are consumed but ignored.
      if ((p[0] & 0x0F) != 1) continue;
      std::string_view m(msg, len);
      if (m.compare(0, 12, R"({"t":"move",)") == 0) {
        if (t < 0) t = nowUs();
        onMove(c, m, t);
      } else if (m.compare(0, 14, R"({"t":"welcome")") == 0) {
        c.welcomed = true;
      }
    }
    c.in.erase(0, at);
  }

  // Latency is the receive time minus the time carried in "x", counted in 10 µs buckets. For
  // example, 1234 µs goes into bucket 123; negative values go to 0, and anything from 2 s up goes
  // to the last bucket.
  void onMove(Client& c, std::string_view m, int64_t t) {
    size_t xp = m.find(R"("x":)");
    size_t zp = m.find(R"("z":)");
    if (xp == std::string_view::npos || zp == std::string_view::npos) return;
    double sent = std::strtod(m.data() + xp + 4, nullptr) * 1000.0;
    int sender = std::atoi(m.data() + zp + 4);
    if (measuring_) {
      ++deliveries_;
      int64_t lat = t - int64_t(sent);
      size_t b = lat < 0 ? 0 : size_t(lat / 10);
      hist_[std::min<size_t>(b, kBuckets)]++;
    }
    // Of the clients that receive a sender's move, only the one at idx sender+1 mod 24 triggers
    // the sender's next move, so each sender keeps a fixed number in flight. Sender idx 23 is
    // answered by idx 0. The bounds check rejects a "z" that is no valid gid.
    if (closedLoop_ && sender >= 0 && size_t(sender) < clients_.size()) {
      Client& s = clients_[sender];
      if (s.room == c.room && c.idx == (s.idx + 1) % kRoomSize) {  // the sender's observer: next move
        sendMove(s, nowUs());
      }
    }
  }
};

// Rates are divided by the measured seconds. For example, 15 CPU seconds over 10 s gives
// serverCores 1.5. perCore is deliveries per second per server core, and RSS is the end snapshot.
void report(const char* mode, Load& L, double seconds, const Proc& a, const Proc& b, double selfA, double selfB,
            int rooms, double param) {
  double rate = L.deliveries_ / seconds;
  double cpu = (b.cpu - a.cpu) / seconds;  // cores used by the server
  printf(
      "{\"mode\":\"%s\",\"rooms\":%d,\"param\":%g,\"seconds\":%.1f,\"deliveriesPerSec\":%.0f,"
      "\"serverCores\":%.3f,\"perCore\":%.0f,\"p50ms\":%.2f,\"p99ms\":%.2f,\"serverRssMB\":%.1f,"
      "\"loadgenCores\":%.3f}\n",
      mode, rooms, param, seconds, rate, cpu, cpu > 0 ? rate / cpu : 0, L.percentile(0.5), L.percentile(0.99),
      b.rssKb / 1024.0, (selfB - selfA) / seconds);
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: loadgen rate|saturate PORT PID ROOMS PARAM SECONDS | idle PORT PID N\n");
    return 2;
  }
  std::string mode = argv[1];
  int port = std::atoi(argv[2]);
  int pid = std::atoi(argv[3]);
  Load L(port);

  // Idle clients upgrade but never say hello. Memory per connection is the RSS growth over n. For
  // example, going from 50000 to 90000 kB with n = 10000 gives 4096 bytes.
  if (mode == "idle") {
    int n = std::atoi(argv[4]);
    L.open(100, false);  // warm the server's allocators first
    L.run(0.5, [](int64_t) {});
    Proc a = readProc(pid);
    L.open(n, false);
    L.run(2.0, [](int64_t) {});
    Proc b = readProc(pid);
    printf("{\"mode\":\"idle\",\"connections\":%d,\"serverRssMB\":%.1f,\"bytesPerConnection\":%.0f}\n", n,
           b.rssKb / 1024.0, (b.rssKb - a.rssKb) * 1024.0 / n);
    return 0;
  }

  int rooms = std::atoi(argv[4]);
  double param = std::atof(argv[5]);
  double seconds = argc > 6 ? std::atof(argv[6]) : 10;
  // The room count is multiplied by 24 to get the client count.
  L.open(rooms * kRoomSize, true);
  L.run(1.0, [](int64_t) {});  // let the room lists of the joins go by

  // Warm-up runs the same tick without counting. The server and self CPU readings bracket exactly
  // the measured run.
  auto measure = [&](auto tick) {
    L.run(2.0, tick);  // warm-up
    L.resetStats();
    L.measuring_ = true;
    Proc a = readProc(pid);
    double sa = selfCpu();
    L.run(seconds, tick);
    Proc b = readProc(pid);
    double sb = selfCpu();
    L.measuring_ = false;
    report(mode.c_str(), L, seconds, a, b, sa, sb, rooms, param);
  };

  if (mode == "rate") {
    // The period is in microseconds; HZ 20 gives 50000.
    int64_t period = int64_t(1e6 / param);
    // Offsets spread first sends across one period. For example, gid 10 with period 50000 gives
    // 79190 % 50000 = 29190 µs.
    for (auto& c : L.clients_) c.nextSend = nowUs() + (int64_t(c.gid) * 7919) % period;
    measure([&](int64_t now) {
      for (auto& c : L.clients_)
        if (c.fd >= 0 && now >= c.nextSend) {
          L.sendMove(c, now);
          // Advancing by the period keeps the schedule. If the loop fell more than a period
          // behind, it restarts from now rather than sending a burst.
          c.nextSend += period;
          if (c.nextSend < now) c.nextSend = now + period;
        }
    });
  } else if (mode == "saturate") {
    // The closed loop keeps each client's window full: each observed move triggers one
    // replacement.
    L.closedLoop_ = true;
    int window = std::max(1, int(param));
    // The window count is the outer loop, so every client gets one move before any client gets a
    // second.
    for (int w = 0; w < window; ++w)
      for (auto& c : L.clients_) L.sendMove(c, nowUs());
    measure([](int64_t) {});
  } else {
    fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  return 0;
}
