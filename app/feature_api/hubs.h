// Small hubs through which parts that do not know each other share live
// state: the call's link quality, the microphone level, and claims on the
// shell's background.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "base/broadcast.h"
#include "feature_api/call_types.h"

namespace qv::base {
class Clock;
}

namespace qv::feature {

// The quality of the call's media link as the voice session layer last
// reported it; readings go stale after a while. One per process.
class LinkStatsHub {
 public:
  static constexpr std::int64_t kLinkFreshMs = 5000;
  static constexpr std::int64_t kAudioFreshMs = 3000;
  using DiagSink = std::function<void(const std::string& event, const std::string& detail)>;

  // Ages run on the clock's wall time.
  explicit LinkStatsHub(const base::Clock& clock);
  // On the real clock, created on first use.
  static LinkStatsHub& instance();

  void reportLink(bool relayed, std::optional<double> rttMs);
  void reportAudio(int underruns);
  void reportFixConnection(bool fixing);

  LinkCarrier carrier() const;
  std::optional<double> rttMs() const;
  int audioUnderruns() const;
  bool relayed() const { return relayed_; }
  bool fixConnection() const { return fixConnection_; }

  // The call diagnostic log, while the session layer has installed it.
  void setDiag(DiagSink diag) { diag_ = std::move(diag); }
  const DiagSink& diag() const { return diag_; }

  base::Broadcast<>& changes() { return changes_; }

 private:
  std::int64_t now() const;

  const base::Clock& clock_;
  DiagSink diag_;
  LinkCarrier carrier_ = LinkCarrier::unknown;
  bool relayed_ = false;
  std::optional<double> rttMs_;
  int audioUnderruns_ = 0;
  bool fixConnection_ = false;
  std::int64_t linkAt_ = 0;
  std::int64_t audioAt_ = 0;
  base::Broadcast<> changes_;
};

enum class AudioAnalysisSource { microphone };
std::string toString(AudioAnalysisSource source);

struct AudioAnalysisFrame {
  AudioAnalysisSource source = AudioAnalysisSource::microphone;
  std::int64_t timeUs = 0;  // wall time the level was taken, microseconds since the epoch
  double level = 0;         // 0..1 once normalised
  // Source microphone, the same time, the level clamped to 0..1 (NaN → 0).
  AudioAnalysisFrame normalized() const;
  bool operator==(const AudioAnalysisFrame&) const = default;
};

// The microphone level for modules; one per host.
class AudioAnalysisHub {
 public:
  base::Broadcast<AudioAnalysisFrame>& frames() { return frames_; }
  bool hasListeners() const { return frames_.listenerCount() > 0; }
  // Drops the frame while nobody listens.
  void publish(const AudioAnalysisFrame& frame);

 private:
  base::Broadcast<AudioAnalysisFrame> frames_;
};

// Owners ask the shell to suspend its background (a game that wants the
// whole stage); `suspended` follows whether anybody claims, applied after
// the next drawn frame. One per process.
class BackgroundSuspendGate {
 public:
  using AddNextFrame = std::function<void(std::function<void()> afterFrame)>;
  using RequestFrame = std::function<void()>;

  static BackgroundSuspendGate& instance();

  // Where frames come from; without a source a change applies at once.
  void setFrameSource(AddNextFrame addNextFrame, RequestFrame requestFrame);
  void clearFrameSource() { setFrameSource(nullptr, nullptr); }

  void claim(const void* owner, bool claimed);
  bool suspended() const { return suspended_; }
  base::Broadcast<bool>& suspendedChanges() { return suspendedChanges_; }

 private:
  void apply();

  std::set<const void*> owners_;
  bool suspended_ = false;
  AddNextFrame addNextFrame_;
  RequestFrame requestFrame_;
  base::Broadcast<bool> suspendedChanges_;
};

// Owners say that a layer of theirs covers the call's stage (the expanded
// game dock is no route, so the stage's own cover check cannot see it); the
// stage pauses while anybody does. Applies at once. One per process.
class StageCover {
 public:
  static StageCover& instance();

  void claim(const void* owner, bool covers);
  bool covered() const { return !owners_.empty(); }
  base::Broadcast<bool>& changes() { return changes_; }

 private:
  std::set<const void*> owners_;
  base::Broadcast<bool> changes_;
};

}  // namespace qv::feature
