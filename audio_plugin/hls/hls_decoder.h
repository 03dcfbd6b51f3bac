#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hls/hls_fetch.h"
#include "hls/hls_session_state.h"
#include "host/hls_decoder_port.h"
#include "media_module/audio_media_module.h"

class QObject;
class QTimer;

namespace qv::hls {

// The host's HLS decoder: checks the arguments, runs each session on a
// thread of its own and steers it. start() answers through its callback
// when the session published (at most 30 s later), so the platform thread
// never waits for the network; stop() ends the pump at once and leaves the
// session thread to wind down (its fetches are aborted), joined later. The
// media module (FFmpeg) is opened at the first start.
class HlsDecoder final : public audio::HlsDecoderPort {
 public:
  static constexpr int kStartTimeoutMs = 30000;

  // An empty module folder: the folder of the library this is linked into.
  explicit HlsDecoder(HlsFetcher::Options fetch = {}, std::string moduleFolder = {});
  ~HlsDecoder() override;
  HlsDecoder(const HlsDecoder&) = delete;
  HlsDecoder& operator=(const HlsDecoder&) = delete;

  void start(std::string playlistUrl, std::string query, uint64_t inputToken,
             audio::MediaSubmitHlsFn submit, Done done) override;
  void stop() override;
  bool setPaused(bool paused) override;
  bool setVolume(float volume) override;
  bool seekBehindLive(double seconds) override;
  bool returnToLive() override;
  double windowSeconds() const override;
  bool failed() const override;
  std::string lastError() const override;

  bool running() const;
  // Media segments the current (or last) session skipped.
  uint32_t skippedSegments() const;
  // The step the last session reached ("running" once it is up).
  std::string stage() const;
  // Time limits of a start (tests shorten them).
  void setStartTimeoutMs(int ms) { startTimeoutMs_ = ms; }
  void setFirstAudioTimeoutMs(int ms) { firstAudioTimeoutMs_ = ms; }

 private:
  void onPublished(const std::shared_ptr<HlsSessionState>& state);
  void answer(int result);
  bool guarded(const std::function<void(HlsSessionState&)>& change);
  void reap(bool all);

  HlsFetcher::Options fetch_;
  std::string moduleFolder_;
  const qv_audio_media_module* media_ = nullptr;
  std::string loadError_;  // why the last start could not open the module
  std::unique_ptr<QObject> context_;
  std::unique_ptr<QTimer> startTimer_;
  std::shared_ptr<HlsSessionState> state_;
  Done pending_;
  float volume_ = 1.0f;
  int startTimeoutMs_ = kStartTimeoutMs;
  int firstAudioTimeoutMs_ = 20000;
  struct Retired {
    std::thread thread;
    std::shared_ptr<HlsSessionState> state;
  };
  std::vector<Retired> threads_;
};

// The query as the session takes it: one leading "?" dropped; empty, or
// holding "=" and none of "?", "#", CR, LF, space, tab. False wipes it.
bool normaliseQuery(std::string& query);

}  // namespace qv::hls
