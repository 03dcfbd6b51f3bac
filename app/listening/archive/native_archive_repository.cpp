/*
 * Runs room takes by sending blocking library calls to workers and resuming on the main loop with
 * their results. handle_ and activeId_ describe the open take: startRecording sets them once the
 * native start has succeeded, and stopRecording clears them before its first await. cache_ holds
 * entries from past listings, and export and delete look there before they list again. Workers
 * capture copies, never this, and a coroutine checks its guard token after an await before it
 * touches members again.
 */
#include "listening/archive/native_archive_repository.h"

#include <openssl/rand.h>
#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <exception>

#include "listening/archive/archive_export_file_name.h"
#include "listening/archive/native_archive_api.h"
#include "listening/native_library_folder.h"

namespace qv::listening {

namespace {

// What a worker hands back to the loop that awaits it: its value or its
// exception.
template <typename T>
struct Outcome {
  // onWorker fills exactly one of the two, so an exception crosses the future as plain data and is
  // thrown again where take() is called.
  std::optional<T> value;
  std::exception_ptr error;

  T take() {
    if (error) std::rethrow_exception(error);
    // Moves the value out, so take() is good for one call.
    return std::move(*value);
  }
};

// Runs fn on a worker thread of its own. Not a coroutine itself, and its
// future is made in a statement of its own: g++ 12 mishandles lambdas that
// are parameters of coroutines or temporaries in co_await expressions.
template <typename T, typename Fn>
QFuture<Outcome<T>> onWorker(Fn fn) {
  // QtConcurrent::run uses Qt's global thread pool, so the work can wait there behind other tasks.
  return QtConcurrent::run([fn = std::move(fn)]() mutable {
    Outcome<T> o;
    try {
      o.value.emplace(fn());
    } catch (...) {
      o.error = std::current_exception();
    }
    return o;
  });
}

std::string randomId(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  // Anything but 1 means the bytes are not random, so no id is made from them.
  if (RAND_bytes(raw.data(), static_cast<int>(bytes)) != 1) {
    throw ArchiveStateError("No secure random source");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    // High half first: byte 0xA7 becomes "a7", so 12 bytes give 24 characters.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::unique_ptr<NativeArchiveRepository> NativeArchiveRepository::open(
    std::string exportsFolder, ArchiveIdentityProvider identity, std::string root,
    base::Scheduler& scheduler, ArchiveAudioCoreProvider audioCore,
    const std::string& libraryFolder) {
  // Binding comes before construction, so a repository never exists without its functions.
  auto api = NativeArchiveApi::open(libraryFolder.empty() ? nativeLibraryFolder() : libraryFolder);
  return std::unique_ptr<NativeArchiveRepository>(
      new NativeArchiveRepository(std::move(api), std::move(exportsFolder), std::move(identity),
                                  std::move(root), scheduler, std::move(audioCore)));
}

NativeArchiveRepository::NativeArchiveRepository(std::shared_ptr<const NativeArchiveApi> api,
                                                 std::string exportsFolder,
                                                 ArchiveIdentityProvider identity, std::string root,
                                                 base::Scheduler& scheduler,
                                                 ArchiveAudioCoreProvider audioCore)
    : api_(std::move(api)),
      exportsFolder_(std::move(exportsFolder)),
      identity_(std::move(identity)),
      root_(std::move(root)),
      scheduler_(scheduler),
      audioCore_(std::move(audioCore)) {}

// A take still open here is stopped as interrupted on a worker; the session
// lives in the library, not in this object.
NativeArchiveRepository::~NativeArchiveRepository() {
  // The poll captures this and must not fire once the object is gone.
  watch_.cancel();
  if (handle_) {
    // The worker may run after this object is destroyed, so it gets its own reference to the
    // binding. Nobody waits for the stop or reads its code.
    auto api = api_;
    const uint64_t handle = *handle_;
    (void)QtConcurrent::run([api, handle] { stopNative(*api, handle, true); });
  }
}

void NativeArchiveRepository::checkOpen() const {
  // snapshotRecording and stopRecording don't call this; they go by handle_, which dispose()
  // clears.
  if (disposed_) throw ArchiveStateError("Archive repository is disposed");
}

QCoro::Task<std::vector<ArchiveEntry>> NativeArchiveRepository::listOnWorker() {
  auto api = api_;
  const std::string root = root_;
  auto work = onWorker<std::vector<ArchiveEntry>>([api, root] { return listNative(*api, root); });
  co_return (co_await work).take();
}

QCoro::Task<std::vector<ArchiveItem>> NativeArchiveRepository::list(std::string roomId) {
  (void)roomId;  // every take of the signed-in name, whatever its room
  checkOpen();
  // Taken before the await: afterwards this object may be gone, and only the token can tell.
  auto alive = guard_.token();
  auto entries = co_await listOnWorker();
  if (!alive) throw ArchiveStateError("Archive repository is disposed");
  // The cache is rebuilt from the full listing, including takes filtered out below, so an id that
  // is not shown can still be exported or deleted.
  cache_.clear();
  for (const auto& e : entries) cache_[e.id] = e;
  std::vector<ArchiveItem> items;
  const auto identity = identity_ ? identity_() : std::nullopt;
  // Without a name no take can be matched, so the list is empty, though the cache is already
  // fresh.
  if (!identity || identity->displayName.empty()) co_return items;
  for (const auto& e : entries) {
    // An entry without a peer name never equals the signed-in name and is left out.
    if (e.id.empty() || e.peerName != identity->displayName) continue;
    items.push_back(ArchiveItem{e.id, e.startedAtMs, e.durationMs(), e.peerName});
  }
  co_return items;
}

void NativeArchiveRepository::selectOwnMicSource() {
  try {
    if (!audioCore_) return;
    if (auto core = audioCore_()) core->setArchiveSource(AudioArchiveSource::ownMic);
  } catch (...) {
    // A take starts without it.
  }
}

QCoro::Task<> NativeArchiveRepository::startRecording(std::string roomId) {
  checkOpen();
  if (handle_) throw ArchiveStateError("A room archive is already recording");
  const auto identity = identity_ ? identity_() : std::nullopt;
  // A take belongs to the room the user is in now; another room's id is refused before anything
  // native runs.
  if (!identity || identity->roomId != roomId) {
    throw ArchiveServiceUnavailable(ArchiveServiceUnavailable::kJoinRoomFirst);
  }
  // Chosen before the native start, so that the take begins with this source where it can be set.
  selectOwnMicSource();
  const std::string peerId = "local-" + randomId(12);
  // Fresh for each take: startNative finds its own manifest in the listing by this id and the
  // room.
  const std::string sessionId = randomId(16);
  auto api = api_;
  const std::string root = root_;
  const std::string peerName = identity->displayName;
  auto alive = guard_.token();
  auto work = onWorker<StartedTake>(
      [=] { return startNative(*api, root, roomId, peerId, peerName, sessionId); });
  StartedTake take = (co_await work).take();
  // The destructor saw no handle_ while the start was under way, so this is the last place that
  // knows the session and has to end it.
  if (!alive) {
    (void)QtConcurrent::run([api, h = take.handle] { stopNative(*api, h, true); });
    throw ArchiveStateError("Archive repository is disposed");
  }
  // Set only after success, so a failed start leaves the repository idle and ready for another
  // try.
  handle_ = take.handle;
  activeId_ = take.recordingId;
  cache_[take.recordingId] = take.entry;
  watchFailures(take.handle);
}

void NativeArchiveRepository::watchFailures(uint64_t handle) {
  watch_ = scheduler_.every(kFailurePoll, [this, handle] {
    // Once the take has ended its session may already be destroyed, so a tick for an old handle
    // must not read its error code.
    if (handle_ != handle) {
      watch_.cancel();
      return;
    }
    const auto failure = archiveFailureForCode(errorNative(*api_, handle));
    if (!failure) return;
    // Cancelled before the emit, so a code that persists is reported once and not on every tick.
    // handle_ stays set: the take still has to be closed through stopRecording.
    watch_.cancel();
    if (!failuresClosed_) failures_.emit(ArchiveRecordingFailed(*failure));
  });
}

QCoro::Task<> NativeArchiveRepository::snapshotRecording() {
  if (!handle_) throw ArchiveStateError("No room archive is recording");
  const uint64_t handle = *handle_;
  auto api = api_;
  auto alive = guard_.token();
  auto work = onWorker<bool>([api, handle] { return snapshotNative(*api, handle); });
  const bool saved = (co_await work).take();
  if (!alive) co_return;
  // A saved snapshot is followed by a new listing, which gives the cached entry the take's current
  // durable length for a later export.
  if (saved) {
    auto entries = co_await listOnWorker();
    if (!alive) co_return;
    for (const auto& e : entries) {
      // A stop during the awaits empties activeId_; the second test keeps that from matching an
      // entry with an empty id.
      if (e.id == activeId_ && !e.id.empty()) cache_[e.id] = e;
    }
    co_return;
  }
  // The session may be read only while the same take is open. If it was stopped meanwhile, the
  // general error below is thrown.
  if (handle_ == handle) {
    if (const auto failure = archiveFailureForCode(errorNative(*api_, handle))) {
      throw ArchiveRecordingFailed(*failure);
    }
  }
  throw ArchiveStateError("The native room archive snapshot failed");
}

QCoro::Task<> NativeArchiveRepository::stopRecording(bool interrupted) {
  if (!handle_) co_return;
  // The take ends once, even when its stop fails.
  const uint64_t handle = *handle_;
  // Cleared before the first await, so a second stop returns at once and neither the poll nor a
  // new snapshot uses a session that is about to be destroyed.
  handle_.reset();
  activeId_.clear();
  watch_.cancel();
  auto api = api_;
  auto alive = guard_.token();
  auto work = onWorker<int32_t>(
      [api, handle, interrupted] { return stopNative(*api, handle, interrupted); });
  const int32_t code = (co_await work).take();
  if (!alive) co_return;
  auto entries = co_await listOnWorker();
  if (!alive) co_return;
  for (const auto& e : entries) {
    if (e.recordingId) cache_[e.id] = e;
  }
  // Thrown only after the cache is updated, so what was saved of a failed take can still be
  // exported.
  if (const auto failure = archiveFailureForCode(code)) throw ArchiveRecordingFailed(*failure);
}

// The fallback for ids the cache lacks. It adds the new listing to the cache without clearing it,
// then searches the cache.
QCoro::Task<ArchiveEntry> NativeArchiveRepository::lookup(std::string recordingId) {
  auto alive = guard_.token();
  auto entries = co_await listOnWorker();
  if (!alive) throw ArchiveStateError("Archive repository is disposed");
  for (const auto& e : entries) {
    if (!e.id.empty()) cache_[e.id] = e;
  }
  const auto it = cache_.find(recordingId);
  if (it == cache_.end()) throw ArchiveStateError("Archive not found");
  co_return it->second;
}

QCoro::Task<QUrl> NativeArchiveRepository::exportRecording(std::string recordingId) {
  checkOpen();
  ArchiveEntry entry;
  // A cached entry is used as it stands, so the export reaches only as far as the durable length
  // seen by the last listing that updated it.
  if (const auto cached = cache_.find(recordingId); cached != cache_.end()) {
    entry = cached->second;
  } else {
    entry = co_await lookup(recordingId);
  }
  // The length is signed, and this check comes before the cast below, where -1 would turn into
  // 18446744073709551615 samples.
  if (!entry.dateFolder || entry.durableSamples < 1) {
    throw ArchiveStateError("Archive has no durable audio yet");
  }
  const std::string name = entry.peerName ? *entry.peerName : entry.peerId.value_or("");
  const std::string target = exportsFolder_ + "/" + archiveExportFileName(name, nowMs());
  auto api = api_;
  const std::string root = root_;
  const std::string dateFolder = *entry.dateFolder;
  const uint64_t durable = static_cast<uint64_t>(entry.durableSamples);
  // The lambda returns true because Outcome needs a value type; std::optional<void> does not
  // exist.
  auto work = onWorker<bool>([=] {
    exportNative(*api, root, recordingId, dateFolder, durable, target);
    return true;
  });
  (co_await work).take();
  co_return QUrl::fromLocalFile(QString::fromStdString(target));
}

QCoro::Task<> NativeArchiveRepository::deleteRecording(std::string recordingId) {
  checkOpen();
  // The open take's files are still being written by its session.
  if (handle_ && recordingId == activeId_) {
    throw ArchiveStateError("Stop the active archive before deleting it");
  }
  ArchiveEntry entry;
  if (const auto cached = cache_.find(recordingId); cached != cache_.end()) {
    entry = cached->second;
  } else {
    entry = co_await lookup(recordingId);
  }
  if (!entry.dateFolder) throw ArchiveStateError("Archive metadata is unavailable");
  auto api = api_;
  const std::string root = root_;
  const std::string dateFolder = *entry.dateFolder;
  auto alive = guard_.token();
  auto work = onWorker<bool>([=] { return deleteNative(*api, root, recordingId, dateFolder); });
  const bool deleted = (co_await work).take();
  if (!deleted) throw ArchiveStateError("Native archive delete failed");
  // Forgotten only after the library confirms the delete; on failure the entry stays available for
  // another try.
  if (alive) cache_.erase(recordingId);
}

QCoro::Task<> NativeArchiveRepository::deleteAll(std::string roomId) {
  checkOpen();
  auto alive = guard_.token();
  auto entries = co_await listOnWorker();
  for (const auto& e : entries) {
    // Tested on each pass, before handle_ and api_ are read, because every delete below suspends.
    if (!alive) co_return;
    // Only the room's own takes: a removal from one room leaves the others.
    if (e.id.empty() || !e.dateFolder || e.roomId != roomId) continue;
    // Read afresh for each entry, so a take that became active during the deletions is passed
    // over.
    if (handle_ && e.id == activeId_) continue;
    auto api = api_;
    const std::string root = root_, id = e.id, dateFolder = *e.dateFolder;
    auto work = onWorker<bool>([=] { return deleteNative(*api, root, id, dateFolder); });
    (co_await work).take();
    if (alive) cache_.erase(e.id);
  }
}

QCoro::Task<> NativeArchiveRepository::dispose() {
  if (disposed_) co_return;
  // Set before the await, so a second call returns at once and methods that call checkOpen refuse
  // from here on.
  disposed_ = true;
  const auto handle = handle_;
  // Cleared so that the destructor does not stop the same session again. Unlike the destructor,
  // dispose() waits for the stop to finish.
  handle_.reset();
  watch_.cancel();
  failuresClosed_ = true;
  if (handle) {
    auto api = api_;
    const uint64_t h = *handle;
    auto work = onWorker<int32_t>([api, h] { return stopNative(*api, h, true); });
    (co_await work).take();
  }
}

}  // namespace qv::listening
