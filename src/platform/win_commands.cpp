// The Windows install steps' command lines and PowerShell scripts. Pure text, built and checked
// on every platform; install_windows.cpp runs them.
#include "platform/win_commands.hpp"

#include "features/install.hpp"

namespace nuvra::wincmd {

std::string quoteArg(std::string_view arg) {
  // An argument with none of space, tab, newline, vertical tab or quote passes unchanged; an empty
  // one becomes "" so it still counts as an argument.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  // Backslashes are counted, not written, until the next character shows how many are needed: a\"b
  // becomes "a\\\"b", three backslashes before the quote.
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes only escape when a double quote follows them.
    if (c == '"') out.append(2 * backslashes + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled because the closing quote follows them: `C:\my dir\` becomes
  // `"C:\my dir\\"`.
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

std::string commandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) {
    // A single space goes only between arguments, never before the first.
    if (!line.empty()) line += ' ';
    line += quoteArg(a);
  }
  return line;
}

std::string psQuote(std::string_view text) {
  // U+2018 to U+201B close a single-quoted PowerShell string just like the ASCII quote.
  static constexpr std::string_view curly[] = {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
  // Each ASCII quote is doubled inside the literal, so it's becomes 'it''s'.
  std::string out = "'";
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      out += "''";
      continue;
    }
    bool doubled = false;
    for (auto q : curly) {
      // substr stops at the end of text, so a partial three-byte sequence at the very end never
      // matches and is copied byte by byte.
      if (text.substr(i, q.size()) == q) {
        out.append(q).append(q);
        // Skips the rest of the sequence; the loop's ++i then steps past its last byte.
        i += q.size() - 1;
        doubled = true;
        break;
      }
    }
    if (!doubled) out += text[i];
  }
  out += '\'';
  return out;
}

std::vector<std::string> powershellArgv(const std::string& script) {
  // -NoProfile keeps the user's profile scripts from running first; Bypass lets the script run
  // under any execution policy. The script stays one element, quoted later by commandLine.
  return {"powershell", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", script};
}

std::vector<std::string> regQueryVersionArgv() { return {"reg", "query", kUninstallKey, "/v", "DisplayVersion"}; }

std::string versionFromRegQuery(std::string_view output) {
  // The version is the last whitespace-separated field: output ending "REG_SZ    1.4.2\r\n" gives
  // "1.4.2". Empty or all-whitespace output gives "".
  size_t end = output.find_last_not_of(" \t\r\n");
  if (end == std::string_view::npos) return {};
  size_t start = output.find_last_of(" \t\r\n", end);
  // When the output is a single field, it starts at the beginning.
  start = start == std::string_view::npos ? 0 : start + 1;
  return std::string(output.substr(start, end - start + 1));
}

std::vector<RegValue> uninstallValues(const std::string& installDir, const std::string& installedExe,
                                      const std::string& iconFile, const std::string& version) {
  return {
      {"DisplayName", "REG_SZ", kShortcutDescription},
      {"DisplayVersion", "REG_SZ", version},
      {"Publisher", "REG_SZ", "Ostrel"},
      {"DisplayIcon", "REG_SZ", iconFile},
      {"InstallLocation", "REG_SZ", installDir},
      {"UninstallString", "REG_SZ", "\"" + installedExe + "\" --desinstalar"},
      {"NoModify", "REG_DWORD", "1"},
      {"NoRepair", "REG_DWORD", "1"},
  };
}

std::vector<std::string> regAddArgv(const RegValue& v) {
  // /f overwrites an existing value without prompting.
  return {"reg", "add", kUninstallKey, "/v", v.name, "/t", v.type, "/d", v.data, "/f"};
}

std::vector<std::string> regDeleteArgv() { return {"reg", "delete", kUninstallKey, "/f"}; }

std::vector<std::string> taskkillArgv(const std::string& image, unsigned long selfPid) {
  // The PID filter spares the calling process while every other process of that image is killed.
  return {"taskkill", "/F", "/IM", image, "/FI", "PID ne " + std::to_string(selfPid)};
}

std::string closeBrowsersScript(const std::string& profileDir) {
  // The match is a case-insensitive substring of the profile path inside the command line, so only
  // browsers using that profile stop; a process whose CommandLine is empty fails the -and test and
  // is left alone.
  return "$p = " + psQuote(profileDir) +
         "; Get-CimInstance -ClassName Win32_Process | Where-Object { ($_.Name -eq 'msedge.exe' -or $_.Name -eq "
         "'chrome.exe') -and $_.CommandLine -and $_.CommandLine.IndexOf($p, [StringComparison]::OrdinalIgnoreCase) "
         "-ge 0 } | ForEach-Object { Stop-Process -Id $_.ProcessId -Force -ErrorAction SilentlyContinue }";
}

std::string makeShortcutScript(const std::string& folder, const std::string& target, const std::string& icon,
                               const std::string& workDir, const std::string& args) {
  // The icon index is given, so a comma in the icon's path is never read as one.
  return "$s = (New-Object -ComObject WScript.Shell).CreateShortcut([IO.Path]::Combine([Environment]::GetFolderPath(" +
         psQuote(folder) + "), 'Nuvra.lnk')); $s.TargetPath = " + psQuote(target) +
         "; $s.IconLocation = " + psQuote(icon + ",0") + "; $s.WorkingDirectory = " + psQuote(workDir) +
         "; $s.Arguments = " + psQuote(args) + "; $s.Description = " + psQuote(kShortcutDescription) + "; $s.Save()";
}

std::string removeShortcutsScript(const std::string& installDir) {
  std::string dir = installDir;
  if (dir.empty() || dir.back() != '\\') dir += '\\';  // "...\Darvo2" is not inside "...\Darvo"
  // Looks in the user's and common desktops, the Programs menu, and desktops under the profile,
  // including OneDrive ones; missing folders and duplicates are dropped. A shortcut whose target
  // cannot be read is removed only by its name.
  return "$d = " + psQuote(dir) +
         "; $w = New-Object -ComObject WScript.Shell; $h = $env:USERPROFILE; $f = @([Environment]::GetFolderPath("
         "'Desktop'), [Environment]::GetFolderPath('Programs'), [Environment]::GetFolderPath("
         "'CommonDesktopDirectory')); if ($h) { $f += @([IO.Path]::Combine($h, 'Desktop'), [IO.Path]::Combine($h, "
         "'OneDrive', 'Desktop'), [IO.Path]::Combine($h, 'OneDrive', '" +
         std::string("\xC3\x81rea de Trabalho") +
         "')) }; $f = $f | Where-Object { $_ -and (Test-Path -LiteralPath $_ -PathType Container) } | Sort-Object "
         "-Unique; foreach ($p in $f) { Get-ChildItem -LiteralPath $p -Filter '*.lnk' -File -Force -ErrorAction "
         "SilentlyContinue | ForEach-Object { $t = ''; try { $t = [string]$w.CreateShortcut($_.FullName).TargetPath } "
         "catch { }; if (($t -and $t.StartsWith($d, [StringComparison]::OrdinalIgnoreCase)) -or $_.BaseName -eq "
         "'Nuvra' -or $_.BaseName -eq 'Darvo') { Remove-Item -LiteralPath $_.FullName -Force -ErrorAction "
         "SilentlyContinue } } }";
}

std::string removeFoldersCommandLine(const std::string& installDir, const std::string& appDataDir) {
  // Three pings to loopback wait about two seconds. cmd runs each part joined by & whatever the
  // previous part did, so the second folder is removed even when the first fails.
  return "cmd /c ping 127.0.0.1 -n 3 > nul & rmdir /s /q \"" + installDir + "\" & rmdir /s /q \"" + appDataDir + "\"";
}

std::string browserAddress(std::string_view url) {
  std::string out;
  for (char c : url) {
    // Only space and double quote are encoded; every other byte, % included, passes unchanged.
    if (c == ' ') out += "%20";
    else if (c == '"') out += "%22";
    else out += c;
  }
  return out;
}

std::vector<std::string> engineCandidates(const std::string& programFilesX86, const std::string& programFiles,
                                          const std::string& localAppData) {
  std::vector<std::string> out;
  // Order is the x86 folder, then Program Files, then LocalAppData, each giving Edge before
  // Chrome; empty bases are skipped and a trailing backslash is added only when missing.
  for (const std::string& base : {programFilesX86, programFiles, localAppData}) {
    if (base.empty()) continue;
    std::string b = base.back() == '\\' ? base : base + '\\';
    out.push_back(b + "Microsoft\\Edge\\Application\\msedge.exe");
    out.push_back(b + "Google\\Chrome\\Application\\chrome.exe");
  }
  return out;
}

}  // namespace nuvra::wincmd
