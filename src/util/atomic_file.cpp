// Atomic file replacement and whole-file reads.
#include "util/atomic_file.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "util/crypto.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nuvra {

bool writeFileAtomic(const std::string& path, std::string_view data, int mode) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path target(path);
  // The random suffix keeps concurrent writers of one path apart. The temporary sits beside the
  // target, so the rename stays within one filesystem.
  std::string tmp = path + ".tmp-" + crypto::hex(crypto::randomBytes(4));
#ifndef _WIN32
  // O_EXCL makes open fail rather than reuse an existing file of that name.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  ::fchmod(fd, mode);
  const char* p = data.data();
  size_t left = data.size();
  // write may take fewer bytes than asked, so the loop continues from where it stopped.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // The data must be on disk before the rename, so a crash cannot leave the target name pointing
  // at partial contents.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  // Make the rename itself durable.
  int dfd = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  // Failing to open or sync the folder does not fail the call, because the new file is already in
  // place.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
#else
  (void)mode;
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    f.flush();
    if (!f) {
      f.close();
      fs::remove(tmp, ec);
      return false;
    }
  }
  // Errors are reported through ec instead of exceptions, and the temporary is removed on failure.
  fs::rename(tmp, target, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return false;
  }
  return true;
#endif
}

bool readFile(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  // Reaching end of file is expected here; only bad() counts as a read failure.
  return !f.bad();
}

}  // namespace nuvra
