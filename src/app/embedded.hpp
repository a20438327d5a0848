// The web client's files, embedded into the executable at build time.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace nuvra::embedded {

struct File {
  std::string_view name;   // file name inside public/, no folders
  std::string_view bytes;  // contents, in static memory
  int64_t modTime;         // seconds since the epoch, when embedded
  std::string_view etag;   // quoted content hash
};

const std::vector<File>& files();

// The file called `name` ("index.html"), or nullptr.
inline const File* find(std::string_view name) {
  for (const auto& f : files())
    if (f.name == name) return &f;
  return nullptr;
}

}  // namespace nuvra::embedded
