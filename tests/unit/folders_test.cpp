// The per-user folders and the data folder, from the environment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/folders.hpp"

using namespace nuvra;

namespace {
struct Env {
  const char *darvo, *local, *home, *xdg;
};

void apply(const Env& e) {
  auto set = [](const char* k, const char* v) { v ? setenv(k, v, 1) : unsetenv(k); };
  set("DARVO_DATA", e.darvo);
  set("LOCALAPPDATA", e.local);
  set("HOME", e.home);
  set("XDG_CACHE_HOME", e.xdg);
}
}  // namespace

TEST(Folders, FromTheEnvironment) {
  struct Case {
    Env env;
    const char *data, *app, *install;
  } cases[] = {
      {{nullptr, "/l", "/h", nullptr}, "/l/Darvo", "/l/Darvo", "/l/Programs/Darvo"},
      {{"/dados", "/l", "/h", nullptr}, "/dados", "/l/Darvo", "/l/Programs/Darvo"},
      {{"", "", "/h", nullptr}, "/h/.darvo-dados", "/h/.cache/Darvo", "/h/.cache/Programs/Darvo"},
      {{nullptr, nullptr, "/h", "/x/cache"}, "/h/.darvo-dados", "/x/cache/Darvo", "/x/cache/Programs/Darvo"},
      {{nullptr, nullptr, "/h", "relative"}, "/h/.darvo-dados", "/h/.cache/Darvo", "/h/.cache/Programs/Darvo"},
  };
  for (auto& c : cases) {
    apply(c.env);
    EXPECT_EQ(dataDir(), c.data);
    EXPECT_EQ(appDataDir(), c.app);
    EXPECT_EQ(installDir(), c.install);
  }
}

TEST(Folders, CleanPaths) {
  EXPECT_EQ(cleanFsPath("/a//b/./c/../"), "/a/b");
  EXPECT_EQ(cleanFsPath("/"), "/");
  EXPECT_EQ(cleanFsPath(""), ".");
}

TEST(Folders, NeedsInstallWhenRunFromElsewhere) {
  // The installed case (the executable inside LOCALAPPDATA/Programs/Darvo) is covered end to end
  // by the window-mode test, which runs an installed copy.
  apply({nullptr, "/definitely/not/here", "/h", nullptr});
  EXPECT_TRUE(needsInstall());
}
