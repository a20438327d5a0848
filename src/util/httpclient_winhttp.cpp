// WinHTTP backend of the HTTP client: certificate checks by the system, and the time limit kept
// over the whole exchange by giving each step only what is left of it.
#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <chrono>

#include "util/httpclient.hpp"

namespace nuvra::httpclient {

namespace {

// The first pass asks for the UTF-16 length, and the second converts into a buffer of exactly that
// size.
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// The handle closes on scope exit. Session, connection and request are declared in that order, so
// they close in reverse.
struct Handle {
  HINTERNET h = nullptr;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

std::string lastError(const char* step) { return std::string(step) + " failed (" + std::to_string(GetLastError()) + ")"; }

}  // namespace

Response send(const Request& req) {
  using clock = std::chrono::steady_clock;
  Response res;
  const auto deadline = clock::now() + req.timeout;
  // This gives the milliseconds left until the deadline, at least 1. With a 20000 ms limit, it
  // gives 500 after 19500 ms and 1 after 21000 ms.
  auto left = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    return static_cast<int>(ms < 1 ? 1 : ms);
  };

  std::wstring url = widen(req.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // Lengths of -1 ask WinHttpCrackUrl for pointers into url, so url must stay alive while host and
  // path are built.
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
    res.error = "bad address";
    return res;
  }
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The query part is kept on the path sent with the request.
  if (parts.lpszExtraInfo) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";
  bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

  // The proxy comes from the system's default settings.
  Handle session{WinHttpOpen(L"Nuvra", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
  if (!session.h) return res.error = lastError("open"), res;
  // Each phase timeout gets whatever time is left, and it is set again before every read below.
  WinHttpSetTimeouts(session.h, left(), left(), left(), left());
  Handle conn{WinHttpConnect(session.h, host.c_str(), parts.nPort, 0)};
  if (!conn.h) return res.error = lastError("connect"), res;
  std::wstring method = widen(req.method);
  Handle request{WinHttpOpenRequest(conn.h, method.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0)};
  if (!request.h) return res.error = lastError("request"), res;
  std::wstring headers;
  for (auto& [k, v] : req.headers) headers += widen(k) + L": " + widen(v) + L"\r\n";
  if (!headers.empty())
    WinHttpAddRequestHeaders(request.h, headers.c_str(), static_cast<DWORD>(-1L), WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
  LPVOID body = req.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(req.body.data());
  DWORD len = static_cast<DWORD>(req.body.size());
  if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, len, len, 0))
    return res.error = lastError("send"), res;
  if (!WinHttpReceiveResponse(request.h, nullptr)) return res.error = lastError("receive"), res;
  DWORD status = 0, size = sizeof status;
  // The status is read as a number into a DWORD, so size must be that DWORD's size.
  WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &status, &size, WINHTTP_NO_HEADER_INDEX);
  for (;;) {
    // The deadline is checked before every read, so a slow trickle of data still ends at the
    // limit.
    if (clock::now() >= deadline) return res.body.clear(), res.error = "time limit reached", res;
    WinHttpSetTimeouts(request.h, left(), left(), left(), left());
    DWORD avail = 0;
    if (!WinHttpQueryDataAvailable(request.h, &avail)) return res.body.clear(), res.error = lastError("read"), res;
    if (avail == 0) break;
    // The cap is checked against what is already held plus what is announced, before reading any
    // of it.
    if (res.body.size() + avail > req.maxBody) return res.body.clear(), res.error = "response too large", res;
    size_t at = res.body.size();
    res.body.resize(at + avail);
    DWORD got = 0;
    if (!WinHttpReadData(request.h, res.body.data() + at, avail, &got)) return res.body.clear(), res.error = lastError("read"), res;
    // The buffer shrinks back to the bytes actually read.
    res.body.resize(at + got);
  }
  // The exchange completed, so any status is reported with ok set.
  res.ok = true;
  res.status = static_cast<int>(status);
  return res;
}

}  // namespace nuvra::httpclient
#endif
