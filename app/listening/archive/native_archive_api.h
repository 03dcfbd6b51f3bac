#pragma once
// The media library's room archive functions, bound once by absolute path,
// and the blocking operations the archive repository runs on its workers.
// A binding is immutable and may be used from any thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "listening/archive/archive_entry.h"

namespace qv::listening {

class NativeArchiveApi {
 public:
  // Throws std::runtime_error when the library or one of its functions is
  // missing.
  static std::shared_ptr<const NativeArchiveApi> open(const std::string& libraryFolder);

  void* (*create)(const char*, const char*, const char*, const char*, const char*) = nullptr;
  int32_t (*start)(void*) = nullptr;
  int32_t (*snapshot)(void*, uint32_t) = nullptr;
  int32_t (*stop)(void*, int32_t) = nullptr;
  int32_t (*error)(void*) = nullptr;
  void (*destroy)(void*) = nullptr;
  int32_t (*listJson)(const char*, char*, uint32_t) = nullptr;
  int32_t (*exportRange)(const char*, const char*, const char*, uint64_t, uint64_t, uint64_t,
                         uint8_t*, uint32_t) = nullptr;
  int32_t (*remove)(const char*, const char*, const char*) = nullptr;
  uint32_t (*cleanup)(const char*, uint64_t, uint32_t) = nullptr;
};

struct StartedTake {
  uint64_t handle = 0;  // the native session's address
  std::string recordingId;
  ArchiveEntry entry;
};

// Each throws ArchiveStateError (or ArchiveFormatError) with the texts the
// repository reports.
std::vector<ArchiveEntry> listNative(const NativeArchiveApi& api, const std::string& root);
StartedTake startNative(const NativeArchiveApi& api, const std::string& root,
                        const std::string& roomId, const std::string& peerId,
                        const std::string& peerName, const std::string& sessionId);
// Stops, reads the error code and destroys the session; the code.
int32_t stopNative(const NativeArchiveApi& api, uint64_t handle, bool interrupted);
bool snapshotNative(const NativeArchiveApi& api, uint64_t handle);
int32_t errorNative(const NativeArchiveApi& api, uint64_t handle);
bool deleteNative(const NativeArchiveApi& api, const std::string& root,
                  const std::string& recordingId, const std::string& dateFolder);
// Streams the durable part into `target` in chunks of 262,144 samples; a
// failed export leaves no file behind.
void exportNative(const NativeArchiveApi& api, const std::string& root,
                  const std::string& recordingId, const std::string& dateFolder,
                  uint64_t durableSamples, const std::string& target);

}  // namespace qv::listening
