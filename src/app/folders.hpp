// The per-user folders and the data folder.
#pragma once
#include <string>

namespace nuvra {

std::string dataDir();     // DARVO_DATA, else LOCALAPPDATA/Darvo, else ~/.darvo-dados
std::string appDataDir();  // (LOCALAPPDATA or the per-user cache folder)/Darvo
std::string installDir();  // (same base)/Programs/Darvo
std::string exePath();     // the running executable, links resolved

// Whether the executable runs from somewhere other than installDir().
bool needsInstall();

// Lexical clean-up of a file-system path: "." and ".." resolved, repeated separators collapsed.
std::string cleanFsPath(const std::string& path);

// Joins with the platform's separator.
std::string joinPath(const std::string& a, const std::string& b);

}  // namespace nuvra
