/*
 * Builds the listening service and the archive so that opening the native media library waits
 * until something needs it. Each factory packs its construction steps into a closure and gives it
 * to a deferring wrapper, which runs it later. The rest are thin adapters that pass calls from the
 * listening ports to the voice core and the audio plug-in client, converting arguments and results
 * where the two sides differ.
 */
#include "listening/listening_factories.h"

#include "audio/audio_core_v2.h"
#include "audio/method_channel_quorvanta_audio.h"
#include "base/clock.h"
#include "base/scheduler.h"
#include "listening/archive/archive_folders.h"
#include "listening/archive/native_archive_repository.h"
#include "listening/native_library_folder.h"
#include "listening/playback/deferred_listening_engine.h"
#include "listening/playback/ffi_listening_engine.h"
#include "listening/playback/live_playback_service.h"
#include "listening/playback/native_listening_bindings.h"
#include "listening/private_folder.h"

namespace qv::listening {

// The closure keeps references to the scheduler and the clock, so both must outlive the service.
ListeningServiceBuild createListeningService(base::Scheduler& scheduler, base::Clock& clock,
                                             std::optional<std::string> libraryFolder) {
  DeferredListeningEngine::Open open =
      [&scheduler, &clock,
       folder = std::move(libraryFolder)]() -> std::unique_ptr<ListeningEngine> {
    const std::string dvr = listeningDvrFolder();
    // nativeLibraryFolder() is evaluated even when a folder was given, as value_or() takes a
    // finished argument.
    auto bindings =
        std::make_unique<DynamicNativeListeningBindings>(folder.value_or(nativeLibraryFolder()));
    return std::make_unique<FfiListeningEngine>(std::move(bindings), dvr, scheduler, clock);
  };
  auto engine = std::make_unique<DeferredListeningEngine>(std::move(open));
  // Taken before the engine is moved into the service. The pointer stays usable only as long as
  // the service keeps that engine, which limits when whyUnavailable may be called.
  DeferredListeningEngine* deferred = engine.get();
  ListeningServiceBuild build;
  build.service = std::make_unique<LivePlaybackService>(std::move(engine), scheduler);
  build.whyUnavailable = [deferred] { return deferred->unavailableReason(); };
  return build;
}

namespace {

// Binds the media library at the first call that needs it; until then
// nothing was recorded, so a stop or a disposal has nothing to do. Main loop
// only, as the service that calls it.
class DeferredArchiveRepository final : public ArchiveRepository {
 public:
  using Open = std::function<std::unique_ptr<ArchiveRepository>()>;
  explicit DeferredArchiveRepository(Open open) : open_(std::move(open)) {}

  QCoro::Task<std::vector<ArchiveItem>> list(std::string roomId) override {
    QCoro::Task<std::vector<ArchiveItem>> listing = repository().list(std::move(roomId));
    co_return co_await std::move(listing);
  }
  // The first recording opens the library here if nothing has yet, and runs against the
  // unavailable repository if that failed.
  QCoro::Task<> startRecording(std::string roomId) override {
    QCoro::Task<> starting = repository().startRecording(std::move(roomId));
    co_await std::move(starting);
  }
  QCoro::Task<> snapshotRecording() override {
    QCoro::Task<> snapshotting = repository().snapshotRecording();
    co_await std::move(snapshotting);
  }
  QCoro::Task<> stopRecording(bool interrupted) override {
    // Asks for repository_ directly, because going through repository() would open the library
    // just to stop nothing.
    if (!repository_) co_return;
    QCoro::Task<> stopping = repository_->stopRecording(interrupted);
    co_await std::move(stopping);
  }
  QCoro::Task<QUrl> exportRecording(std::string recordingId) override {
    QCoro::Task<QUrl> exporting = repository().exportRecording(std::move(recordingId));
    co_return co_await std::move(exporting);
  }
  QCoro::Task<> deleteRecording(std::string recordingId) override {
    QCoro::Task<> deleting = repository().deleteRecording(std::move(recordingId));
    co_await std::move(deleting);
  }
  QCoro::Task<> dispose() override {
    // Never opened: nothing to close, and nothing opens it after this.
    if (!repository_) {
      // Dropping the opener makes repository() settle on the unavailable repository for a call
      // that comes after the disposal.
      open_ = nullptr;
      co_return;
    }
    QCoro::Task<> disposing = repository_->dispose();
    co_await std::move(disposing);
  }

 private:
  // Opens on the first call and keeps the result for good. An opener that throws, returns null or
  // was dropped by dispose() leads to the unavailable repository, so callers always get a usable
  // reference and the library is tried only once.
  ArchiveRepository& repository() {
    if (!repository_) {
      try {
        if (open_) repository_ = open_();
      } catch (...) {
      }
      if (!repository_) repository_ = std::make_unique<UnavailableArchiveRepository>();
      // The opener gives its captured providers away when it runs, so it must not run twice.
      open_ = nullptr;
    }
    return *repository_;
  }

  Open open_;
  std::unique_ptr<ArchiveRepository> repository_;
};

}  // namespace

// The root folder is settled here, at once; only opening the repository waits. The scheduler is
// held by reference and must still exist at the first use.
std::unique_ptr<ArchiveRepository> createArchiveRepository(
    ArchiveIdentityProvider identity, ArchiveAudioCoreProvider audioCore,
    base::Scheduler& scheduler, std::optional<std::string> libraryFolder) {
  const std::string root = archiveRootFolder();
  // A root that cannot be made private to this user keeps no recordings.
  if (root.empty()) return std::make_unique<UnavailableArchiveRepository>();
  // Mutable because identity and audioCore are moved out of the closure, which makes it good for a
  // single call.
  return std::make_unique<DeferredArchiveRepository>(
      [identity = std::move(identity), audioCore = std::move(audioCore), &scheduler, root,
       folder = std::move(libraryFolder)]() mutable -> std::unique_ptr<ArchiveRepository> {
        return NativeArchiveRepository::open(archiveExportsFolder(root), std::move(identity), root,
                                             scheduler, std::move(audioCore),
                                             folder.value_or(std::string()));
      });
}

namespace {

// Ignores the source it is asked for and returns the core's own answer to the change.
class VoiceCoreArchiveSource final : public ArchiveAudioCore {
 public:
  explicit VoiceCoreArchiveSource(audio::AudioCoreV2& core) : core_(core) {}
  bool setArchiveSource(AudioArchiveSource) override {
    // Only the user's own microphone is ever recorded.
    return core_.setArchiveSource(audio::AudioArchiveSource::ownMic);
  }

 private:
  audio::AudioCoreV2& core_;
};

}  // namespace

// A null core gives a null pointer and not an adapter, so callers must test the result.
std::shared_ptr<ArchiveAudioCore> archiveAudioCoreOver(audio::AudioCoreV2* core) {
  if (core == nullptr) return nullptr;
  return std::make_shared<VoiceCoreArchiveSource>(*core);
}

// The client takes the token first and the format second, the reverse of this port.
QCoro::Task<bool> NativeProgramOutputAttachment::attachProgramOutputSource(ProgramAudioOutputFormat,
                                                                           int64_t outputToken) {
  QCoro::Task<bool> attaching =
      audio_.attachProgramOutputSource(outputToken, audio::AudioProgramOutputFormat::s16Mono48k);
  co_return co_await std::move(attaching);
}

QCoro::Task<> NativeProgramOutputAttachment::detachProgramOutputSource(int64_t outputToken) {
  QCoro::Task<> detaching = audio_.detachProgramOutputSource(outputToken);
  co_await std::move(detaching);
}

// The token comes first here but third in the client's call, after the playlist address and the
// session query.
QCoro::Task<bool> NativeProgramOutputAttachment::startHlsDecoder(int64_t pcmInputToken,
                                                                 std::string playlistUrl,
                                                                 std::string sessionTokenQuery,
                                                                 std::optional<std::string> title) {
  QCoro::Task<bool> starting = audio_.startHlsDecoder(
      std::move(playlistUrl), std::move(sessionTokenQuery), pcmInputToken, std::move(title));
  co_return co_await std::move(starting);
}

QCoro::Task<> NativeProgramOutputAttachment::stopHlsDecoder() {
  QCoro::Task<> stopping = audio_.stopHlsDecoder();
  co_await std::move(stopping);
}

QCoro::Task<bool> NativeProgramOutputAttachment::seekHlsBehindLive(
    std::chrono::microseconds offset) {
  QCoro::Task<bool> seeking = audio_.seekHlsBehindLive(offset);
  co_return co_await std::move(seeking);
}

QCoro::Task<bool> NativeProgramOutputAttachment::returnHlsToLive() {
  QCoro::Task<bool> returning = audio_.returnHlsToLive();
  co_return co_await std::move(returning);
}

QCoro::Task<> NativeProgramOutputAttachment::setHlsDecoderPaused(bool paused) {
  QCoro::Task<> pausing = audio_.setHlsDecoderPaused(paused);
  co_await std::move(pausing);
}

// Turns the plug-in's loosely typed map into a window. A missing key leaves the default of its
// field, so callers should read durationPresent before durationSeconds.
QCoro::Task<HlsSeekableWindow> NativeProgramOutputAttachment::getHlsSeekableWindow() {
  QCoro::Task<engine::EncodableMap> asking = audio_.getHlsSeekableWindow();
  const engine::EncodableMap map = co_await std::move(asking);
  HlsSeekableWindow window;
  if (const engine::EncodableValue* failed = engine::findKey(map, "failed")) {
    const bool* flag = failed->get<bool>();
    // Anything but a true boolean, including a value of another type, counts as not failed.
    window.failed = flag != nullptr && *flag;
  }
  if (const engine::EncodableValue* duration = engine::findKey(map, "durationSeconds")) {
    if (!duration->isNull()) {
      // Set for every value that is not null, even one of a type not handled below; the seconds
      // then keep their default.
      window.durationPresent = true;
      // The number can come as a double or as either integer width, so each is tried: an int32 of
      // 90 becomes 90.0.
      if (const double* d = duration->get<double>()) {
        window.durationSeconds = *d;
      } else if (const int32_t* i = duration->get<int32_t>()) {
        window.durationSeconds = *i;
      } else if (const int64_t* l = duration->get<int64_t>()) {
        window.durationSeconds = static_cast<double>(*l);
      }
    }
  }
  co_return window;
}

}  // namespace qv::listening
