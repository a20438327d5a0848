// The install and uninstall dialogue with its order of steps (shared by every platform), the
// file replacement through a ".novo" copy, and the pure functions behind the Linux desktop
// entries and folders.
#include "features/install.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/folders.hpp"
#include "app/settings.hpp"
#include "platform/platform.hpp"

namespace nuvra {

namespace fs = std::filesystem;

namespace {

// File-system paths from UTF-8 text on every platform.
fs::path fsPath(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// Reads errno when called, so it must follow the failing call with nothing in between.
std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

constexpr unsigned kAskStyle = platform::kMbYesNo | platform::kMbIconQuestion;  // 36
constexpr unsigned kErrorStyle = platform::kMbOk | platform::kMbIconError;      // 16
constexpr unsigned kInfoStyle = platform::kMbOk | platform::kMbIconInfo;        // 64

}  // namespace

// Both entry points build the platform's system and run the shared sequence below on it.
void install(bool automatic) {
  auto sys = platformInstallSystem();
  runInstall(*sys, automatic);
}

void uninstall() {
  auto sys = platformInstallSystem();
  runUninstall(*sys);
}

void runInstall(InstallSystem& sys, bool automatic) {
  const InstallPaths p = sys.paths();
  // Either the current or the former program file counts as an update. This picks the question's
  // text and later suppresses the success message.
  const bool update = sys.exists(p.installedExe) || sys.exists(p.formerExe);
  // An automatic run asks nothing and shows only errors.
  if (!automatic) {
    std::string text, title;
    if (update) {
      std::string from = sys.installedVersion();
      // An empty installed version reads as "anterior" in the question.
      text = "Atualizar a Nuvra (antigo Darvo) da versão " + (from.empty() ? std::string("anterior") : from) +
             " para a " + kVersion +
             "?\n\nSe estiver aberta, eu fecho e abro de novo sozinho. Suas skins, tokens e configurações continuam.";
      title = "Atualizar Nuvra";
    } else {
      text = "Instalar a Nuvra neste computador?\n\nVai criar um atalho na Área de Trabalho e no menu Iniciar.\n"
             "Não precisa instalar mais nada.";
      title = std::string("Instalar Nuvra ") + kVersion;
    }
    // Any answer but Yes ends before anything on disk is touched.
    if (sys.msgBox(text, title, kAskStyle) != platform::kIdYes) return;
  }

  // The folder is made before the running copy is closed, so a failure here leaves that copy
  // running.
  if (std::string err = sys.createFolder(p.installDir); !err.empty()) {
    sys.msgBox("Não consegui criar a pasta do app: " + err, kAppName, kErrorStyle);
    return;
  }
  sys.closeRunning();

  // The installed program may still be in use for a moment after its process was ended.
  std::string err;
  // Up to kCopyAttempts copies, with a wait after every failure, the last included. On attempt
  // kCopyAttemptThatClosesAgain the running program is closed once more. Only the last error is
  // shown.
  for (int attempt = 1; attempt <= kCopyAttempts; ++attempt) {
    err = sys.copyFile(p.sourceExe, p.installedExe);
    if (err.empty()) break;
    if (attempt == kCopyAttemptThatClosesAgain) sys.closeRunning();
    sys.sleep(kCopyRetryWait);
  }
  if (!err.empty()) {
    sys.msgBox("Não consegui atualizar o arquivo da Nuvra.\nReinicie o computador e tente de novo.\n\n" + err, kAppName,
               kErrorStyle);
    return;
  }

  // The former program, the shortcuts and the former icon go only after the new program is in
  // place, so a failed copy leaves the old install as it was.
  sys.removeFile(p.formerExe);
  sys.removeShortcuts();
  sys.removeFile(p.formerIcon);
  sys.writeIcon(p.iconFile);
  sys.makeShortcut("Desktop", p.installedExe, p.iconFile, "");
  sys.makeShortcut("Programs", p.installedExe, p.iconFile, "");
  sys.writeUninstallEntry();
  if (!update && !automatic)
    sys.msgBox("Pronto! A Nuvra foi instalada. 🎉\n\nÉ só abrir pelo atalho na Área de Trabalho.\nNa primeira vez, se o "
               "Windows perguntar sobre o firewall, clique em Permitir (é o que deixa seus amigos entrarem na sua sala).",
               "Nuvra instalado", kInfoStyle);
  // Reached by every successful run, updates and automatic ones included.
  sys.startInstalled();
}

// Shortcuts and the uninstall entry are removed before the folders, and nothing is started
// afterwards.
void runUninstall(InstallSystem& sys) {
  if (sys.msgBox("Remover a Nuvra deste computador?", "Desinstalar Nuvra", kAskStyle) != platform::kIdYes) return;
  sys.removeShortcuts();
  sys.removeUninstallEntry();
  sys.removeFolders();
  sys.msgBox("A Nuvra foi removida.", kAppName, kInfoStyle);
}

// Copies into a sibling "to.novo" and then renames it over `to`, so `to` is touched only after the
// whole copy is written. Returns empty on success, or the failing step with its reason.
std::string replaceFile(const std::string& from, const std::string& to, int mode) {
  std::ifstream in(fsPath(from), std::ios::binary);
  if (!in) return errnoText("open " + from);
  const std::string tmp = to + ".novo";
  {
    // The inner scope closes the output file before the rename.
    std::ofstream out(fsPath(tmp), std::ios::binary | std::ios::trunc);
    if (!out) return errnoText("open " + tmp);
    out << in.rdbuf();
    out.flush();
    // Checks the output after the flush and the input for a read error. On failure the partial
    // ".novo" file stays on disk.
    if (!out || in.bad()) return errnoText("write " + tmp);
  }
  std::error_code ec;
#ifdef _WIN32
  (void)mode;
  // Windows cannot rename over a file that is in use: deleting it first is what reports that.
  fs::remove(fsPath(to), ec);
  if (ec) return "remove " + to + ": " + ec.message();
#else
  // A rename replaces the old program atomically, even while it runs.
  fs::permissions(fsPath(tmp), static_cast<fs::perms>(mode), ec);
  if (ec) return "chmod " + tmp + ": " + ec.message();
#endif
  // On Windows `mode` is ignored and the rename lands on a name already removed.
  fs::rename(fsPath(tmp), fsPath(to), ec);
  if (ec) return "rename " + tmp + ": " + ec.message();
  return {};
}

// --- Linux desktop entries -----------------------------------------------------------------

namespace {

// Only a leading slash counts, so an empty or relative path is never absolute.
bool absolute(const std::string& p) { return !p.empty() && p[0] == '/'; }

// Escapes a .desktop string value.
std::string escapeValue(std::string_view v) {
  std::string out;
  // Only backslash, newline, tab and carriage return are escaped. Spaces and every other byte pass
  // through.
  for (char c : v) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescapeValue(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    char n = v[++i];
    out += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
  }
  return out;
}

// Trims spaces, tabs and carriage returns. All-blank text gives an empty string.
std::string trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t\r");
  return std::string(s.substr(a, b - a + 1));
}

}  // namespace

// The last valid XDG_DESKTOP_DIR line wins because found is overwritten. No valid line gives an
// empty string.
std::string desktopDirFromUserDirs(std::string_view text, const std::string& home) {
  std::string found;
  size_t pos = 0;
  // Using <= lets a last line without a newline be read.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    constexpr std::string_view key = "XDG_DESKTOP_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    // Only a double-quoted value counts, and the quotes are stripped.
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') continue;
    v = v.substr(1, v.size() - 2);
    std::string raw;
    for (size_t i = 0; i < v.size(); ++i) {
      // A backslash makes the next character literal and is itself dropped.
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      raw += v[i];
    }
    // $HOME must stand alone or be followed by a slash: "$HOME/Mesa" with home "/home/u" gives
    // "/home/u/Mesa". "$HOMEX" is not expanded, and since it is not absolute it is skipped.
    if (raw.rfind("$HOME", 0) == 0 && (raw.size() == 5 || raw[5] == '/')) {
      // With no home, a $HOME value is skipped and any earlier find is kept.
      if (home.empty()) continue;
      found = home + raw.substr(5);
    } else if (absolute(raw)) {
      found = raw;
    }
  }
  return found;
}

DesktopFolders desktopFolders(const DesktopEnv& env) {
  DesktopFolders f;
  // A relative or empty HOME counts as no home at all.
  const std::string home = absolute(env.home) ? cleanFsPath(env.home) : std::string();
  // An absolute XDG_DATA_HOME wins, otherwise home/.local/share is used. With neither, no
  // applications folder is set.
  std::string dataHome = absolute(env.xdgDataHome) ? env.xdgDataHome : home.empty() ? "" : home + "/.local/share";
  if (!dataHome.empty()) f.applications = cleanFsPath(dataHome + "/applications");
  // An absolute XDG_DESKTOP_DIR comes first, then the user-dirs text, then home/Desktop.
  std::string desk = absolute(env.xdgDesktopDir) ? env.xdgDesktopDir : desktopDirFromUserDirs(env.userDirs, home);
  if (desk.empty() && !home.empty()) desk = home + "/Desktop";
  if (!desk.empty()) desk = cleanFsPath(desk);
  // A desktop folder set to the home folder means the user has no desktop.
  if (desk != home) f.desktop = desk;
  // Each folder is listed once, in this order. home/Desktop is listed even when the desktop was
  // set elsewhere or equals home.
  for (const std::string& d : {f.applications, f.desktop, home.empty() ? std::string() : home + "/Desktop"}) {
    if (d.empty()) continue;
    bool seen = false;
    for (auto& s : f.shortcutFolders) seen = seen || s == d;
    if (!seen) f.shortcutFolders.push_back(d);
  }
  return f;
}

// Quotes an empty argument or one with a reserved character, and inside the quotes backslashes ",
// `, $ and \. Every % is doubled: a b% gives "a b%%" in quotes.
std::string desktopExecArg(std::string_view arg) {
  static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string out;
  bool quote = arg.empty() || arg.find_first_of(reserved) != std::string_view::npos;
  if (quote) out += '"';
  for (char c : arg) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

std::string desktopEntryText(const DesktopEntry& e) {
  std::string exec = desktopExecArg(e.exe);
  std::string t = "[Desktop Entry]\nType=Application\nName=Nuvra\n";
  t += std::string("Comment=") + kShortcutDescription + "\n";
  // The Exec text is escaped again as a value, so each backslash added by the quoting is doubled
  // in the file.
  t += "Exec=" + escapeValue(exec) + "\n";
  t += "Icon=" + escapeValue(e.icon) + "\n";
  t += "Path=" + escapeValue(e.workDir) + "\n";
  t += "Terminal=false\nCategories=Network;Chat;Game;\nStartupNotify=false\n";
  // The version key and the uninstall action are written only when a version is given. The action
  // runs the same program with --desinstalar.
  if (!e.version.empty()) {
    t += std::string(kDesktopVersionKey) + "=" + escapeValue(e.version) + "\n";
    t += "Actions=desinstalar;\n\n[Desktop Action desinstalar]\nName=Desinstalar\n";
    t += "Exec=" + escapeValue(exec + " --desinstalar") + "\n";
  }
  return t;
}

// Only the [Desktop Entry] group is searched, and the first match wins. A missing key gives an
// empty string.
std::string desktopEntryValue(std::string_view text, std::string_view key) {
  bool mainGroup = false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == '[') {
      mainGroup = line == "[Desktop Entry]";
      continue;
    }
    // A longer key sharing the prefix, such as "ExecX=", is rejected by the '=' check after
    // trimming. "Exec =" is accepted.
    if (!mainGroup || line.substr(0, key.size()) != key) continue;
    std::string rest = trim(line.substr(key.size()));
    if (rest.empty() || rest[0] != '=') continue;
    return unescapeValue(trim(std::string_view(rest).substr(1)));
  }
  return {};
}

// Takes the first word of an Exec value. For a quoted word, backslash escapes are undone, and an
// unclosed quote gives an empty string. Otherwise the word ends at the first space or tab.
std::string desktopExecProgram(std::string_view exec) {
  size_t i = exec.find_first_not_of(" \t");
  if (i == std::string_view::npos) return {};
  std::string out;
  if (exec[i] == '"') {
    bool closed = false;
    for (++i; i < exec.size(); ++i) {
      char c = exec[i];
      if (c == '\\' && i + 1 < exec.size()) {
        out += exec[++i];
      } else if (c == '"') {
        closed = true;
        break;
      } else {
        out += c;
      }
    }
    if (!closed) return {};
  } else {
    size_t end = exec.find_first_of(" \t", i);
    out = std::string(exec.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
  }
  std::string unpct;
  // Undoes the doubling of desktopExecArg: each "%%" becomes "%".
  for (size_t k = 0; k < out.size(); ++k) {
    unpct += out[k];
    if (out[k] == '%' && k + 1 < out.size() && out[k + 1] == '%') ++k;
  }
  return unpct;
}

}  // namespace nuvra
