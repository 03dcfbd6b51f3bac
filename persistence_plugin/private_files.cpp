/*
 * Finds the user's base folders, creates private folders below them, and reads, replaces and locks
 * files there. Writers fill a temporary file and rename it over the target, so a reader sees the
 * old or the new content but not a mixture. Failures come back as return values, and a lock that
 * could not be taken leaves a negative descriptor.
 */
#include "persistence_plugin/private_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quorvanta_persistence {

namespace fs = std::filesystem;

// Takes the variable only if it is an absolute path, then HOME under the same rule, then the
// password entry of the effective user. A relative value counts as unset.
std::optional<fs::path> xdgBaseDir(const char* variable, const char* homeFallback) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return fs::path(value);
  const char* home = std::getenv("HOME");
  std::string homeDir = (home && home[0] == '/') ? home : "";
  if (homeDir.empty()) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
      homeDir = found->pw_dir;
    }
  }
  if (homeDir.empty()) return std::nullopt;
  return fs::path(homeDir) / homeFallback;
}

namespace {

// lstat does not follow links, so a symbolic link in place of the folder is refused. An existing
// folder of this user loses its group and other permissions.
bool makePrivateDir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid == geteuid() && (st.st_mode & 077) != 0) ::chmod(dir.c_str(), 0700);
  return true;
}

// An existing base keeps its mode, and stat lets it be a link to a folder.
bool makeBaseDir(const fs::path& base) {
  struct stat st {};
  if (::stat(base.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Missing parents of the base folder are created private as well.
  fs::path partial;
  for (const auto& part : base) {
    partial /= part;
    if (partial == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST above may also mean a plain file, so the result is checked once more.
  return ::stat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// write may take only part of the bytes or be interrupted by a signal; the loop goes on from where
// it stopped.
bool writeAll(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Works from the outside in, as each folder needs its parent. Folders already made stay when a
// later one fails.
bool ensurePrivateDirs(const fs::path& base, const std::vector<std::string>& components) {
  if (!makeBaseDir(base)) return false;
  fs::path dir = base;
  for (const auto& component : components) {
    dir /= component;
    if (!makePrivateDir(dir)) return false;
  }
  return true;
}

// Leaves out empty unless the result is ok, and keeps a missing file apart from one that cannot be
// used.
FileReadStatus readWholeFile(const fs::path& path, std::vector<uint8_t>& out, size_t maxSize) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return (errno == ENOENT || errno == ENOTDIR) ? FileReadStatus::notFound
                                                 : FileReadStatus::failed;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > maxSize) {
    ::close(fd);
    return FileReadStatus::failed;
  }
  out.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero before the expected size means the file shrank during the read, which counts as a
    // failure.
    if (n <= 0) {
      ::close(fd);
      out.clear();
      return FileReadStatus::failed;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return FileReadStatus::ok;
}

bool writeFileAtomically(const fs::path& target, std::span<const uint8_t> bytes) {
  std::string tmpl = target.string() + ".XXXXXX";
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
  // The operands run in order: close happens in every case, and rename only after a complete,
  // synced write.
  if (::close(fd) != 0 || !written || ::rename(tmpl.c_str(), target.c_str()) != 0) {
    ::unlink(tmpl.c_str());
    return false;
  }
  // The rename is durable only once the folder entry is on disk too.
  const int dirFd = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

// Waits until the lock is free and retries when a signal interrupts the wait.
FileLock::FileLock(const fs::path& lockFile) {
  fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    ::close(fd_);
    fd_ = -1;
    return;
  }
}

FileLock::~FileLock() {
  // Closing the descriptor gives up the lock; the lock file itself stays in place.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quorvanta_persistence
