#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvanta_persistence {

// The user's XDG base folder: the variable when it holds an absolute path,
// else $HOME (or the password entry's home) joined with the fallback.
std::optional<std::filesystem::path> xdgBaseDir(const char* variable, const char* homeFallback);
inline std::optional<std::filesystem::path> xdgConfigHome() {
  return xdgBaseDir("XDG_CONFIG_HOME", ".config");
}
inline std::optional<std::filesystem::path> xdgDataHome() {
  return xdgBaseDir("XDG_DATA_HOME", ".local/share");
}

// Creates base (when missing) and each folder below it with mode 0700;
// folders of ours that exist with wider modes are narrowed.
bool ensurePrivateDirs(const std::filesystem::path& base,
                       const std::vector<std::string>& components);

enum class FileReadStatus { ok, notFound, failed };

// Reads a regular file (never through a symbolic link) of at most maxSize bytes.
FileReadStatus readWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& out,
                             size_t maxSize);

// Writes a 0600 temporary file beside target, flushes it to disk, moves it
// over target and flushes the folder, so readers see the old or the new
// file and never a part of one.
bool writeFileAtomically(const std::filesystem::path& target, std::span<const uint8_t> bytes);

// An exclusive advisory lock on a 0600 lock file, held while it lives;
// waits for other holders. Serialises read-modify-write across processes.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& lockFile);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace quorvanta_persistence
