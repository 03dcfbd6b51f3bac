#pragma once
// What kind of network link the computer uses, for the lean transport and
// its audio lanes.
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/broadcast.h"
#include "base/scheduler.h"
#include "engine/encodable_value.h"

namespace qv::audio {

class MethodChannelQuorvantaAudio;

enum class AudioLinkClass { wired, wifi, cellular, unknown };

struct AudioLinkInfo {
  AudioLinkClass linkClass = AudioLinkClass::unknown;
  bool expensive = false;
  bool constrained = false;

  bool operator==(const AudioLinkInfo&) const = default;
  // "AudioLinkInfo(AudioLinkClass.wifi, expensive: false, constrained: false)"
  std::string toString() const;
  static AudioLinkInfo unknownInfo() { return {}; }
};

const char* linkClassName(AudioLinkClass linkClass);

// An info when "linkClass" names a class; none otherwise.
std::optional<AudioLinkInfo> parseAudioLinkEvent(const engine::EncodableMap& map);

class AudioLinkSource {
 public:
  virtual ~AudioLinkSource() = default;
  virtual AudioLinkInfo current() const = 0;
  virtual base::Subscription changes(std::function<void(const AudioLinkInfo&)> listener) = 0;
  virtual QCoro::Task<void> start() = 0;
  virtual QCoro::Task<void> stop() = 0;
};

// Always unknown: the lane's source when it is given no platform source.
class StaticAudioLinkSource final : public AudioLinkSource {
 public:
  AudioLinkInfo current() const override { return {}; }
  base::Subscription changes(std::function<void(const AudioLinkInfo&)>) override { return {}; }
  QCoro::Task<void> start() override;
  QCoro::Task<void> stop() override;
};

// The plug-in's link watcher. One per process, shared by the lean transport
// host and every audio lane: each user starts and stops it, and the watcher
// runs while at least one user has it started. The first reading after a
// start is published at once; later ones settle for 750 ms, so a burst
// publishes only its last reading.
class PlatformAudioLinkSource final : public AudioLinkSource {
 public:
  static constexpr base::Millis kSettle{750};

  PlatformAudioLinkSource(MethodChannelQuorvantaAudio& client, base::Scheduler& scheduler);

  AudioLinkInfo current() const override { return current_; }
  base::Subscription changes(std::function<void(const AudioLinkInfo&)> listener) override {
    return changes_.subscribe(std::move(listener));
  }
  QCoro::Task<void> start() override;
  // Only the last user's stop turns the watcher off and forgets the reading
  // (without announcing it).
  QCoro::Task<void> stop() override;

  int users() const { return users_; }
  bool running() const { return users_ > 0; }

 private:
  void onLinkEvent(const engine::EncodableMap& map);
  void publish(const AudioLinkInfo& info);

  MethodChannelQuorvantaAudio& client_;
  base::Scheduler& scheduler_;
  AudioLinkInfo current_;
  base::Broadcast<AudioLinkInfo> changes_;
  base::Subscription linkEvents_;
  base::TimerHandle settle_;
  std::optional<AudioLinkInfo> pending_;
  bool firstSeen_ = false;
  int users_ = 0;
};

std::unique_ptr<PlatformAudioLinkSource> createPlatformAudioLinkSource(
    MethodChannelQuorvantaAudio& client, base::Scheduler& scheduler);

}  // namespace qv::audio
