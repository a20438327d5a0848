// The chromeless app window: the browser's arguments and the profile folder are the same on
// every platform; only finding the browser and starting it differ.
#include <filesystem>

#include "app/folders.hpp"
#include "platform/platform.hpp"

namespace nuvra::platform {

std::vector<std::string> appWindowArgs(int port, const std::string& profileDir) {
  return {
      "--app=http://localhost:" + std::to_string(port) + "/",
      "--user-data-dir=" + profileDir,
      "--no-first-run",
      "--no-default-browser-check",
      "--autoplay-policy=no-user-gesture-required",
      "--window-size=1366,820",
      "--disable-features=Translate,msEdgeSidebarV2,msHubApps",
      "--disable-background-timer-throttling",
      "--disable-renderer-backgrounding",
      "--disable-backgrounding-occluded-windows",
  };
}

void openWindow(int port) {
  std::string engine = findEngine();
  if (engine.empty()) {
    openBrowser("http://localhost:" + std::to_string(port) + "/");
    return;
  }
  std::string profile = joinPath(appDataDir(), "perfil");
  std::error_code ec;
  std::filesystem::create_directories(profile, ec);
  std::filesystem::permissions(profile, std::filesystem::perms(0755), ec);
  startProcess(engine, appWindowArgs(port, profile), false);
}

}  // namespace nuvra::platform
