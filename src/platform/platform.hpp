// The platform seam: folders, processes, the app window's browser, message boxes and network
// interfaces. posix.cpp and windows.cpp implement it; nothing here knows rooms or HTTP.
#pragma once
#include <string>
#include <vector>

namespace nuvra::platform {

// Folders.
std::string homeDir();        // the user's home folder, or ""
std::string userCacheDir();   // the per-user cache folder (XDG cache on Linux), or ""
std::string executablePath(); // the running executable, symbolic links resolved when possible
char pathSeparator();

// Message box flags, as the Windows values.
inline constexpr unsigned kMbOk = 0x0;
inline constexpr unsigned kMbYesNo = 0x4;
inline constexpr unsigned kMbIconError = 0x10;
inline constexpr unsigned kMbIconQuestion = 0x20;
inline constexpr unsigned kMbIconInfo = 0x40;
inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// Shows a message box and returns the button pressed (kIdOk, kIdYes or kIdNo). Where no dialog
// can be shown the text goes to standard error and a question counts as No.
int msgBox(const std::string& text, const std::string& title, unsigned flags);

// The IPv4 addresses by which other computers can reach this one: interfaces that are up and
// not loopback, in the system's order.
std::vector<std::string> localIPs();

// Starts a program without waiting for it; false when it could not be started.
bool startProcess(const std::string& exe, const std::vector<std::string>& args, bool hidden);

// The app window.
std::string findEngine();                     // full path of the browser to use, or ""
std::vector<std::string> appWindowArgs(int port, const std::string& profileDir);
void openWindow(int port);
std::string openBrowser(const std::string& url);  // the start error, or ""

}  // namespace nuvra::platform
