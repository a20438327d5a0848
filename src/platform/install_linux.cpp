// Install steps on a Linux desktop: the program and its PNG icon in the per-user program folder,
// "Nuvra" .desktop entries in the applications folder and on the desktop (the applications entry
// also records the version and offers uninstalling), and running copies ended by process id.
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "app/embedded.hpp"
#include "app/folders.hpp"
#include "app/settings.hpp"
#include "features/install.hpp"
#include "platform/platform.hpp"
#include "util/atomic_file.hpp"

namespace nuvra {

namespace {

namespace fs = std::filesystem;

constexpr const char* kExeName = "nuvra";
constexpr const char* kFormerExeName = "darvo";
constexpr const char* kIconName = "nuvra.png";
constexpr const char* kFormerIconName = "darvo.png";
constexpr const char* kEntryName = "Nuvra.desktop";
constexpr const char* kFormerEntryName = "Darvo.desktop";

std::string readText(const std::string& path) {
  std::string s;
  return readFile(path, s) ? s : std::string();
}

DesktopEnv currentDesktopEnv() {
  DesktopEnv env;
  env.home = platform::homeDir();
  env.xdgDataHome = envStr("XDG_DATA_HOME");
  env.xdgDesktopDir = envStr("XDG_DESKTOP_DIR");
  std::string config = envStr("XDG_CONFIG_HOME");
  if (config.empty() || config[0] != '/') config = env.home.empty() ? "" : env.home + "/.config";
  if (!config.empty()) env.userDirs = readText(config + "/user-dirs.dirs");
  return env;
}

// Whether `path` lies inside the folder `dir`.
bool inside(const std::string& path, const std::string& dir) {
  std::string d = cleanFsPath(dir);
  std::string p = cleanFsPath(path);
  return p.size() > d.size() + 1 && p.compare(0, d.size(), d) == 0 && p[d.size()] == '/';
}

// A folder that recursive removal may take: absolute, and neither the root nor the home folder.
bool removable(const std::string& dir) {
  if (dir.empty() || dir[0] != '/') return false;
  std::string c = cleanFsPath(dir);
  return c != "/" && c != cleanFsPath(platform::homeDir()) && std::count(c.begin(), c.end(), '/') >= 2;
}

class LinuxInstall final : public InstallSystem {
 public:
  LinuxInstall() : folders_(desktopFolders(currentDesktopEnv())) {}

  InstallPaths paths() override {
    InstallPaths p;
    p.installDir = installDir();
    p.installedExe = joinPath(p.installDir, kExeName);
    p.formerExe = joinPath(p.installDir, kFormerExeName);
    p.iconFile = joinPath(p.installDir, kIconName);
    p.formerIcon = joinPath(p.installDir, kFormerIconName);
    p.appDataDir = appDataDir();
    p.sourceExe = exePath();
    return p;
  }

  bool exists(const std::string& path) override {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
  }

  std::string createFolder(const std::string& dir) override {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return ec.message();
    fs::permissions(dir, fs::perms(0755), ec);
    return {};
  }

  std::string installedVersion() override {
    if (folders_.applications.empty()) return {};
    for (const char* name : {kEntryName, kFormerEntryName}) {
      std::string v = desktopEntryValue(readText(joinPath(folders_.applications, name)), kDesktopVersionKey);
      if (!v.empty()) return v;
    }
    return {};
  }

  // Ends, by process id, this user's processes running the installed (or former) program and
  // the app window's browser, known by its profile folder; never this process.
  void closeRunning() override {
    const InstallPaths p = paths();
    // /proc shows programs with links resolved, so the install folder is resolved too.
    auto resolved = [](const std::string& f) {
      std::error_code ec;
      std::string r = fs::weakly_canonical(f, ec).string();
      return ec ? cleanFsPath(f) : r;
    };
    const std::set<std::string> programs = {resolved(p.installedExe), resolved(p.formerExe)};
    const std::string profile = joinPath(appDataDir(), "perfil");
    const std::set<std::string> profileFlags = {"--user-data-dir=" + profile, "--user-data-dir=" + cleanFsPath(profile)};
    const pid_t self = ::getpid();
    const uid_t uid = ::getuid();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      struct stat st {};
      if (pid == self || ::stat(entry.path().c_str(), &st) != 0 || st.st_uid != uid) continue;
      bool end = false;
      std::error_code lec;
      std::string exe = fs::read_symlink(entry.path() / "exe", lec).string();
      constexpr std::string_view deleted = " (deleted)";  // the program was replaced meanwhile
      if (!lec && exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
      if (!lec) end = programs.count(exe) > 0;
      if (!end) {
        std::string cmdline = readText((entry.path() / "cmdline").string());
        for (size_t at = 0; at < cmdline.size() && !end;) {
          size_t nul = cmdline.find('\0', at);
          if (nul == std::string::npos) nul = cmdline.size();
          end = profileFlags.count(cmdline.substr(at, nul - at)) > 0;
          at = nul + 1;
        }
      }
      if (end) ::kill(pid, SIGKILL);
    }
    sleep(kAfterCloseWait);
  }

  std::string copyFile(const std::string& from, const std::string& to) override { return replaceFile(from, to, 0755); }

  void removeFile(const std::string& path) override {
    std::error_code ec;
    fs::remove(path, ec);
  }

  // Removes, in each usual folder (not its subfolders), every .desktop file named Nuvra or Darvo
  // or whose program lies in the install folder.
  void removeShortcuts() override {
    const std::string dir = installDir();
    for (const auto& folder : folders_.shortcutFolders) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::error_code fec;
        const fs::path& f = entry.path();
        if (f.extension() != ".desktop" || !entry.is_regular_file(fec)) continue;
        const std::string stem = f.stem().string();
        const std::string program = desktopExecProgram(desktopEntryValue(readText(f.string()), "Exec"));
        if (stem == "Nuvra" || stem == "Darvo" || (!program.empty() && inside(program, dir))) fs::remove(f, fec);
      }
    }
  }

  void writeIcon(const std::string& path) override {
    if (const embedded::File* icon = embedded::find("icon-256.png")) writeFileAtomic(path, icon->bytes, 0644);
  }

  void makeShortcut(const std::string& folder, const std::string& target, const std::string& icon,
                    const std::string&) override {
    const bool programs = folder == "Programs";
    const std::string& dir = programs ? folders_.applications : folders_.desktop;
    if (dir.empty()) return;
    std::error_code ec;
    fs::create_directories(dir, ec);
    DesktopEntry e;
    e.exe = target;
    e.icon = icon;
    e.workDir = fs::path(target).parent_path().string();
    if (programs) e.version = kVersion;
    // Desktops only trust launchers on the desktop that may be run.
    writeFileAtomic(joinPath(dir, kEntryName), desktopEntryText(e), programs ? 0644 : 0755);
  }

  // The applications entry written by makeShortcut records the version and the uninstall
  // action, and it goes with the shortcuts.
  void writeUninstallEntry() override {}
  void removeUninstallEntry() override {}

  // Both folders go at once: a running program may be deleted on Linux. The default data folder
  // goes too; one moved elsewhere with DARVO_DATA stays.
  void removeFolders() override {
    std::vector<std::string> dirs = {installDir(), appDataDir()};
    if (envStr("DARVO_DATA").empty()) dirs.push_back(dataDir());
    for (const auto& d : dirs) {
      std::error_code ec;
      if (removable(d)) fs::remove_all(d, ec);
    }
  }

  void startInstalled() override { platform::startProcess(paths().installedExe, {}, false); }

  int msgBox(const std::string& text, const std::string& title, unsigned style) override {
    return platform::msgBox(text, title, style);
  }

  void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }

 private:
  DesktopFolders folders_;
};

}  // namespace

std::unique_ptr<InstallSystem> platformInstallSystem() { return std::make_unique<LinuxInstall>(); }

}  // namespace nuvra
#endif
