// Folder names and the install-location check.
#include "app/folders.hpp"

#include <algorithm>
#include <filesystem>

#include "app/settings.hpp"
#include "platform/platform.hpp"

namespace nuvra {

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  char sep = platform::pathSeparator();
  if (a.back() == sep || a.back() == '/') return a + b;
  return a + sep + b;
}

std::string cleanFsPath(const std::string& path) {
  if (path.empty()) return ".";
  std::string s = std::filesystem::path(path).lexically_normal().make_preferred().string();
  // A trailing separator ("a/b/") is dropped, but a root ("/" or "C:\\") is kept.
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\') && !(s.size() == 3 && s[1] == ':'))
    s.pop_back();
  return s.empty() ? "." : s;
}

namespace {
std::string userBase() {
  std::string base = envStr("LOCALAPPDATA");
  if (base.empty()) base = platform::userCacheDir();
  return base;
}
}  // namespace

std::string dataDir() {
  if (std::string d = envStr("DARVO_DATA"); !d.empty()) return d;
  if (std::string l = envStr("LOCALAPPDATA"); !l.empty()) return joinPath(l, "Darvo");
  return joinPath(platform::homeDir(), ".darvo-dados");
}

std::string appDataDir() { return joinPath(userBase(), "Darvo"); }

std::string installDir() { return joinPath(joinPath(userBase(), "Programs"), "Darvo"); }

std::string exePath() { return platform::executablePath(); }

bool needsInstall() {
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  // exePath() has its links resolved, so the install folder is resolved the same way (as far as
  // it exists): a LOCALAPPDATA or home reached through a link must still count as installed.
  auto resolved = [](const std::string& p) {
    std::error_code ec;
    auto r = std::filesystem::weakly_canonical(std::filesystem::path(p), ec);
    return ec ? p : r.string();
  };
  std::string dir = std::filesystem::path(exePath()).parent_path().string();
  return lower(cleanFsPath(resolved(dir))) != lower(cleanFsPath(resolved(installDir())));
}

}  // namespace nuvra
