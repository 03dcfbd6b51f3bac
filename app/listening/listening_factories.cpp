#include "listening/listening_factories.h"

#include "audio/audio_core_v2.h"
#include "audio/method_channel_quorvanta_audio.h"
#include "base/clock.h"
#include "base/scheduler.h"
#include "listening/archive/archive_folders.h"
#include "listening/archive/native_archive_repository.h"
#include "listening/native_library_folder.h"
#include "listening/playback/ffi_listening_engine.h"
#include "listening/playback/live_playback_service.h"
#include "listening/playback/native_listening_bindings.h"
#include "listening/playback/unavailable_listening_engine.h"
#include "listening/private_folder.h"

namespace qv::listening {

ListeningServiceBuild createListeningService(base::Scheduler& scheduler, base::Clock& clock,
                                             std::optional<std::string> libraryFolder) {
  ListeningServiceBuild build;
  std::unique_ptr<ListeningEngine> engine;
  try {
    const std::string dvr = listeningDvrFolder();
    auto bindings = std::make_unique<DynamicNativeListeningBindings>(
        libraryFolder.value_or(nativeLibraryFolder()));
    engine = std::make_unique<FfiListeningEngine>(std::move(bindings), dvr, scheduler, clock);
  } catch (const std::exception& e) {
    build.unavailableReason = e.what();
  } catch (...) {
    build.unavailableReason = "unknown failure";
  }
  if (!engine) engine = std::make_unique<UnavailableListeningEngine>(*build.unavailableReason);
  build.service = std::make_unique<LivePlaybackService>(std::move(engine), scheduler);
  return build;
}

std::unique_ptr<ArchiveRepository> createArchiveRepository(
    ArchiveIdentityProvider identity, ArchiveAudioCoreProvider audioCore,
    base::Scheduler& scheduler, std::optional<std::string> libraryFolder) {
  const std::string root = archiveRootFolder();
  // A root that cannot be made private to this user keeps no recordings.
  if (root.empty()) return std::make_unique<UnavailableArchiveRepository>();
  try {
    return NativeArchiveRepository::open(archiveExportsFolder(root), std::move(identity), root,
                                         scheduler, std::move(audioCore),
                                         libraryFolder.value_or(std::string()));
  } catch (...) {
    return std::make_unique<UnavailableArchiveRepository>();
  }
}

namespace {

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

std::shared_ptr<ArchiveAudioCore> archiveAudioCoreOver(audio::AudioCoreV2* core) {
  if (core == nullptr) return nullptr;
  return std::make_shared<VoiceCoreArchiveSource>(*core);
}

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

QCoro::Task<HlsSeekableWindow> NativeProgramOutputAttachment::getHlsSeekableWindow() {
  QCoro::Task<engine::EncodableMap> asking = audio_.getHlsSeekableWindow();
  const engine::EncodableMap map = co_await std::move(asking);
  HlsSeekableWindow window;
  if (const engine::EncodableValue* failed = engine::findKey(map, "failed")) {
    const bool* flag = failed->get<bool>();
    window.failed = flag != nullptr && *flag;
  }
  if (const engine::EncodableValue* duration = engine::findKey(map, "durationSeconds")) {
    if (!duration->isNull()) {
      window.durationPresent = true;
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
