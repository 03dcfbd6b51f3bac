#pragma once
// The listening services as the composition root builds them: over the
// native libraries when they load, else over inert stand-ins that say why
// not. None of these throws.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "listening/archive/archive_ports.h"
#include "listening/archive/archive_repository.h"
#include "listening/playback/listening_engine.h"

namespace qv::base {
class Clock;
class Scheduler;
}  // namespace qv::base
namespace qv::audio {
class AudioCoreV2;
class MethodChannelQuorvantaAudio;
}  // namespace qv::audio

namespace qv::listening {

class LivePlaybackService;
class RealtimeTimeshiftNative;

struct ListeningServiceBuild {
  std::unique_ptr<LivePlaybackService> service;
  // Why the native engine could not be built, when it could not. Asking
  // builds it if nothing has yet (main loop, while the service lives).
  std::function<std::optional<std::string>()> whyUnavailable;
  std::optional<std::string> unavailableReason() const {
    return whyUnavailable ? whyUnavailable() : std::nullopt;
  }
};

// The service over the native engine with the per-user DVR folder, or over
// the unavailable engine with the failure's text. The engine, and with it
// the media library, is built at the first start (or the first question
// that needs it), not here. libraryFolder: where libquorvanta_media.so lies
// (beside the executable by default).
ListeningServiceBuild createListeningService(base::Scheduler& scheduler, base::Clock& clock,
                                             std::optional<std::string> libraryFolder = {});

// The native archive under the per-user archive root, bound to the media
// library at its first use, or the unavailable repository.
std::unique_ptr<ArchiveRepository> createArchiveRepository(
    ArchiveIdentityProvider identity, ArchiveAudioCoreProvider audioCore,
    base::Scheduler& scheduler, std::optional<std::string> libraryFolder = {});

// The archive's view of the voice core (which must outlive it); none
// without one.
std::shared_ptr<ArchiveAudioCore> archiveAudioCoreOver(audio::AudioCoreV2* core);

// The listening engine's way to the audio plug-in: each operation is the
// plug-in client's control method of the same name.
class NativeProgramOutputAttachment final : public ProgramOutputAttachmentPort {
 public:
  // The client must outlive the attachment's calls.
  explicit NativeProgramOutputAttachment(audio::MethodChannelQuorvantaAudio& audio)
      : audio_(audio) {}

  // Always as signed 16-bit mono at 48 kHz, whatever was asked for.
  QCoro::Task<bool> attachProgramOutputSource(ProgramAudioOutputFormat format,
                                              int64_t outputToken) override;
  QCoro::Task<> detachProgramOutputSource(int64_t outputToken) override;
  QCoro::Task<bool> startHlsDecoder(int64_t pcmInputToken, std::string playlistUrl,
                                    std::string sessionTokenQuery,
                                    std::optional<std::string> title) override;
  QCoro::Task<> stopHlsDecoder() override;
  QCoro::Task<bool> seekHlsBehindLive(std::chrono::microseconds offset) override;
  QCoro::Task<bool> returnHlsToLive() override;
  QCoro::Task<> setHlsDecoderPaused(bool paused) override;
  QCoro::Task<HlsSeekableWindow> getHlsSeekableWindow() override;

 private:
  audio::MethodChannelQuorvantaAudio& audio_;
};

}  // namespace qv::listening
