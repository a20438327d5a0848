// The Linux desktop mapping: which folders hold the shortcuts, the .desktop entries' quoting and
// reading back, the program replacement through ".novo", and the embedded Windows icon file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "features/install.hpp"
#include "util/atomic_file.hpp"

using namespace nuvra;
namespace fs = std::filesystem;

// desktopFolders works from a snapshot of the environment (home, data folder, desktop override,
// user-dirs text), so the test never reads the real environment.
TEST(InstallLinux, DesktopFoldersFromTheEnvironment) {
  // User-dirs text with a comment line, an unrelated key and a home-relative desktop folder; only
  // the desktop key may be used.
  const std::string dirs =
      "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/\xC3\x81rea de Trabalho\"\n";
  // Per environment: a data folder counts only when absolute, so the relative one falls back to
  // the home default; a desktop override loses its trailing slash and wins over user-dirs; the
  // home Desktop folder closes every list with a home, listed once, even when the desktop is
  // turned off; an empty home yields nothing.
  struct Case {
    DesktopEnv env;
    std::string applications, desktop;
    std::vector<std::string> folders;
  } cases[] = {
      {{"/home/ana", "", "", ""},
       "/home/ana/.local/share/applications",
       "/home/ana/Desktop",
       {"/home/ana/.local/share/applications", "/home/ana/Desktop"}},
      {{"/home/ana", "/dados/xdg", "", dirs},
       "/dados/xdg/applications",
       "/home/ana/\xC3\x81rea de Trabalho",
       {"/dados/xdg/applications", "/home/ana/\xC3\x81rea de Trabalho", "/home/ana/Desktop"}},
      {{"/home/ana", "relativo", "/mesa/", dirs},
       "/home/ana/.local/share/applications",
       "/mesa",
       {"/home/ana/.local/share/applications", "/mesa", "/home/ana/Desktop"}},
      // A desktop folder set to the home folder means the user turned the desktop off.
      {{"/home/ana", "", "", "XDG_DESKTOP_DIR=\"$HOME/\"\n"},
       "/home/ana/.local/share/applications",
       "",
       {"/home/ana/.local/share/applications", "/home/ana/Desktop"}},
      {{"", "", "", ""}, "", "", {}},
  };
  for (auto& c : cases) {
    DesktopFolders f = desktopFolders(c.env);
    EXPECT_EQ(f.applications, c.applications) << c.env.home << " " << c.env.xdgDataHome;
    EXPECT_EQ(f.desktop, c.desktop) << c.env.xdgDesktopDir << " " << c.env.userDirs;
    EXPECT_EQ(f.shortcutFolders, c.folders);
  }
  // Inside the quoted value a backslash escapes a quote, so the result keeps the space and both
  // inner quotes.
  EXPECT_EQ(desktopDirFromUserDirs("XDG_DESKTOP_DIR=\"/mesa \\\"a\\\"\"\n", "/h"), "/mesa \"a\"");
  EXPECT_EQ(desktopDirFromUserDirs("XDG_DESKTOP_DIR=\"a/b\"\n", "/h"), "");  // neither $HOME/ nor absolute
  // $HOME counts only when a slash follows it, so the value with a letter after it is rejected.
  EXPECT_EQ(desktopDirFromUserDirs("XDG_DESKTOP_DIR=\"$HOMEx\"\n", "/h"), "");
}

// Plain paths pass unchanged; a space or quote wraps the path in double quotes, and inside them a
// backslash goes before a double quote, dollar, backtick and backslash, while a percent sign is
// doubled even without quoting.
TEST(InstallLinux, ExecArgumentsQuotedOnlyWhenNeeded) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"/home/ana/.cache/Programs/Darvo/nuvra", "/home/ana/.cache/Programs/Darvo/nuvra"},
      {"/home/Ana Maria/nuvra", "\"/home/Ana Maria/nuvra\""},
      {"/h/a\"b/$x`y\\z", "\"/h/a\\\"b/\\$x\\`y\\\\z\""},
      {"/h/100%/nuvra", "/h/100%%/nuvra"},
      {"/h/d'Ávila/nuvra", "\"/h/d'Ávila/nuvra\""},
  };
  for (auto& c : cases) EXPECT_EQ(desktopExecArg(c.in), c.out) << c.in;
}

TEST(InstallLinux, EntriesReadBackTheProgramTheyStart) {
  // Folders built to break careless quoting: spaces, both kinds of quote, a variable, a backtick,
  // a percent, a backslash, a tab and a newline.
  for (std::string dir : {"/home/ana/.cache/Programs/Darvo", "/home/Ana Maria/Programs/Darvo",
                          "/h/o'brien \"x\" $HOME `id` 100%\\Darvo", "/h/tab\there/Darvo", "/h/line\nbreak/Darvo"}) {
    // Fields are program, icon, working folder and version, as the reads below show.
    DesktopEntry e{dir + "/nuvra", dir + "/nuvra.png", dir, "1.0.4"};
    std::string text = desktopEntryText(e);
    // Exactly 16 newlines for every folder proves that no value, not even one holding a newline,
    // spills onto an extra line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 16) << "one line per key:\n" << text;
    // The round trip: the Exec value parsed back by desktopExecProgram must give the exact program
    // path.
    EXPECT_EQ(desktopExecProgram(desktopEntryValue(text, "Exec")), e.exe) << text;
    EXPECT_EQ(desktopEntryValue(text, "Icon"), e.icon);
    EXPECT_EQ(desktopEntryValue(text, "Path"), e.workDir);
    EXPECT_EQ(desktopEntryValue(text, kDesktopVersionKey), "1.0.4");
    EXPECT_EQ(desktopEntryValue(text, "Name"), "Nuvra");
    EXPECT_EQ(desktopEntryValue(text, "Comment"), "Nuvra — a nuvra da galera");
    // The uninstall action lives in its own group: the main group's Exec is the plain program.
    EXPECT_NE(text.find("[Desktop Action desinstalar]\nName=Desinstalar\nExec="), std::string::npos);
    EXPECT_NE(text.find(" --desinstalar\n"), std::string::npos);
  }
  // An empty version writes no version key and no Actions line, so such an entry has no uninstall
  // action.
  DesktopEntry shortcut{"/h/Darvo/nuvra", "/h/Darvo/nuvra.png", "/h/Darvo", ""};
  std::string text = desktopEntryText(shortcut);
  EXPECT_EQ(desktopEntryValue(text, kDesktopVersionKey), "");
  EXPECT_EQ(text.find("Actions="), std::string::npos);
  // An unterminated quote yields no program, not a partial one.
  EXPECT_EQ(desktopExecProgram("\"unterminated"), "");
  // Leading spaces are skipped, and the field code after the program is dropped.
  EXPECT_EQ(desktopExecProgram("  /usr/bin/x %U"), "/usr/bin/x");
}

TEST(InstallLinux, ReplaceFileGoesThroughNovoAndKeepsTheRunBit) {
  // The folder name includes the process id, so test runs in parallel don't share files.
  fs::path dir = fs::temp_directory_path() / ("nuvra-replace-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string src = (dir / "fonte").string(), dst = (dir / "nuvra").string();
  // An 8-byte payload whose exact bytes are compared after the replace; the length is given
  // explicitly.
  ASSERT_TRUE(writeFileAtomic(src, std::string("\x7f" "ELF novo", 8)));
  ASSERT_TRUE(writeFileAtomic(dst, "velho"));

  // An empty result means success; the mode argument sets the permission bits of the new file.
  EXPECT_EQ(replaceFile(src, dst, 0755), "");
  std::string got;
  ASSERT_TRUE(readFile(dst, got));
  EXPECT_EQ(got, std::string("\x7f" "ELF novo", 8));
  struct stat st {};
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The temporary .novo copy must be gone once the replace succeeds.
  EXPECT_FALSE(fs::exists(dst + ".novo"));

  // A missing source gives an error that names the source, and dst keeps its previous content.
  std::string err = replaceFile((dir / "nao-existe").string(), dst, 0755);
  EXPECT_NE(err.find("nao-existe"), std::string::npos) << err;
  ASSERT_TRUE(readFile(dst, got));
  EXPECT_EQ(got, std::string("\x7f" "ELF novo", 8)) << "a failed copy leaves the installed program alone";
  fs::remove_all(dir);
}

// Reads the icon container by hand: a header of three little-endian 16-bit fields, then one
// 16-byte directory entry per image.
TEST(InstallIcon, WindowsIconFileHoldsSevenPngImages) {
  std::string_view ico = appIconIco();
  // u16 joins two bytes low byte first; the unsigned char casts keep bytes above 127 from
  // sign-extending.
  auto u16 = [&](size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(ico[at]) | static_cast<unsigned char>(ico[at + 1]) << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  // Six header bytes plus seven 16-byte entries must fit before any field is read.
  ASSERT_GT(ico.size(), 6u + 7 * 16);
  // Reserved field zero, type 1 for an icon file, and a count of seven images.
  EXPECT_EQ(u16(0), 0u);
  EXPECT_EQ(u16(2), 1u);
  ASSERT_EQ(u16(4), 7u);
  const unsigned sizes[] = {16, 24, 32, 48, 64, 128, 256};
  for (int i = 0; i < 7; ++i) {
    size_t e = 6 + 16 * i;
    // A width byte of 0 means 256, since one byte cannot hold 256.
    unsigned side = static_cast<unsigned char>(ico[e]) ? static_cast<unsigned char>(ico[e]) : 256;
    EXPECT_EQ(side, sizes[i]);
    EXPECT_EQ(u16(e + 6), 32u) << "32 bits per pixel";
    // Entry bytes 8 and 12 hold the image's length and its offset in the file; the ASSERT below
    // keeps the substr inside the data.
    size_t len = u32(e + 8), at = u32(e + 12);
    ASSERT_LE(at + len, ico.size());
    std::string_view png = ico.substr(at, len);
    // Each image must start with the 8-byte PNG signature.
    ASSERT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    auto be32 = [&](size_t k) {
      return static_cast<unsigned>(static_cast<unsigned char>(png[k])) << 24 | static_cast<unsigned char>(png[k + 1]) << 16 |
             static_cast<unsigned char>(png[k + 2]) << 8 | static_cast<unsigned char>(png[k + 3]);
    };
    // Bytes 16 and 20 are the width and height in the PNG header chunk, big-endian, and byte 25 is
    // its colour type.
    EXPECT_EQ(be32(16), sizes[i]);
    EXPECT_EQ(be32(20), sizes[i]);
    EXPECT_EQ(png[25], 6) << "RGBA";
  }
}
