#pragma once
// A lean audio lane in the product: its quality preference and active
// quality text are the audio client's notifiers, its speech route updates go
// to the process's echo-canceller route policy, and its encoder decisions
// reach the encoder adaptation over the voice core and the link source and
// the links' class-wide FEC setting.
#include <memory>

namespace qv::audio {
class AudioCoreV2;
class AudioLinkSource;
class LeanAudioAdaptation;
}  // namespace qv::audio
namespace qv::base {
class Scheduler;
}

namespace qv::room_media {

class LeanAudioLane;

class LeanAudioLaneBinding {
 public:
  // linkSource: none gives a source that always reports unknown; a given
  // one must outlive the binding. The lane must outlive the binding, which
  // disposes it.
  LeanAudioLaneBinding(LeanAudioLane& lane, audio::AudioCoreV2& core,
                       audio::AudioLinkSource* linkSource, base::Scheduler& scheduler);
  ~LeanAudioLaneBinding();
  LeanAudioLaneBinding(const LeanAudioLaneBinding&) = delete;
  LeanAudioLaneBinding& operator=(const LeanAudioLaneBinding&) = delete;

  audio::LeanAudioAdaptation& adaptation();

  // The adaptation and its fixed source; shared with a start or stop in
  // flight, so they outlive the binding until it ends.
  struct Parts;

 private:
  LeanAudioLane& lane_;
  std::shared_ptr<Parts> parts_;
};

}  // namespace qv::room_media
