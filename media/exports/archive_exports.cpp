// The room archive's C interface. Nothing thrown inside crosses it.

#include <cstring>
#include <limits>
#include <string>

#include "archive/archive_store.h"
#include "archive/room_archive_recording.h"
#include "exports/quorvanta_media.h"
#include "frame/decoded_room_reader.h"
#include "frame/utf8_path.h"

namespace fs = std::filesystem;
using quorvanta::media::RoomArchiveMetadata;
using quorvanta::media::RoomArchiveSession;

namespace {

constexpr size_t kMaxRootBytes = 4095;
constexpr size_t kMaxIdentityBytes = 1023;
constexpr uint32_t kMaxExportCapacity = 1048576;

// The opaque C type has no definition of its own here; a handle is the session pointer that
// qv_room_archive_create cast, and this casts it back.
RoomArchiveSession* sessionOf(qv_room_archive_session* s) {
  return reinterpret_cast<RoomArchiveSession*>(s);
}

bool rootPath(const char* root, fs::path& out) {
  return quorvanta::media::absolutePathFromUtf8(root, kMaxRootBytes, out);
}

// A zero-terminated text of at most `max` bytes (empty allowed).
bool boundedText(const char* text, size_t max, std::string& out) {
  if (text == nullptr) return false;
  // Looking one byte past the limit tells a text that just fits from one that is too long, without
  // reading further. With max 1023, a text of 1023 bytes passes, while one of 1024 or more gives n
  // = 1024 and is refused. On refusal out is left as it was.
  const size_t n = strnlen(text, max + 1);
  if (n > max) return false;
  out.assign(text, n);
  return true;
}

}  // namespace

extern "C" {

QV_MEDIA_EXPORT qv_room_archive_session* qv_room_archive_create(const char* root,
                                                                const char* roomId,
                                                                const char* peerId,
                                                                const char* peerName,
                                                                const char* sessionId) {
  try {
    fs::path path;
    RoomArchiveMetadata m;
    // The room, peer and session ids must have content; the peer's name may be empty but not null.
    if (!rootPath(root, path) || !boundedText(roomId, kMaxIdentityBytes, m.roomId) ||
        !boundedText(peerId, kMaxIdentityBytes, m.peerId) ||
        !boundedText(peerName, kMaxIdentityBytes, m.peerName) ||
        !boundedText(sessionId, kMaxIdentityBytes, m.sessionId) || m.roomId.empty() ||
        m.peerId.empty() || m.sessionId.empty()) {
      return nullptr;
    }
    // Without a decoded room reader no session is made, since the session is given readArchiveTap
    // as its source of audio.
    if (!quorvanta::media::ensureDecodedRoomReader()) return nullptr;
    auto session =
        RoomArchiveSession::create(path, std::move(m), &quorvanta::media::readArchiveTap);
    // Ownership passes to the caller, who gives it back through qv_room_archive_destroy. A create
    // that produced no session comes out as null here too.
    return reinterpret_cast<qv_room_archive_session*>(session.release());
  } catch (...) {
    return nullptr;
  }
}

QV_MEDIA_EXPORT void qv_room_archive_destroy(qv_room_archive_session* session) {
  if (session == nullptr) return;
  try {
    // The handle is dead after this call, and so is every copy of it the caller kept.
    delete sessionOf(session);
  } catch (...) {
  }
}

QV_MEDIA_EXPORT int32_t qv_room_archive_start(qv_room_archive_session* session) {
  if (session == nullptr) return 0;
  try {
    return sessionOf(session)->start() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

QV_MEDIA_EXPORT int32_t qv_room_archive_stop(qv_room_archive_session* session,
                                             int32_t interrupted) {
  // Stopping nothing counts as success, unlike start and snapshot, which return 0 for null.
  if (session == nullptr) return 1;
  try {
    sessionOf(session)->stop(interrupted != 0);
    return 1;
  } catch (...) {
    return 0;
  }
}

QV_MEDIA_EXPORT int32_t qv_room_archive_snapshot(qv_room_archive_session* session,
                                                 uint32_t timeoutMs) {
  if (session == nullptr) return 0;
  try {
    return sessionOf(session)->snapshot(timeoutMs) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

QV_MEDIA_EXPORT int32_t qv_room_archive_get_error(qv_room_archive_session* session) {
  // Null gives -1 in place of the session's own error value.
  return session == nullptr ? -1 : sessionOf(session)->error();
}

QV_MEDIA_EXPORT uint64_t qv_room_archive_get_overruns(qv_room_archive_session* session) {
  // A null session reads as 0, the same as a session that lost nothing.
  return session == nullptr ? 0 : sessionOf(session)->overruns();
}

QV_MEDIA_EXPORT int32_t qv_room_archive_list_json(const char* root, char* out, uint32_t capacity) {
  try {
    fs::path path;
    if (!rootPath(root, path)) return -1;
    const auto records = quorvanta::media::scanArchive(path);
    if (!records) return -1;
    const std::string json = quorvanta::media::listingJson(*records);
    // The size with its terminator must fit the signed result, because that is what a caller with
    // too small a buffer is told.
    if (json.size() + 1 > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return -1;
    const auto n = static_cast<int32_t>(json.size());
    // Nothing is written when the buffer is missing or too small; the result is then the capacity
    // needed. A listing of 100 bytes returns 101 for a capacity of 100, and 100 once the capacity
    // is 101. A result below the capacity therefore means the text was written. The archive is
    // scanned afresh on each call, so the size can change between asking and fetching.
    if (out == nullptr || capacity < json.size() + 1) return n + 1;
    std::memcpy(out, json.data(), json.size());
    out[json.size()] = '\0';
    return n;
  } catch (...) {
    return -1;
  }
}

QV_MEDIA_EXPORT int32_t qv_room_archive_export_range(const char* root, const char* recordingId,
                                                     const char* dateFolder, uint64_t startSample,
                                                     uint64_t sampleCount, uint64_t durableSamples,
                                                     uint8_t* out, uint32_t capacity) {
  try {
    fs::path path;
    quorvanta::media::ExportRequest request;
    // There is no size query here as there is for the listing: a real buffer of 1 to 1048576 bytes
    // is required.
    if (out == nullptr || capacity == 0 || capacity > kMaxExportCapacity) return -1;
    // The texts are copied into the request, with at most 127 bytes for the id and 15 for the
    // folder. Empty texts and the three sample numbers are passed on as given.
    if (!boundedText(recordingId, 127, request.recordingId) ||
        !boundedText(dateFolder, 15, request.dateFolder) || !rootPath(root, path)) {
      return -1;
    }
    request.startSample = startSample;
    request.sampleCount = sampleCount;
    request.durableSamples = durableSamples;
    return quorvanta::media::readArchiveRange(path, request, out, capacity);
  } catch (...) {
    return -1;
  }
}

QV_MEDIA_EXPORT int32_t qv_room_archive_delete(const char* root, const char* recordingId,
                                               const char* dateFolder) {
  try {
    fs::path path;
    if (recordingId == nullptr || dateFolder == nullptr || !rootPath(root, path)) return 0;
    // A recording that was not removed, a bad argument and an exception all come back as 0.
    return quorvanta::media::removeRecording(path, recordingId, dateFolder) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

QV_MEDIA_EXPORT uint32_t qv_room_archive_cleanup(const char* root, uint64_t nowMs,
                                                 uint32_t keepDays) {
  try {
    fs::path path;
    if (keepDays > 3650 || !rootPath(root, path)) return 0;
    // A time of 0 means now by the wall clock; any other value is used as the present, so a caller
    // can fix the reference time.
    const uint64_t now = nowMs != 0 ? nowMs : quorvanta::media::wallClockMs();
    // A failed scan is reported as 0, so the caller cannot tell it from a run that found nothing
    // old enough. More than 3650 days also ends as 0, before any folder is touched.
    return quorvanta::media::removeOldDateFolders(path, now, keepDays).value_or(0);
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
