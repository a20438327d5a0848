// Installing this executable for the current user, updating an installation (also one made under
// the former name Darvo), and uninstalling. The dialogue and its order of steps live here; each
// platform supplies the steps themselves (install_windows.cpp, install_linux.cpp).
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nuvra {

// Runs the whole install (or update) of this executable, then starts the installed copy.
// `automatic` skips every question and the final message.
void install(bool automatic);

// Runs the whole removal dialogue.
void uninstall();

inline constexpr int kCopyAttempts = 10;
inline constexpr int kCopyAttemptThatClosesAgain = 4;
inline constexpr auto kCopyRetryWait = std::chrono::milliseconds(700);
inline constexpr auto kAfterCloseWait = std::chrono::milliseconds(600);
inline constexpr const char* kShortcutDescription = "Nuvra — a nuvra da galera";

// Where an installation lives, for one platform.
struct InstallPaths {
  std::string installDir;    // per-user program folder
  std::string installedExe;  // the program inside it
  std::string formerExe;     // the program under the former name
  std::string iconFile;      // the icon beside it
  std::string formerIcon;    // the icon under the former name
  std::string appDataDir;    // browser profile, settings and data
  std::string sourceExe;     // the running executable (links resolved)
};

// The platform's steps. Every step but the folder creation and the copy ignores its failures.
class InstallSystem {
 public:
  virtual ~InstallSystem() = default;
  virtual InstallPaths paths() = 0;
  virtual bool exists(const std::string& path) = 0;
  virtual std::string createFolder(const std::string& dir) = 0;  // "" or the error text
  virtual std::string installedVersion() = 0;                    // "" when unknown
  virtual void closeRunning() = 0;  // other copies and the app window's browser processes
  virtual std::string copyFile(const std::string& from, const std::string& to) = 0;  // "" or error
  virtual void removeFile(const std::string& path) = 0;
  virtual void removeShortcuts() = 0;
  virtual void writeIcon(const std::string& path) = 0;
  virtual void makeShortcut(const std::string& folder, const std::string& target, const std::string& icon,
                            const std::string& args) = 0;
  virtual void writeUninstallEntry() = 0;
  virtual void removeUninstallEntry() = 0;
  virtual void removeFolders() = 0;  // the program folder and the app-data folder
  virtual void startInstalled() = 0;
  virtual int msgBox(const std::string& text, const std::string& title, unsigned style) = 0;
  virtual void sleep(std::chrono::milliseconds d) = 0;
};

// The platform's steps (install_windows.cpp or install_linux.cpp).
std::unique_ptr<InstallSystem> platformInstallSystem();

// The dialogue and the order of steps, shared by every platform.
void runInstall(InstallSystem& sys, bool automatic);
void runUninstall(InstallSystem& sys);

// Replaces `to` with a copy of `from` through the temporary file `to` + ".novo"; "" or the first
// error. The new file gets `mode` where the system has permission bits.
std::string replaceFile(const std::string& from, const std::string& to, int mode);

// The Windows icon file (seven PNG images, 16 to 256 pixels), embedded at build time.
std::string_view appIconIco();

// --- the Linux desktop's own facilities, as pure functions (install_linux.cpp uses them) ----

// The environment the desktop folders come from.
struct DesktopEnv {
  std::string home;           // HOME
  std::string xdgDataHome;    // XDG_DATA_HOME
  std::string xdgDesktopDir;  // XDG_DESKTOP_DIR
  std::string userDirs;       // contents of user-dirs.dirs in the XDG config folder, or ""
};

struct DesktopFolders {
  std::string applications;  // XDG_DATA_HOME/applications (~/.local/share/applications)
  std::string desktop;       // the desktop folder, or "" when the user turned it off
  std::vector<std::string> shortcutFolders;  // where shortcuts are looked for, each once
};

DesktopFolders desktopFolders(const DesktopEnv& env);

// The desktop folder named by a user-dirs.dirs text ("$HOME/..." or absolute), or "".
std::string desktopDirFromUserDirs(std::string_view userDirs, const std::string& home);

// One argument of an Exec line, quoted when it needs to be (before the value escaping).
std::string desktopExecArg(std::string_view arg);

struct DesktopEntry {
  std::string exe;      // the installed program
  std::string icon;     // its PNG icon
  std::string workDir;  // the folder holding it
  std::string version;  // recorded in the applications entry; "" for the desktop shortcut
};

// The text of a "Nuvra" .desktop file. With a version it also offers "Desinstalar", which runs
// the program with "--desinstalar".
std::string desktopEntryText(const DesktopEntry& e);

// A key of the main group of a .desktop text, with the value escapes undone; "" when absent.
std::string desktopEntryValue(std::string_view text, std::string_view key);

// The program an Exec value starts (its first argument, unquoted); "" when malformed.
std::string desktopExecProgram(std::string_view exec);

inline constexpr const char* kDesktopVersionKey = "X-Nuvra-Version";

}  // namespace nuvra
