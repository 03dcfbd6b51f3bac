/*
 * Binds the media library's C functions once and wraps them in blocking calls that turn failure
 * codes into exceptions. A take's session pointer travels as an integer: startNative hands it out,
 * snapshotNative and errorNative use it, and stopNative destroys it, so no call may follow with
 * that handle. startNative relies on listNative to find the manifest of the session it has just
 * started. Listing, deleting and exporting need no session and work from the root folder and a
 * take's ids.
 */
#include "listening/archive/native_archive_api.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "listening/archive/archive_values.h"

namespace qv::listening {

namespace {

// Checked before the buffer is allocated, so a wild size from the library cannot ask for more than
// 16 MiB.
constexpr int32_t kMaxListing = 16777216;
// One chunk's encoded bytes must fit here: 262144 samples are 256 frames of 1024, which leaves
// 4096 bytes a frame on average. Raise the two constants together.
constexpr uint32_t kExportBuffer = 1048576;
constexpr uint64_t kChunkSamples = 262144;
// AAC frames hold at most this many samples, so a range at least this long
// inside the durable part always holds a frame's start.
constexpr uint64_t kFrameSamples = 1024;

void* sessionOf(uint64_t handle) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(handle));
}

template <typename Fn>
void bind(void* library, const char* name, Fn& slot) {
  // The cast takes the slot's declared type on faith; a signature in the header that differs from
  // the library's compiles and then fails at the call.
  slot = reinterpret_cast<Fn>(dlsym(library, name));
  if (slot == nullptr) throw std::runtime_error(std::string("missing ") + name);
}

}  // namespace

std::shared_ptr<const NativeArchiveApi> NativeArchiveApi::open(const std::string& folder) {
  // Only an absolute folder: a relative one would name a file where the
  // program happens to run.
  if (folder.empty() || folder.front() != '/')
    throw std::runtime_error("no folder for the media library");
  // RTLD_NOW makes unresolved symbols fail here instead of at a first call during a take;
  // RTLD_LOCAL keeps the library's symbols out of later lookups.
  void* library = dlopen((folder + "/libquorvanta_media.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    throw std::runtime_error(std::string("cannot open the media library: ") + (why ? why : ""));
  }
  auto api = std::make_shared<NativeArchiveApi>();
  try {
    bind(library, "qv_room_archive_create", api->create);
    bind(library, "qv_room_archive_start", api->start);
    bind(library, "qv_room_archive_snapshot", api->snapshot);
    bind(library, "qv_room_archive_stop", api->stop);
    bind(library, "qv_room_archive_get_error", api->error);
    bind(library, "qv_room_archive_destroy", api->destroy);
    bind(library, "qv_room_archive_list_json", api->listJson);
    bind(library, "qv_room_archive_export_range", api->exportRange);
    bind(library, "qv_room_archive_delete", api->remove);
    bind(library, "qv_room_archive_cleanup", api->cleanup);
  } catch (...) {
    dlclose(library);
    throw;
  }
  // The library stays loaded for the rest of the process: sessions live in it.
  return api;
}

std::vector<ArchiveEntry> listNative(const NativeArchiveApi& api, const std::string& root) {
  api.cleanup(root.c_str(), 0, 2);
  // A flush between the size query and the copy can grow the text; ask again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int32_t size = api.listJson(root.c_str(), nullptr, 0);
    // Also rules out negative sizes before the casts to unsigned below.
    if (size < 1 || size > kMaxListing) throw ArchiveStateError("Native archive list failed");
    std::string buffer(static_cast<size_t>(size), '\0');
    const int32_t n = api.listJson(root.c_str(), buffer.data(), static_cast<uint32_t>(size));
    if (n < 0) throw ArchiveStateError("Native archive list failed");
    // Only an answer shorter than the buffer is complete. With size 120, 119 is accepted and cut
    // to length, while 120 or more means the text may have grown and the sizes are asked again.
    if (n < size) {
      buffer.resize(static_cast<size_t>(n));
      return parseArchiveListing(buffer);
    }
  }
  throw ArchiveStateError("Native archive list failed");
}

StartedTake startNative(const NativeArchiveApi& api, const std::string& root,
                        const std::string& roomId, const std::string& peerId,
                        const std::string& peerName, const std::string& sessionId) {
  void* session =
      api.create(root.c_str(), roomId.c_str(), peerId.c_str(), peerName.c_str(), sessionId.c_str());
  if (session == nullptr) throw ArchiveStateError("Native room archive is unavailable");
  // A session that did not start is only destroyed; once it has started, every failure below stops
  // it first.
  if (api.start(session) != 1) {
    api.destroy(session);
    throw ArchiveStateError("Native room archive could not start");
  }
  try {
    std::vector<ArchiveEntry> mine;
    for (auto& e : listNative(api, root)) {
      if (e.roomId == roomId && e.sessionId == sessionId) mine.push_back(std::move(e));
    }
    // Oldest first, so back() is the newest match; of equal start times the one listed last wins.
    std::stable_sort(mine.begin(), mine.end(), [](const ArchiveEntry& a, const ArchiveEntry& b) {
      return a.startedAtMs < b.startedAtMs;
    });
    if (mine.empty()) throw ArchiveStateError("Native archive manifest was not created");
    ArchiveEntry entry = mine.back();
    if (!entry.recordingId) throw ArchiveStateError("Native archive manifest was not created");
    // Braced initializers run left to right, so the id is copied before entry is moved away.
    return StartedTake{static_cast<uint64_t>(reinterpret_cast<uintptr_t>(session)),
                       *entry.recordingId, std::move(entry)};
  } catch (...) {
    api.stop(session, 1);
    api.destroy(session);
    throw;
  }
}

int32_t stopNative(const NativeArchiveApi& api, uint64_t handle, bool interrupted) {
  void* session = sessionOf(handle);
  // The code is read after the stop, so it covers errors met while finishing, and before destroy,
  // after which the session is gone.
  api.stop(session, interrupted ? 1 : 0);
  const int32_t code = api.error(session);
  api.destroy(session);
  return code;
}

bool snapshotNative(const NativeArchiveApi& api, uint64_t handle) {
  return api.snapshot(sessionOf(handle), 10000) == 1;
}

int32_t errorNative(const NativeArchiveApi& api, uint64_t handle) {
  return api.error(sessionOf(handle));
}

bool deleteNative(const NativeArchiveApi& api, const std::string& root,
                  const std::string& recordingId, const std::string& dateFolder) {
  return api.remove(root.c_str(), recordingId.c_str(), dateFolder.c_str()) == 1;
}

void exportNative(const NativeArchiveApi& api, const std::string& root,
                  const std::string& recordingId, const std::string& dateFolder,
                  uint64_t durableSamples, const std::string& target) {
  namespace fs = std::filesystem;
  std::vector<uint8_t> buffer(kExportBuffer);
  std::error_code ec;
  // A failure here is ignored because fopen then fails and reports it.
  fs::create_directories(fs::path(target).parent_path(), ec);
  std::FILE* out = std::fopen(target.c_str(), "wb");
  if (out == nullptr) throw ArchiveStateError("Native archive export failed");
  bool ok = true;
  // 600000 durable samples go out as 262144, 262144 and 75712.
  for (uint64_t start = 0; ok && start < durableSamples; start += kChunkSamples) {
    const uint64_t count = std::min(durableSamples - start, kChunkSamples);
    const int32_t n = api.exportRange(root.c_str(), recordingId.c_str(), dateFolder.c_str(), start,
                                      count, durableSamples, buffer.data(), kExportBuffer);
    // With 262244 durable samples the second chunk has 100, which may hold no frame start, so zero
    // bytes end the export normally. Zero bytes from the first chunk or a longer one are a
    // failure.
    if (n == 0 && start > 0 && count < kFrameSamples) break;  // the last frame began earlier
    if (n < 1 || n > static_cast<int32_t>(kExportBuffer)) {
      ok = false;
      break;
    }
    ok = std::fwrite(buffer.data(), 1, static_cast<size_t>(n), out) == static_cast<size_t>(n);
  }
  // The calls stand left of && so that the file is flushed and closed even after an earlier
  // failure; buffered write errors may only show here.
  ok = std::fflush(out) == 0 && ok;
  ok = std::fclose(out) == 0 && ok;
  if (!ok) {
    // The error_code overload keeps a failed removal from replacing the exception below.
    fs::remove(target, ec);
    throw ArchiveStateError("Native archive export failed");
  }
}

}  // namespace qv::listening
