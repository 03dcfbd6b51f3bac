#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/program_mixer.h"

namespace quorvanta::media {

// Values of qv_media_get_state. No operation produces 8.
enum PlayoutState : uint8_t {
  kStateIdle = 0,
  kStateStarting = 1,
  kStateConnecting = 2,
  kStateLive = 3,
  kStateStalled = 4,
  kStateDvrPending = 5,
  kStateRewound = 6,
  kStateReturning = 7,
  kStateFailed = 9,
};

// The port the engine drives its HLS decoder through.
class HlsDecoderPort {
 public:
  virtual ~HlsDecoderPort() = default;
  virtual bool start(const std::string& playlistUrl, const std::string& tokenQuery) = 0;
  virtual void tick() = 0;
  virtual void stop() = 0;
};

// The audio plug-in decodes HLS and pushes PCM into the engine; this decoder
// only keeps the flags the engine's input path reads.
class PlatformPcmHlsDecoder final : public HlsDecoderPort {
 public:
  struct Callbacks {
    std::function<void()> onFirstAudio;
    std::function<void()> onStall;
    std::function<void()> onResume;
    std::function<void(const char*)> onError;
  };

  explicit PlatformPcmHlsDecoder(Callbacks callbacks) : callbacks_(std::move(callbacks)) {}

  bool start(const std::string& playlistUrl, const std::string& tokenQuery) override;
  void tick() override {}
  void stop() override { running_.store(false, std::memory_order_release); }

  bool running() const { return running_.load(std::memory_order_acquire); }
  // True exactly once per start: the first audio after it.
  bool takeFirstAudio() { return !firstAudioSent_.exchange(true, std::memory_order_acq_rel); }
  const Callbacks& callbacks() const { return callbacks_; }

 private:
  Callbacks callbacks_;
  std::atomic<bool> running_{false};
  std::atomic<bool> firstAudioSent_{true};
};

// The playout state shared by the engine's control functions, its HLS
// input, the program output and the DVR read worker. Every transition is a
// compare-exchange from the states it may leave, so no thread overwrites
// another's newer state.
class PlayoutSession {
 public:
  PlayoutSession(LiveQueue& live, DvrQueue& dvr, std::atomic<uint64_t>& underrunFrames)
      : mixer(live, dvr, underrunFrames), dvr_(dvr) {}

  void setDecoder(HlsDecoderPort* decoder) { decoder_ = decoder; }

  uint8_t state() const { return state_.load(std::memory_order_acquire); }
  uint64_t epochCounter() const { return epochCounter_.load(std::memory_order_acquire); }
  DvrQueue& dvrQueue() { return dvr_; }

  // idle -> starting -> connecting; the decoder's refusal fails the session.
  bool start(const std::string& playlistUrl, const std::string& tokenQuery);
  void stop();
  // live/stalled/DVR -> DVR pending with a new epoch.
  bool beginDvr();
  // DVR pending with that epoch still current -> rewound, playing the DVR.
  bool startDvr(uint64_t epoch);
  // DVR pending or rewound -> returning -> live with a new epoch.
  bool returnToLive();
  void fail();

  bool transition(uint8_t from, uint8_t to);

  ProgramMixer mixer;

 private:
  uint64_t nextEpoch();

  HlsDecoderPort* decoder_ = nullptr;
  DvrQueue& dvr_;
  std::atomic<uint8_t> state_{kStateIdle};
  std::atomic<uint64_t> epochCounter_{0};
};

}  // namespace quorvanta::media
