// Whole-file rewrites that a crash can never leave torn: write a temporary file in the same
// folder, flush it to disk, rename it over the old one.
#pragma once
#include <string>
#include <string_view>

namespace nuvra {

// Returns false (and leaves any old file intact) when the write fails.
bool writeFileAtomic(const std::string& path, std::string_view data, int mode = 0644);

// Reads a whole file; false when it cannot be read.
bool readFile(const std::string& path, std::string& out);

}  // namespace nuvra
