#pragma once
// The lean audio lane's encoder adaptation: while the lane is on the lean
// wire its decisions reach the voice core and the link class is watched.
#include <QCoroTask>

#include <functional>
#include <string>

#include "audio/audio_decision.h"
#include "audio/audio_link_source.h"
#include "audio/change_notifier.h"
#include "base/subscription.h"

namespace qv::audio {

class LeanAudioAdaptation {
 public:
  LeanAudioAdaptation(AudioCoreV2& core, AudioLinkSource& linkSource)
      : linkSource_(linkSource), applier_(core) {}

  QCoro::Task<void> start();
  QCoro::Task<void> stop();
  bool running() const { return running_; }
  // False before start and after stop.
  bool onTransportDecision(const AudioControllerDecision& decision);
  const AudioDecisionApplier& applier() const { return applier_; }

 private:
  AudioLinkSource& linkSource_;
  AudioDecisionApplier applier_;
  base::Subscription linkChanges_;
  bool running_ = false;
};

// Calls of other applications holding the audio. Nothing on this platform
// reports them, so it never finds one.
class ExternalCallGuard : public ChangeNotifier {
 public:
  ExternalCallGuard() = default;
  static ExternalCallGuard& instance();

  QCoro::Task<bool> query();
  // Nothing to watch; the cancel function does nothing.
  std::function<void()> watch(std::function<void()> onChange);
  const std::string& source() const { return source_; }
  bool active() const { return active_; }

 private:
  std::string source_;
  bool active_ = false;
};

}  // namespace qv::audio
