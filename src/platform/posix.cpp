// Linux (POSIX) implementation of the platform seam: XDG folders, fork/exec, zenity or
// kdialog dialogs, getifaddrs, and a Chromium-family browser found in PATH.
#ifndef _WIN32
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "app/folders.hpp"
#include "app/settings.hpp"
#include "platform/platform.hpp"

// Declared for posix_spawn, which takes the environment to hand on; both spawns below pass the
// current environment unchanged.
extern char** environ;

namespace nuvra::platform {

namespace fs = std::filesystem;

std::string homeDir() {
  // Returned as set, so the result is "" when HOME is unset; userCacheDir relies on that to give
  // up.
  std::string h = envStr("HOME");
  return h;
}

std::string userCacheDir() {
  // Only an absolute XDG_CACHE_HOME is taken; an empty or relative one falls back to
  // "$HOME/.cache", and with no HOME the result is "".
  if (std::string x = envStr("XDG_CACHE_HOME"); !x.empty() && x[0] == '/') return x;
  std::string h = homeDir();
  return h.empty() ? std::string() : h + "/.cache";
}

std::string executablePath() {
  std::error_code ec;
  // /proc/self/exe links to the running binary; when it cannot be read the result is "".
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    fs::path canon = fs::canonical(p, ec);
    // The canonical path when it resolves, else the raw link target.
    return ec ? p.string() : canon.string();
  }
  return {};
}

char pathSeparator() { return '/'; }

namespace {

// Looks a program up in PATH; "" when absent.
std::string inPath(const std::string& name) {
  std::string path = envStr("PATH");
  size_t start = 0;
  // The test is `<=` so a trailing colon still yields one last empty entry: "/usr/bin:" tries
  // "/usr/bin" and then ".". An empty PATH makes one pass, with ".".
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    // An empty entry stands for the current directory, as in shell lookup.
    if (dir.empty()) dir = ".";
    std::string cand = dir + "/" + name;
    if (::access(cand.c_str(), X_OK) == 0) {
      struct stat st {};
      // access also passes executable directories, so stat must show a regular file too.
      if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return cand;
    }
    // After the last entry end equals the size, so start passes it and the loop ends.
    start = end + 1;
  }
  return {};
}

// Runs a program and waits for it; its exit status, or -1.
int runAndWait(const std::string& exe, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // argv[0] is the path itself; the pointers borrow from exe and args, which outlive the spawn,
  // and the cast only fits posix_spawn's signature.
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn, not posix_spawnp, so exe must already be a path, as inPath returns.
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A wait cut short by a signal is retried; any other failure gives -1.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // A child ended by a signal also gives -1, like one that never started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int msgBox(const std::string& text, const std::string& title, unsigned flags) {
  // The low four bits hold the button kind; only yes/no is told apart from the rest.
  bool question = (flags & 0xF) == kMbYesNo;
  if (std::string z = inPath("zenity"); !z.empty()) {
    std::string kind = question ? "--question" : (flags & kMbIconError) ? "--error" : "--info";
    int rc = runAndWait(z, {kind, "--title=" + title, "--text=" + text, "--no-markup"});
    // rc < 0 means the dialog could not run; kdialog is then not tried and the text goes to
    // stderr. Exit 0 is Yes, any other exit No.
    if (rc >= 0) return question ? (rc == 0 ? kIdYes : kIdNo) : kIdOk;
  } else if (std::string k = inPath("kdialog"); !k.empty()) {
    std::string kind = question ? "--yesno" : (flags & kMbIconError) ? "--error" : "--msgbox";
    // kdialog takes the title as its own argument and the kind before the text.
    int rc = runAndWait(k, {"--title", title, kind, text});
    if (rc >= 0) return question ? (rc == 0 ? kIdYes : kIdNo) : kIdOk;
  }
  // Without a dialog program the message goes to stderr, and a question is answered No.
  std::string line = title + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return question ? kIdNo : kIdOk;
}

std::vector<std::string> localIPs() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // Skips entries with no address, interfaces that are down, and loopback.
    if (!a->ifa_addr || !(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    char buf[INET_ADDRSTRLEN];
    if (a->ifa_addr->sa_family == AF_INET) {
      auto* sin = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
      if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) out.emplace_back(buf);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
      // Only IPv4-mapped IPv6 addresses count, printed as IPv4 from their last four bytes; other
      // IPv6 addresses are skipped.
      if (IN6_IS_ADDR_V4MAPPED(&sin6->sin6_addr) &&
          inet_ntop(AF_INET, &sin6->sin6_addr.s6_addr[12], buf, sizeof buf))
        out.emplace_back(buf);
    }
  }
  freeifaddrs(list);
  return out;
}

bool startProcess(const std::string& exe, const std::vector<std::string>& args, bool hidden) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (hidden) {
    // The child reads and writes /dev/null, so its output never reaches our terminal.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A new session, so the child outlives us and never shares our terminal's signals.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), environ);
  // The file actions and attributes are freed whether or not the spawn worked.
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  // Reap it in the background so no zombie is left when it ends before us.
  std::thread([pid] {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

std::string findEngine() {
  // Tried in this order and the first found in PATH wins, so Edge comes before Chrome and Chrome
  // before Chromium.
  static const char* names[] = {"microsoft-edge", "microsoft-edge-stable", "google-chrome",
                                "google-chrome-stable", "chromium", "chromium-browser"};
  for (auto* n : names)
    if (std::string p = inPath(n); !p.empty()) return p;
  return {};
}

std::string openBrowser(const std::string& url) {
  std::string opener = inPath("xdg-open");
  if (opener.empty()) return "xdg-open not found";
  // Returns an error text, or "" once xdg-open has started; its output is discarded.
  return startProcess(opener, {url}, true) ? std::string() : "could not start xdg-open";
}

}  // namespace nuvra::platform
#endif
