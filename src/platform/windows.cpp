// Windows implementation of the platform seam: folders from the environment, MessageBoxW,
// GetAdaptersAddresses, CreateProcessW with hidden windows, Edge or Chrome found in the program
// folders, and the default browser through rundll32.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/platform.hpp"
#include "platform/win_commands.hpp"

namespace nuvra::platform {

namespace win {

std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  // The first call measures the UTF-16 length and the second converts into a buffer of exactly
  // that size.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view s) {
  if (s.empty()) return {};
  // The same two passes, measuring and then writing UTF-8.
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string systemProgram(const std::string& name) {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  // When the system folder cannot be read or does not fit, the bare name is returned.
  if (n == 0 || n >= MAX_PATH) return name;
  std::string base = narrow(std::wstring_view(dir, n));
  // PowerShell sits in a subfolder of the system folder; any other name maps straight to
  // "<system>\name.exe", e.g. "rundll32" to "<system>\rundll32.exe".
  if (name == "powershell") return base + "\\WindowsPowerShell\\v1.0\\powershell.exe";
  return base + "\\" + name + ".exe";
}

int runHidden(const std::string& exe, const std::string& cmdLine, bool wait, std::string* out) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (out) {
    // The pipe is created inheritable so the child receives the write end; the read end is then
    // made non-inheritable so only the write end reaches it.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return -1;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    si.dwFlags |= STARTF_USESTDHANDLES;
    // Standard output and standard error share the pipe, so out holds both.
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
  }
  std::wstring app = widen(exe);
  std::wstring line = widen(cmdLine);  // CreateProcessW may write into it
  PROCESS_INFORMATION pi{};
  // Handles are inherited only when output is captured; CREATE_NO_WINDOW keeps a console program
  // from opening a console.
  BOOL ok = CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, out ? TRUE : FALSE, CREATE_NO_WINDOW, nullptr,
                           nullptr, &si, &pi);
  // Our copy of the write end must be closed here, or ReadFile would never see the pipe end after
  // the child exits.
  if (writeEnd) CloseHandle(writeEnd);
  if (!ok) {
    if (readEnd) CloseHandle(readEnd);
    return -1;
  }
  if (out) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) out->append(buf, n);
    CloseHandle(readEnd);
  }
  int code = 0;
  // Without wait the result is 0 once started; an exit code is read only after waiting.
  if (wait) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD c = 0;
    code = GetExitCodeProcess(pi.hProcess, &c) ? static_cast<int>(c) : -1;
  }
  // Both handles are closed in every case; the child keeps running on its own.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

}  // namespace win

namespace {

std::string env(const wchar_t* name) {
  // The size-only call counts the terminating null, and gives 0 for an unset variable, which
  // returns "".
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  // The second call returns the length without the null, so the resize drops that extra character.
  n = GetEnvironmentVariableW(name, v.data(), n);
  v.resize(n);
  return win::narrow(v);
}

bool isFile(const std::string& path) {
  DWORD a = GetFileAttributesW(win::widen(path).c_str());
  // A missing path or a directory both give false.
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string dotted(const unsigned char* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

}  // namespace

std::string homeDir() { return env(L"USERPROFILE"); }

std::string userCacheDir() {
  // LOCALAPPDATA first, then the profile's AppData\Local, and "" when neither variable is set.
  if (std::string l = env(L"LOCALAPPDATA"); !l.empty()) return l;
  std::string h = homeDir();
  return h.empty() ? std::string() : h + "\\AppData\\Local";
}

std::string executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    // A result that fills the buffer may be truncated, so the buffer doubles and the call repeats;
    // only n < size is taken as complete.
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // Resolve links through the file's final path; keep the plain path where that fails.
  HANDLE h = CreateFileW(buf.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win::narrow(buf);
  std::wstring fin(MAX_PATH, L'\0');
  // The handle is opened only to ask for its final path; backup semantics allow opening it with no
  // access rights.
  DWORD n = GetFinalPathNameByHandleW(h, fin.data(), static_cast<DWORD>(fin.size()), FILE_NAME_NORMALIZED);
  // When the buffer is too small the call returns the size needed including the null, so the
  // buffer grows to fit and the call repeats.
  if (n >= fin.size()) {
    fin.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, fin.data(), static_cast<DWORD>(fin.size()), FILE_NAME_NORMALIZED);
  }
  CloseHandle(h);
  if (n == 0 || n >= fin.size()) return win::narrow(buf);
  fin.resize(n);
  // Strips the long-path prefix: "\\?\UNC\server\share" becomes "\\server\share" (the prefix is 8
  // characters), and "\\?\C:\x" becomes "C:\x".
  if (fin.rfind(L"\\\\?\\UNC\\", 0) == 0) fin = L"\\\\" + fin.substr(8);
  else if (fin.rfind(L"\\\\?\\", 0) == 0) fin = fin.substr(4);
  return win::narrow(fin);
}

char pathSeparator() { return '\\'; }

int msgBox(const std::string& text, const std::string& title, unsigned flags) {
  // The same bit as MB_SETFOREGROUND, so the box comes to the front even without an owner window.
  constexpr unsigned kSetForeground = 0x10000;
  return MessageBoxW(nullptr, win::widen(text).c_str(), win::widen(title).c_str(), flags | kSetForeground);
}

std::vector<std::string> localIPs() {
  std::vector<std::string> out;
  // Starts at 16 KiB; on overflow the call stores the size it needs in size, and the loop retries
  // at most four times.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int i = 0; i < 4 && rc == ERROR_BUFFER_OVERFLOW; ++i) {
    buf.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                              nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    // Skips adapters that are not up and the software loopback.
    if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (!sa) continue;
      if (sa->sa_family == AF_INET) {
        out.push_back(dotted(reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr)));
      } else if (sa->sa_family == AF_INET6) {
        const unsigned char* b = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr;
        // The IPv4-mapped prefix, ten zero bytes then two 0xff; only such IPv6 addresses are
        // reported, by their last four bytes.
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::equal(mapped, mapped + 12, b)) out.push_back(dotted(b + 12));
      }
    }
  }
  return out;
}

bool startProcess(const std::string& exe, const std::vector<std::string>& args, bool hidden) {
  // The program is repeated as the first argument of the command line, as programs expect their
  // own name there.
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  // The hidden path never waits; success means the process started.
  if (hidden) return win::runHidden(exe, wincmd::commandLine(argv), false) == 0;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring app = win::widen(exe);
  std::wstring line = win::widen(wincmd::commandLine(argv));
  // The visible path starts the process with default startup info and closes both handles at once
  // without waiting.
  if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

std::string findEngine() {
  // The first candidate that exists as a file wins, in engineCandidates' order.
  for (const auto& c : wincmd::engineCandidates(env(L"ProgramFiles(x86)"), env(L"ProgramFiles"), env(L"LOCALAPPDATA")))
    if (isFile(c)) return c;
  return {};
}

std::string openBrowser(const std::string& url) {
  // url.dll's FileProtocolHandler hands the address to its default handler; the encoded address is
  // quoted as one argument.
  std::string line = "rundll32 url.dll,FileProtocolHandler " + wincmd::quoteArg(wincmd::browserAddress(url));
  // The full system path is used, so no other rundll32 can be run instead.
  if (win::runHidden(win::systemProgram("rundll32"), line, false) != 0) return "could not start rundll32";
  return {};
}

}  // namespace nuvra::platform
#endif
