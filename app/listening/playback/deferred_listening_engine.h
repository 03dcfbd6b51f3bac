#pragma once
// Builds the listening engine at its first real use instead of at start: the
// native engine maps the media library and its codecs, which a user who
// never listens does not need. Until then it answers as an idle engine
// would: stopping does nothing, a voice output wish and the program output
// are kept for the engine. Main loop only, as the engine it builds.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/subscription.h"
#include "listening/playback/listening_engine.h"

namespace qv::listening {

class DeferredListeningEngine final : public VoiceOutputAwareListeningEngine {
 public:
  // Throws with the reason when the native engine cannot be built; the
  // engine then fails as UnavailableListeningEngine does.
  using Open = std::function<std::unique_ptr<ListeningEngine>()>;

  explicit DeferredListeningEngine(Open open);
  ~DeferredListeningEngine() override;

  // Builds the engine if nothing has yet; why it could not, when it could
  // not.
  const std::optional<std::string>& unavailableReason();
  bool opened() const { return engine_ != nullptr; }

  QCoro::Task<> startHls(HlsSource source) override;
  QCoro::Task<> stop() override;
  QCoro::Task<> pause() override;
  QCoro::Task<> seekBehindLive(std::chrono::microseconds offset) override;
  QCoro::Task<> returnToLive() override;
  QCoro::Task<> setVoiceOutputActive(bool active) override;
  QCoro::Task<> dispose() override;
  void configureProgramOutputAttachment(
      std::shared_ptr<ProgramOutputAttachmentPort> attachment) override;
  bool supportsConcurrentVoiceOutput() const override;
  // Until the first use as the native engine; after a failed open, not.
  bool handlesVoiceOutput() const override;
  base::Broadcast<PlaybackPhase>& states() override { return states_; }
  base::Broadcast<PlaybackTelemetry>& telemetry() override { return telemetry_; }

 private:
  ListeningEngine& engine();
  VoiceOutputAwareListeningEngine* native() const;

  Open open_;
  std::unique_ptr<ListeningEngine> engine_;
  std::optional<std::string> unavailableReason_;
  std::shared_ptr<ProgramOutputAttachmentPort> attachment_;
  bool voiceOutputWanted_ = false;
  bool disposed_ = false;
  base::Broadcast<PlaybackPhase> states_;
  base::Broadcast<PlaybackTelemetry> telemetry_;
  base::Subscription phases_;
  base::Subscription telemetryFeed_;
};

}  // namespace qv::listening
