// The entry point: options, the mode decision, and the process lifetime (the server-only banner
// or the app window with its idle watchdog).
#include <boost/asio.hpp>

#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#include <thread>

#include "app/folders.hpp"
#include "app/options.hpp"
#include "app/settings.hpp"
#include "features/ads.hpp"
#include "features/dev.hpp"
#include "features/ice.hpp"
#include "features/install.hpp"
#include "features/update.hpp"
#include "http/helpers.hpp"
#include "http/server.hpp"
#include "http/site.hpp"
#include "http/taken.hpp"
#include "platform/platform.hpp"
#include "realtime/serve.hpp"
#include "util/clock.hpp"
#include "util/httpclient.hpp"
#include "util/log.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace nuvra;

namespace {

// The probe timeout bounds the start-up check for a running copy. The grace and idle limit drive
// the watchdog, which checks once per period.
constexpr auto kProbeTimeout = 700ms;
constexpr auto kStartGrace = 40s;
constexpr auto kIdleLimit = 90s;
constexpr auto kWatchdogPeriod = 3s;

// Whether a copy of the program already answers on the port.
bool alreadyRunning(int64_t port) {
  // Out-of-range ports, including 0, are never probed and count as not running.
  if (port <= 0 || port > 65535) return false;
  httpclient::Request req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/api/info";
  req.timeout = kProbeTimeout;
  req.maxBody = 64 * 1024;
  auto res = httpclient::send(req);
  // Any server on the port that answers "/api/info" with 200 counts as a running copy. A refusal,
  // a timeout or any other status does not.
  return res.ok && res.status == 200;
}

// Built on each call, so the addresses and the pending update reflect the moment of the request.
Json launcherInfo(int port) {
  Json ips = Json::array();
  for (auto& ip : platform::localIPs()) ips.push_back(ip);
  return Json{{"launcher", true}, {"port", port}, {"ips", ips}, {"version", kVersion}, {"update", pendingUpdate()}};
}

void writeOut(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

void writeErr(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

// Ends the process at once: every task and connection goes with it, and nothing needs flushing
// because every data file is rewritten whole at each change.
[[noreturn]] void endProcess(int code) {
  // std::_Exit runs no destructors or atexit handlers and need not flush streams, so both are
  // flushed first.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

int runServer(const Options& opt) {
  const bool serverOnly = opt.servidor;
  LogFn log = serverOnly ? LogFn(stderrLog) : LogFn(discardLog);

  asio::io_context io;
  // The guard keeps io.run from returning while nothing is queued, so the pool threads never run
  // out of work and exit.
  auto work = asio::make_work_guard(io);

  // Hub and heartbeat come first, then the port.
  realtime::Hub hub(log);
  realtime::startRealtime(io, hub);
  http::Server server(io, http::blockingPool());
  std::string bindError;
  int port = server.bind(static_cast<int>(opt.porta), http::kPortAttempts, bindError);
  // A result of 0 means no attempted port could be bound; bindError holds the reason.
  if (port == 0) {
    platform::msgBox("Não consegui abrir o servidor da Nuvra: " + bindError, kAppName,
                     platform::kMbOk | platform::kMbIconError);
    return 1;
  }
  if (!serverOnly) std::thread([] { checkUpdate(); }).detach();

  auto router = std::make_shared<http::Router>();
  http::HandlerDeps deps;
  // Captures the bound port, so /api/info reports the port in use.
  deps.info = [port] { return launcherInfo(port); };
  deps.opener = [](const std::string& url) { return platform::openBrowser(url); };
  deps.siteDir = settings().siteDir;
  // The ad store and the payment store (with its poller); their realtime handlers join the hub.
  dev::startFeatures(hub, [](std::function<void()> task) { asio::post(http::blockingPool(), std::move(task)); });
  http::addSiteRoutes(*router, deps, [&hub](http::Router& r) {
    realtime::addRoomsRoute(r, hub);
    ads::addRoutes(r);
    addUpdateRoutes(r);
    ice::addRoute(r);
  });
  server.setRouter(router);
  server.setUpgradeHandler([&hub](std::unique_ptr<http::TakenConnection> taken) { realtime::serveWS(hub, std::move(taken)); });
  server.start();

  // At least two threads, even when hardware_concurrency reports 0 or 1.
  unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back([&io] { io.run(); });

  if (serverOnly) {
    char head[160];
    std::snprintf(head, sizeof head, "\n  %s — servidor ligado na porta %d\n  Endereços para os amigos:\n", kAppName, port);
    std::string banner = head;
    for (auto& ip : platform::localIPs()) banner += "     " + ip + ":" + std::to_string(port) + "\n";
    writeOut(banner);
    for (auto& t : pool) t.join();  // runs until killed
    return 0;
  }

  // Setting the last ping 40 s ahead gives the window time to open before the 90 s idle limit
  // begins to count.
  liveness().setLastPing(Clock::steadyNow() + kStartGrace);
  std::thread([port] { platform::openWindow(port); }).detach();
  for (;;) {
    std::this_thread::sleep_for(kWatchdogPeriod);
    // Ends only with no ping for over 90 s and no local client. Otherwise this main-thread loop
    // never returns.
    if (liveness().sinceLastPing() > kIdleLimit && liveness().localClients.load() == 0) endProcess(0);
  }
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Bytes as written: no CR inserted before LF on redirected streams.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  // The environment loads first, so the options below override it. The TURN secret is overridden
  // only when one is given.
  settings().loadEnvironment();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string program = argc > 0 ? argv[0] : "nuvra";
  ParsedOptions parsed = parseOptions(args);
  if (parsed.outcome == ParsedOptions::Outcome::help) {
    writeErr(usageText(program));
    return 0;
  }
  if (parsed.outcome == ParsedOptions::Outcome::error) {
    writeErr(parsed.error + "\n" + usageText(program));
    // Help exits 0; a bad option prints the error and the usage and exits 2.
    return 2;
  }
  const Options& opt = parsed.options;
  Settings& s = settings();
  s.official = opt.oficial;
  if (!opt.turnSecret.empty()) s.turnSecret = opt.turnSecret;
  s.siteDir = opt.site;
  s.serverOnly = opt.servidor;

  // Order: uninstall, then install if needed, then hand off to a running copy. Server-only mode
  // skips both of the last two.
  if (opt.desinstalar) {
    uninstall();
    return 0;
  }
  if (!opt.servidor && needsInstall()) {
    install(opt.atualizar);
    return 0;
  }
  // A copy already answering only gets a window on its port, and this process ends without a
  // server.
  if (!opt.servidor && alreadyRunning(opt.porta)) {
    platform::openWindow(static_cast<int>(opt.porta));
    return 0;
  }
  int code = runServer(opt);
  // The exit status is runServer's result, and any thread still running ends with the process.
  endProcess(code);
}
