/*
 * Creates files and folders with owner-only modes and reports failed system calls as false. A
 * whole-file write makes the parent folders, fills a sibling temporary file and renames it over
 * the target, so a reader finds either the old content or the new. Appending goes straight to the
 * file through the same write loop.
 */
#include "dev_server/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace qv::tools {

namespace fs = std::filesystem;

namespace {

// write() may take only part of the bytes, so the view shrinks by what was taken: of 10 bytes with
// 4 written, 6 are left for the next turn.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool writePrivateFile(const fs::path& path, std::string_view bytes) {
  if (!path.parent_path().empty() && !makePrivateFolders(path.parent_path())) return false;
  const fs::path temp = path.string() + ".new";
  // A stale one (or a link planted there) is never written through.
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool written = writeAll(fd, bytes);
  if (::close(fd) != 0 || !written) {
    ::unlink(temp.c_str());
    return false;
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  return !ec;
}

bool appendPrivateLine(const fs::path& path, std::string_view line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // The mode passed to open() counts only when the file is created; this tightens an existing one
  // too.
  bool ok = ::fchmod(fd, 0600) == 0;
  ok = writeAll(fd, std::string(line) + "\n") && ok;
  return ::close(fd) == 0 && ok;
}

bool makePrivateFolders(const fs::path& folder) {
  fs::path walked;
  for (const auto& part : folder) {
    walked /= part;
    // EEXIST can also mean a plain file, hence the directory check after the loop.
    if (::mkdir(walked.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool keepPrivate(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  return (st.st_mode & 0777) == 0600 || ::chmod(path.c_str(), 0600) == 0;
}

}  // namespace qv::tools
