// Install steps on Windows: the program and its icon file in %LOCALAPPDATA%\Programs\Darvo,
// "Nuvra.lnk" shortcuts through PowerShell's WScript.Shell, the uninstall entry with reg, other
// copies ended with taskkill and the app window's browsers by process id, and the folders
// removed by cmd once this process has ended.
#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "app/folders.hpp"
#include "app/settings.hpp"
#include "features/install.hpp"
#include "platform/platform.hpp"
#include "platform/win_commands.hpp"

namespace nuvra {

namespace {

namespace fs = std::filesystem;
using platform::win::runHidden;
using platform::win::systemProgram;

fs::path fsPath(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string utf8Path(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// Runs a system command with a hidden window and waits for it; its exit code, or -1.
int run(const std::vector<std::string>& argv, std::string* out = nullptr) {
  return runHidden(systemProgram(argv.front()), wincmd::commandLine(argv), true, out);
}

void powershell(const std::string& script) { run(wincmd::powershellArgv(script)); }

class WindowsInstall final : public InstallSystem {
 public:
  InstallPaths paths() override {
    InstallPaths p;
    p.installDir = installDir();
    p.installedExe = joinPath(p.installDir, "Nuvra.exe");
    p.formerExe = joinPath(p.installDir, "Darvo.exe");
    p.iconFile = joinPath(p.installDir, "nuvra.ico");
    p.formerIcon = joinPath(p.installDir, "darvo.ico");
    p.appDataDir = appDataDir();
    p.sourceExe = exePath();
    return p;
  }

  bool exists(const std::string& path) override {
    std::error_code ec;
    return fs::exists(fsPath(path), ec);
  }

  std::string createFolder(const std::string& dir) override {
    std::error_code ec;
    fs::create_directories(fsPath(dir), ec);
    return ec ? ec.message() : std::string();
  }

  std::string installedVersion() override {
    std::string out;
    if (run(wincmd::regQueryVersionArgv(), &out) != 0) return {};
    return wincmd::versionFromRegQuery(out);
  }

  void closeRunning() override {
    const unsigned long self = GetCurrentProcessId();
    for (const char* image : {"Nuvra.exe", "Darvo.exe"}) run(wincmd::taskkillArgv(image, self));
    powershell(wincmd::closeBrowsersScript(joinPath(appDataDir(), "perfil")));
    sleep(kAfterCloseWait);
  }

  std::string copyFile(const std::string& from, const std::string& to) override { return replaceFile(from, to, 0666); }

  void removeFile(const std::string& path) override {
    std::error_code ec;
    fs::remove(fsPath(path), ec);
  }

  void removeShortcuts() override { powershell(wincmd::removeShortcutsScript(installDir())); }

  void writeIcon(const std::string& path) override {
    std::string_view ico = appIconIco();
    std::ofstream f(fsPath(path), std::ios::binary | std::ios::trunc);
    f.write(ico.data(), static_cast<std::streamsize>(ico.size()));
  }

  void makeShortcut(const std::string& folder, const std::string& target, const std::string& icon,
                    const std::string& args) override {
    std::string workDir = utf8Path(fsPath(target).parent_path());
    powershell(wincmd::makeShortcutScript(folder, target, icon, workDir, args));
  }

  void writeUninstallEntry() override {
    const InstallPaths p = paths();
    for (const auto& v : wincmd::uninstallValues(p.installDir, p.installedExe, p.iconFile, kVersion))
      run(wincmd::regAddArgv(v));
  }

  void removeUninstallEntry() override { run(wincmd::regDeleteArgv()); }

  // cmd waits about two seconds (three pings) so this process has ended before the folders go.
  void removeFolders() override {
    runHidden(systemProgram("cmd"), wincmd::removeFoldersCommandLine(installDir(), appDataDir()), false);
  }

  void startInstalled() override { platform::startProcess(paths().installedExe, {}, false); }

  int msgBox(const std::string& text, const std::string& title, unsigned style) override {
    return platform::msgBox(text, title, style);
  }

  void sleep(std::chrono::milliseconds d) override { Sleep(static_cast<DWORD>(d.count())); }
};

}  // namespace

std::unique_ptr<InstallSystem> platformInstallSystem() { return std::make_unique<WindowsInstall>(); }

}  // namespace nuvra
#endif
