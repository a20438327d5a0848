// Version comparison, the background version check with its pending update, and the routes that
// hand out this copy's version, executable and release signature and run the self-update.
#include "features/update.hpp"

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "app/folders.hpp"
#include "app/settings.hpp"
#include "http/helpers.hpp"
#include "http/router.hpp"
#include "http/static_files.hpp"
#include "platform/platform.hpp"
#include "util/atomic_file.hpp"
#include "util/crypto.hpp"
#include "util/json.hpp"

namespace nuvra {

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// Every update file must start with these bytes, checked on download and again in
// updateAcceptable.
constexpr std::string_view kExeMagic = "MZ";
constexpr std::string_view kUpdateSuffix = ".exe";
#else
// Split literal: written as one, the escape would also take E and F as hex digits; the explicit
// length 4 keeps exactly 0x7F, 'E', 'L', 'F'.
constexpr std::string_view kExeMagic("\x7f" "ELF", 4);
constexpr std::string_view kUpdateSuffix = "";
#endif

constexpr size_t kMaxVersionBody = 64 * 1024;
constexpr auto kSignatureTimeout = std::chrono::seconds(30);
// Versions compare as four numbers; missing parts count as 0.
constexpr int kVersionParts = 4;

// Guards pending only; a leaf lock, never held across a request.
std::mutex pendingMutex;
// The newer version found by the background check; empty means none.
std::string pending;

// A dot-separated part as a number: digits only, else (or on overflow) 0.
uint64_t versionPart(std::string_view p) {
  // More than 19 digits could overflow uint64_t, whose largest value has 20 digits, so such parts
  // count as 0; so does any part with a non-digit, such as "3a".
  if (p.empty() || p.size() > 19) return 0;
  uint64_t v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

std::vector<uint64_t> versionNumbers(std::string_view v) {
  std::vector<uint64_t> out(kVersionParts, 0);
  for (int i = 0; i < kVersionParts; ++i) {
    size_t dot = v.find('.');
    // On the last part find gives npos and substr takes the rest: "1.2" gives [1, 2, 0, 0], "1..3"
    // gives [1, 0, 3, 0], and a fifth part is never read.
    out[i] = versionPart(v.substr(0, dot));
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return out;
}

void setPending(const std::string& v) {
  std::lock_guard lock(pendingMutex);
  // Only the first version found is kept; later checks cannot replace it.
  if (pending.empty()) pending = v;
}

void jsonError(http::Reply& r, int status, const char* text) { http::writeJSON(r, status, Json{{"error", text}}); }

constexpr const char* kNoUpdate = "Sem atualização disponível.";
constexpr const char* kDownloadFailed = "Não consegui baixar a atualização.";
constexpr const char* kBadFile = "O arquivo da atualização veio com problema.";
constexpr const char* kSaveFailed = "Não consegui salvar a atualização.";
constexpr const char* kStartFailed = "Não consegui abrir a atualização.";

// Serves one file of this copy's own folder as a download.
void serveDownload(const http::Request& req, http::Reply& r, const std::string& path, const std::string& name) {
  std::error_code ec;
  // Missing or non-regular files, and files whose size can't be read, get the same 404 text.
  if (!fs::is_regular_file(path, ec)) return r.text(404, "404 page not found");
  auto size = fs::file_size(path, ec);
  if (ec) return r.text(404, "404 page not found");
  int64_t mod = 0;
  auto ftime = fs::last_write_time(path, ec);
  // When the modification time can't be read, 0 is passed instead.
  if (!ec)
    mod = std::chrono::duration_cast<std::chrono::seconds>(
              std::chrono::file_clock::to_sys(ftime).time_since_epoch())
              .count();
  http::Content c;
  c.name = name;
  c.size = size;
  c.modTime = mod;
  c.filePath = path;
  http::serveContent(req, r, c);
  // A server error from serveContent becomes the same 404 text; only a served file gets the forced
  // download name.
  if (r.status >= 500) return r.text(404, "404 page not found");
  r.set("Content-Disposition", "attachment; filename=\"" + name + "\"");
}

void selfUpdate(const http::Request& req, http::Reply& r) {
  std::string version = pendingUpdate();
  // Only a request from this machine, and only when the check found a newer version; otherwise
  // 403.
  if (!http::isLoopback(req) || version.empty()) return jsonError(r, 403, kNoUpdate);
  const Settings& s = settings();
  std::string base = officialBase(s.officialUrl);
  // Without the publisher's key nothing could be verified, so nothing is ever started.
  if (s.updatePubKey.empty() || base.empty()) return jsonError(r, 502, kBadFile);

  httpclient::Request get;
  get.url = base + "/api/update.exe";
  get.timeout = kDownloadTimeout;
  get.maxBody = kMaxUpdateBytes;
  // The executable is fetched first, and its status, minimum size and leading bytes are checked
  // before the signature is asked for.
  httpclient::Response exe = httpclient::send(get);
  if (!exe.ok) return jsonError(r, 502, kDownloadFailed);
  if (exe.status != 200 || exe.body.size() < kMinUpdateBytes || exe.body.compare(0, kExeMagic.size(), kExeMagic) != 0)
    return jsonError(r, 502, kBadFile);

  get.url = base + "/api/update.sig";
  get.timeout = kSignatureTimeout;
  get.maxBody = kMaxSignatureBytes;
  httpclient::Response sig = httpclient::send(get);
  // updateAcceptable repeats those checks, adds the maximum size and verifies the ECDSA P-256
  // SHA-256 signature against the configured public key; any failure ends here with nothing
  // written.
  if (!sig.ok || sig.status != 200 || !updateAcceptable(exe.status, exe.body, sig.body, s.updatePubKey))
    return jsonError(r, 502, kBadFile);

  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return jsonError(r, 500, kSaveFailed);
  // The file name carries the pending version, which plainVersion limited to digits and dots.
  std::string file = joinPath(tmp.string(), "Darvo-atualizacao-" + version + std::string(kUpdateSuffix));
  // Written atomically with mode 0755, so it can run where the system has permission bits.
  if (!writeFileAtomic(file, exe.body, 0755)) return jsonError(r, 500, kSaveFailed);
  // The 200 reply is sent only once the downloaded program has been started with "--atualizar".
  if (!platform::startProcess(file, {"--atualizar"}, false)) return jsonError(r, 500, kStartFailed);
  http::writeJSON(r, 200, Json{{"ok", true}});
}

}  // namespace

bool newerVersion(std::string_view candidate, std::string_view current) {
  auto a = versionNumbers(candidate), b = versionNumbers(current);
  for (int i = 0; i < kVersionParts; ++i)
    if (a[i] != b[i]) return a[i] > b[i];
  return false;
}

std::string versionFromBody(std::string_view body) {
  Json j = parseJson(body);
  if (!j.is_object()) return {};
  std::string found;
  bool ok = true;
  // Keys match case-insensitively and each match overwrites the previous result, so the last match
  // met decides; a non-string value there gives "".
  for (auto& [key, value] : j.items()) {
    if (!http::equalsIgnoreCase(key, "version")) continue;
    ok = value.is_string();
    found = ok ? value.get<std::string>() : std::string();
  }
  return ok ? found : std::string();
}

bool plainVersion(std::string_view v) {
  if (v.empty()) return false;
  // Digits and dots only: "1.2-beta" is refused, while ".." passes and compares as all zeros.
  for (char c : v)
    if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::string officialBase(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  constexpr std::string_view scheme = "https://";
  if (base.size() <= scheme.size() || !http::equalsIgnoreCase(std::string_view(base).substr(0, scheme.size()), scheme))
    return {};
  return base;
}

std::string findNewerVersion(const std::string& base, const SendFn& send, const SleepFn& sleep) {
  httpclient::Request req;
  req.url = base + "/api/version";
  req.timeout = kCheckTimeout;
  req.maxBody = kMaxVersionBody;
  // Retries only when the exchange failed; any completed reply, whatever its status, ends the
  // loop, and there is no wait after the last attempt.
  for (int attempt = 1; attempt <= kCheckAttempts; ++attempt) {
    httpclient::Response res = send(req);
    if (res.ok) {
      std::string v = versionFromBody(res.body);
      // Only a plain version newer than kVersion is returned.
      return plainVersion(v) && newerVersion(v, kVersion) ? v : std::string();
    }
    if (attempt < kCheckAttempts) sleep(kCheckRetryWait);
  }
  return {};
}

void checkUpdate() {
  std::string base = officialBase(settings().officialUrl);
  if (base.empty()) return;
  // Blocks for the whole check, retry waits included.
  std::string v = findNewerVersion(base, httpclient::send, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
  if (!v.empty()) setPending(v);
}

std::string pendingUpdate() {
  std::lock_guard lock(pendingMutex);
  return pending;
}

bool updateAcceptable(int status, std::string_view body, std::string_view sig, std::string_view pubPem) {
  // The size must lie between kMinUpdateBytes and kMaxUpdateBytes; the signature is checked last.
  return status == 200 && body.size() >= kMinUpdateBytes && body.size() <= kMaxUpdateBytes &&
         body.substr(0, kExeMagic.size()) == kExeMagic && crypto::verifyEcdsaP256Sha256(pubPem, body, sig);
}

void addUpdateRoutes(http::Router& router) {
  // Reports this copy's version and app id; it is the same route findNewerVersion queries at the
  // official base.
  router.add({"/api/version", [](const http::Request&, http::Reply& r) {
                http::writeJSON(r, 200, Json{{"version", kVersion}, {"app", kAppId}});
              }});
  router.add({"/api/update.exe",
              [](const http::Request& req, http::Reply& r) { serveDownload(req, r, exePath(), "Instalar-Nuvra.exe"); },
              true});
  router.add({"/api/update.sig",
              [](const http::Request& req, http::Reply& r) {
                serveDownload(req, r, exePath() + ".sig", "Instalar-Nuvra.exe.sig");
              },
              true});
  router.add({"/api/selfupdate", selfUpdate, true});
}

}  // namespace nuvra
