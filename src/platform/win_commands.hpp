// The command lines and PowerShell scripts the Windows install steps run, as pure functions so
// their quoting can be checked on any platform.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace nuvra::wincmd {

inline constexpr const char* kUninstallKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Darvo";

// One argument for a Windows command line, quoted so that the usual C runtime parsing
// (CommandLineToArgvW) gives it back unchanged.
std::string quoteArg(std::string_view arg);

// A whole command line: each argument quoted, joined by spaces.
std::string commandLine(const std::vector<std::string>& argv);

// A PowerShell single-quoted string literal: every single-quote character (PowerShell also takes
// the typographic ones as quotes) is doubled.
std::string psQuote(std::string_view text);

// powershell -NoProfile -ExecutionPolicy Bypass -Command <script>
std::vector<std::string> powershellArgv(const std::string& script);

// reg query <key> /v DisplayVersion, and the version read from its output (its last
// white-space-separated field).
std::vector<std::string> regQueryVersionArgv();
std::string versionFromRegQuery(std::string_view output);

struct RegValue {
  std::string name, type, data;
};

// The uninstall entry's eight values, in the order they are written.
std::vector<RegValue> uninstallValues(const std::string& installDir, const std::string& installedExe,
                                      const std::string& iconFile, const std::string& version);
std::vector<std::string> regAddArgv(const RegValue& v);
std::vector<std::string> regDeleteArgv();

// taskkill /F /IM <image> /FI "PID ne <pid>": every other process of that name, by force.
std::vector<std::string> taskkillArgv(const std::string& image, unsigned long selfPid);

// Stops, by id, the msedge.exe and chrome.exe processes whose command line holds the profile.
std::string closeBrowsersScript(const std::string& profileDir);

// Creates "Nuvra.lnk" in the special folder ("Desktop" or "Programs").
std::string makeShortcutScript(const std::string& folder, const std::string& target, const std::string& icon,
                               const std::string& workDir, const std::string& args);

// Deletes, in the usual shortcut folders, every .lnk named Nuvra or Darvo or whose target lies
// in the install folder.
std::string removeShortcutsScript(const std::string& installDir);

// The command line for cmd that removes both folders about two seconds later, once this
// process has ended: "cmd /c ping ... & rmdir /s /q "A" & rmdir /s /q "B"" (cmd reads its
// own quotes, so the folders are only wrapped in double quotes).
std::string removeFoldersCommandLine(const std::string& installDir, const std::string& appDataDir);

// The address handed to the default browser: spaces and double quotes percent-encoded, so it
// stays one argument whatever program reads the command line.
std::string browserAddress(std::string_view url);

// The browsers the app window may use, in the order they are tried.
std::vector<std::string> engineCandidates(const std::string& programFilesX86, const std::string& programFiles,
                                          const std::string& localAppData);

}  // namespace nuvra::wincmd

#ifdef _WIN32
// Process and text helpers of the Windows platform layer (windows.cpp).
namespace nuvra::platform::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// The full path of a program in the system folder ("reg" -> C:\Windows\System32\reg.exe), so
// that no same-named program in the current or the executable's folder is run instead.
std::string systemProgram(const std::string& name);

// Runs `exe` with the whole command line `cmdLine`, with a hidden window and no console of its
// own. When `wait`, waits for it and returns its exit code (its standard output in `out` when
// given); otherwise returns 0 once started. -1 when it could not be started.
int runHidden(const std::string& exe, const std::string& cmdLine, bool wait, std::string* out = nullptr);

}  // namespace nuvra::platform::win
#endif
