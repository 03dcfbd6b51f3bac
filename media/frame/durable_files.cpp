/*
 * Gets file contents and renames onto the disk and reports a failure at any step. A new file needs
 * closeDurably before replaceDurably, which syncs the folder entry but not the contents.
 */
#include "frame/durable_files.h"

#include <fcntl.h>
#include <unistd.h>

namespace quorvanta::media {

namespace {

bool syncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool syncStream(std::FILE* stream) {
  return std::fflush(stream) == 0 && std::ferror(stream) == 0 && ::fsync(fileno(stream)) == 0;
}

bool closeDurably(std::FILE* stream) {
  bool ok = syncStream(stream);
  // fclose stands first so that it runs even after a failed sync.
  ok = std::fclose(stream) == 0 && ok;
  return ok;
}

bool replaceDurably(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return false;
  return syncFolder(to.parent_path().empty() ? std::filesystem::path(".") : to.parent_path());
}

}  // namespace quorvanta::media
