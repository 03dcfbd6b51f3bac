#pragma once
// What the listening service drives, and what the native engine asks of the
// audio plug-in's HLS side.
#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/broadcast.h"
#include "listening/discovery/hls_source.h"
#include "listening/listening_snapshot.h"

namespace qv::listening {

// Where a listener tunes in.
enum class HlsPlaybackMode { live, beginning };

// The one form in which listening output joins the voice render path.
enum class ProgramAudioOutputFormat { s16Mono48k };

// The platform player's report of the server's own window.
struct HlsSeekableWindow {
  bool failed = false;
  // "durationSeconds" was in the answer, and its value when it is a number.
  bool durationPresent = false;
  std::optional<double> durationSeconds;
};

// The audio plug-in's HLS decoder and program-output mixing.
class ProgramOutputAttachmentPort {
 public:
  virtual ~ProgramOutputAttachmentPort() = default;
  virtual QCoro::Task<bool> attachProgramOutputSource(ProgramAudioOutputFormat format,
                                                      int64_t outputToken) = 0;
  virtual QCoro::Task<> detachProgramOutputSource(int64_t outputToken) = 0;
  virtual QCoro::Task<bool> startHlsDecoder(int64_t pcmInputToken, std::string playlistUrl,
                                            std::string sessionTokenQuery,
                                            std::optional<std::string> title) = 0;
  virtual QCoro::Task<> stopHlsDecoder() = 0;
  virtual QCoro::Task<bool> seekHlsBehindLive(std::chrono::microseconds offset) = 0;
  virtual QCoro::Task<bool> returnHlsToLive() = 0;
  virtual QCoro::Task<> setHlsDecoderPaused(bool paused) = 0;
  virtual QCoro::Task<HlsSeekableWindow> getHlsSeekableWindow() = 0;
};

class ListeningEngine {
 public:
  virtual ~ListeningEngine() = default;
  virtual QCoro::Task<> startHls(HlsSource source) = 0;
  virtual QCoro::Task<> stop() = 0;
  // Toggles: a paused engine resumes.
  virtual QCoro::Task<> pause() = 0;
  virtual QCoro::Task<> seekBehindLive(std::chrono::microseconds offset) = 0;
  virtual QCoro::Task<> returnToLive() = 0;
  virtual QCoro::Task<> dispose() = 0;
  // Emitted only on change.
  virtual base::Broadcast<PlaybackPhase>& states() = 0;
  virtual base::Broadcast<PlaybackTelemetry>& telemetry() = 0;
};

// An engine that can hand its output to the voice render path.
class VoiceOutputAwareListeningEngine : public ListeningEngine {
 public:
  virtual QCoro::Task<> setVoiceOutputActive(bool active) = 0;
  virtual void configureProgramOutputAttachment(
      std::shared_ptr<ProgramOutputAttachmentPort> attachment) = 0;
  virtual bool supportsConcurrentVoiceOutput() const = 0;
  // False when this engine stands for one that cannot take voice output.
  virtual bool handlesVoiceOutput() const { return true; }
};

}  // namespace qv::listening
