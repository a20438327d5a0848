// The Windows install steps' command lines and PowerShell scripts: every path must come back
// unchanged through the Windows command-line parsing and PowerShell's single-quoted strings.
#include <gtest/gtest.h>

#include "platform/win_commands.hpp"

using namespace nuvra::wincmd;

namespace {

// Splits a command line the way the C runtime (CommandLineToArgvW) does.
std::vector<std::string> parseCommandLine(std::string_view line) {
  // Each outer pass skips blanks and reads one argument; blanks inside quotes stay part of the
  // argument.
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    std::string arg;
    bool quoted = false;
    // Characters are taken until a blank outside quotes ends the argument.
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      // Backslashes are counted first, because their meaning depends on whether a quote follows
      // them.
      size_t slashes = 0;
      while (i < line.size() && line[i] == '\\') ++slashes, ++i;
      if (i < line.size() && line[i] == '"') {
        // Before a quote, each pair of backslashes gives one; an odd one left over turns the quote
        // into a literal character.
        arg.append(slashes / 2, '\\');
        if (slashes % 2) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          // Inside quotes, two quotes in a row give one literal quote and quoting stays on.
          arg += '"';
          ++i;
        } else {
          // Otherwise the quote only switches quoting and is not kept.
          quoted = !quoted;
        }
        ++i;
      } else {
        // Backslashes not followed by a quote are kept as written.
        arg.append(slashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    // An argument made only of quotes is still pushed, so a pair of quotes parses as an empty
    // argument.
    out.push_back(arg);
  }
  return out;
}

// The single-quoted string literals of a PowerShell script, in order, as PowerShell reads them
// (any of the ASCII and typographic single quotes opens, closes, or doubled stands for itself).
std::vector<std::string> psLiterals(std::string_view s) {
  // Returns the byte length of a quote starting at i: 1 for the ASCII one, 3 for each of the
  // multi-byte forms, 0 for none.
  auto quoteAt = [&](size_t i) -> size_t {
    if (i < s.size() && s[i] == '\'') return 1;
    for (std::string_view q : {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"})
      if (s.substr(i, 3) == q) return 3;
    return 0;
  };
  std::vector<std::string> out;
  // Text outside literals is skipped one byte at a time.
  for (size_t i = 0; i < s.size();) {
    size_t q = quoteAt(i);
    if (!q) {
      ++i;
      continue;
    }
    i += q;
    std::string lit;
    while (i < s.size()) {
      size_t c = quoteAt(i);
      if (!c) {
        lit += s[i++];
        continue;
      }
      // Two quotes in a row, of any forms, are an escaped quote: the first one is kept in the
      // literal as written and both are skipped.
      size_t next = quoteAt(i + c);
      // A quote with no quote right after it closes the literal.
      if (!next) {
        i += c;
        break;
      }
      lit.append(s.substr(i, c));
      i += c + next;
    }
    out.push_back(lit);
  }
  return out;
}

// A folder with spaces, an ASCII apostrophe and a multi-byte quote that psQuote also doubles, to
// stress both quoting schemes at once.
const std::string kAwkwardDir = "C:\\Users\\D\xE2\x80\x99\xC3\x81vila O'Neil\\AppData\\Local\\Programs\\Darvo";

}  // namespace

TEST(WinCommands, ArgumentsSurviveTheCommandLine) {
  struct Case {
    const char *arg, *quoted;
  } cases[] = {
      {"reg", "reg"},
      {"", "\"\""},
      {"C:\\Users\\Ana Maria\\Nuvra.exe", "\"C:\\Users\\Ana Maria\\Nuvra.exe\""},
      {"C:\\Ana Maria\\", "\"C:\\Ana Maria\\\\\""},
      {"\"C:\\A B\\Nuvra.exe\" --desinstalar", "\"\\\"C:\\A B\\Nuvra.exe\\\" --desinstalar\""},
      {"PID ne 4242", "\"PID ne 4242\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"\\\\servidor\\pasta", "\\\\servidor\\pasta"},
  };
  // quoteArg leaves arguments without blanks or quotes alone and wraps the rest; backslashes that
  // end up before a quote, including the closing one, are doubled, and inner quotes are escaped,
  // while leading backslashes stay as written.
  for (auto& c : cases) EXPECT_EQ(quoteArg(c.arg), c.quoted) << c.arg;
  // Round trip over empty, blank, tab, trailing-backslash and quote cases: commandLine followed by
  // the runtime's parsing must give back the same list.
  std::vector<std::string> argv = {"prog", "", "a b", "tab\there", "x\\", "x \\", "\\\"", "\"\"", "a\\\\b c\\\\",
                                   kAwkwardDir, "end\\\\"};
  EXPECT_EQ(parseCommandLine(commandLine(argv)), argv);
}

TEST(WinCommands, RegistryCommands) {
  const std::string exe = kAwkwardDir + "\\Nuvra.exe", icon = kAwkwardDir + "\\nuvra.ico";
  // The uninstall values in order; the uninstall string is the quoted program path followed by the
  // uninstall flag, and the last two are DWORD flags set to 1.
  auto values = uninstallValues(kAwkwardDir, exe, icon, "1.0.4");
  std::vector<std::string> flat;
  for (auto& v : values) flat.push_back(v.name + "=" + v.type + ":" + v.data);
  EXPECT_EQ(flat, (std::vector<std::string>{
                      "DisplayName=REG_SZ:Nuvra — a nuvra da galera", "DisplayVersion=REG_SZ:1.0.4",
                      "Publisher=REG_SZ:Ostrel", "DisplayIcon=REG_SZ:" + icon, "InstallLocation=REG_SZ:" + kAwkwardDir,
                      "UninstallString=REG_SZ:\"" + exe + "\" --desinstalar", "NoModify=REG_DWORD:1",
                      "NoRepair=REG_DWORD:1"}));
  // Only the data argument, with its spaces and quotes, gets wrapped, and its quotes are escaped;
  // the key, switches and type stay bare.
  EXPECT_EQ(commandLine(regAddArgv({"UninstallString", "REG_SZ", "\"C:\\Users\\Ana Maria\\Nuvra.exe\" --desinstalar"})),
            "reg add HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Darvo /v UninstallString /t REG_SZ "
            "/d \"\\\"C:\\Users\\Ana Maria\\Nuvra.exe\\\" --desinstalar\" /f");
  // Every value, the awkward folder included, must survive the command line unchanged.
  for (auto& v : values) {
    auto argv = regAddArgv(v);
    EXPECT_EQ(parseCommandLine(commandLine(argv)), argv);
  }
  EXPECT_EQ(commandLine(regQueryVersionArgv()),
            "reg query HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Darvo /v DisplayVersion");
  EXPECT_EQ(commandLine(regDeleteArgv()), "reg delete HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Darvo /f");
  // versionFromRegQuery picks the value from the DisplayVersion line of reg's output, which uses
  // CRLF line ends and runs of spaces.
  EXPECT_EQ(versionFromRegQuery("\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Darvo\r\n"
                                "    DisplayVersion    REG_SZ    1.0.3\r\n\r\n"),
            "1.0.3");
  // Output without a value line gives an empty version.
  EXPECT_EQ(versionFromRegQuery(" \r\n"), "");
}

TEST(WinCommands, ClosingCopiesAndRemovingFolders) {
  // The filter containing spaces is the only argument that gets quoted.
  EXPECT_EQ(commandLine(taskkillArgv("Nuvra.exe", 4242)), "taskkill /F /IM Nuvra.exe /FI \"PID ne 4242\"");
  // cmd reads quotes itself, so the line goes to it as it stands.
  EXPECT_EQ(removeFoldersCommandLine("C:\\Users\\Ana Maria\\AppData\\Local\\Programs\\Darvo",
                                     "C:\\Users\\Ana Maria\\AppData\\Local\\Darvo"),
            "cmd /c ping 127.0.0.1 -n 3 > nul & rmdir /s /q \"C:\\Users\\Ana Maria\\AppData\\Local\\Programs\\Darvo\" "
            "& rmdir /s /q \"C:\\Users\\Ana Maria\\AppData\\Local\\Darvo\"");
  // Spaces and double quotes are percent-encoded, while the query's ampersand, question mark and
  // equals sign are left alone.
  EXPECT_EQ(browserAddress("https://pix.example/pagar?n=Ana Maria&x=\"1\""),
            "https://pix.example/pagar?n=Ana%20Maria&x=%221%22");
  // After encoding no space is left, so quoteArg has nothing to wrap.
  EXPECT_EQ(quoteArg(browserAddress("https://a.example/x y")), "https://a.example/x%20y");
  // Each non-empty base folder contributes two browser paths, in order; the empty second base adds
  // nothing, and the third base's trailing backslash is not doubled.
  EXPECT_EQ(engineCandidates("C:\\PF86", "", "C:\\U\\L\\"),
            (std::vector<std::string>{"C:\\PF86\\Microsoft\\Edge\\Application\\msedge.exe",
                                      "C:\\PF86\\Google\\Chrome\\Application\\chrome.exe",
                                      "C:\\U\\L\\Microsoft\\Edge\\Application\\msedge.exe",
                                      "C:\\U\\L\\Google\\Chrome\\Application\\chrome.exe"}));
}

TEST(WinCommands, PowerShellScriptsKeepEveryPathWhole) {
  // Every single quote is doubled, the multi-byte one too, while $ and the backtick stay as they
  // are because single-quoted strings don't expand them.
  EXPECT_EQ(psQuote("O'Neil"), "'O''Neil'");
  EXPECT_EQ(psQuote("D\xE2\x80\x99\xC3\x81vila"), "'D\xE2\x80\x99\xE2\x80\x99\xC3\x81vila'");
  EXPECT_EQ(psQuote("$env:x `n"), "'$env:x `n'");

  const std::string exe = kAwkwardDir + "\\Nuvra.exe", icon = kAwkwardDir + "\\nuvra.ico";
  // A profile path with a different multi-byte quote right next to an ASCII one.
  const std::string profile = "C:\\Users\\D\xE2\x80\x98X'\\AppData\\Local\\Darvo\\perfil";
  // Expected literals per script, in order: the shortcut scripts pass the folder kind, link name,
  // target, icon with index 0, working folder, arguments and description, and the removal script
  // ends with the link pattern, an empty string and the two program names.
  struct Case {
    std::string script;
    std::vector<std::string> literals;
  } cases[] = {
      {makeShortcutScript("Desktop", exe, icon, kAwkwardDir, ""),
       {"Desktop", "Nuvra.lnk", exe, icon + ",0", kAwkwardDir, "", "Nuvra — a nuvra da galera"}},
      {makeShortcutScript("Programs", exe, icon, kAwkwardDir, "--x 'y'"),
       {"Programs", "Nuvra.lnk", exe, icon + ",0", kAwkwardDir, "--x 'y'", "Nuvra — a nuvra da galera"}},
      {closeBrowsersScript(profile), {profile, "msedge.exe", "chrome.exe"}},
      {removeShortcutsScript(kAwkwardDir),
       {kAwkwardDir + "\\", "Desktop", "Programs", "CommonDesktopDirectory", "Desktop", "OneDrive", "Desktop", "OneDrive",
        "\xC3\x81rea de Trabalho", "*.lnk", "", "Nuvra", "Darvo"}},
  };
  for (auto& c : cases) {
    EXPECT_EQ(psLiterals(c.script), c.literals) << c.script;
    EXPECT_EQ(c.script.find('"'), std::string::npos) << "no double quotes, so the command line stays plain";
    auto argv = powershellArgv(c.script);
    // The first five arguments are fixed, and the script comes after them.
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 5),
              (std::vector<std::string>{"powershell", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"}));
    EXPECT_EQ(parseCommandLine(commandLine(argv)), argv);
  }
  // Running browsers are stopped by their process id.
  EXPECT_NE(closeBrowsersScript(profile).find("Stop-Process -Id $_.ProcessId -Force"), std::string::npos);
  EXPECT_NE(makeShortcutScript("Desktop", exe, icon, kAwkwardDir, "").find("[Environment]::GetFolderPath('Desktop')"),
            std::string::npos);
}
