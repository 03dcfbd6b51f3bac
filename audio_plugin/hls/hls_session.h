#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hls/hls_fetch.h"
#include "hls/hls_frame_pump.h"
#include "hls/hls_media_playlist.h"
#include "hls/hls_playlist_rules.h"
#include "hls/hls_session_state.h"
#include "media_module/media_module_loader.h"

#include <QObject>

class QEventLoop;
class QTimer;

namespace QCoro {
template <typename T>
class Task;
}

namespace qv::hls {

class HlsSession;

// The receiver of the work the decoder sends to a session's thread.
class SessionContext : public QObject {
 public:
  explicit SessionContext(HlsSession* s) : session(s) {}
  HlsSession* const session;
};

struct HlsSessionArgs {
  std::string playlistUrl;
  std::string query;  // checked already; wiped when the session ends
  uint64_t inputToken = 0;
  SubmitFn submit = nullptr;
  HlsFetcher::Options fetch;
  int firstAudioTimeoutMs = 20000;
  const qv_audio_media_module* media = nullptr;  // loaded; decodes the segments
};

// One HLS session on the thread that calls run(): the pipeline start
// (root playlist checked and rewritten, the audio playlist chosen, the first
// audio decoded), then the segment scheduler with the control loop, then
// the teardown. The scheduler plays the audio rendition (or an audio-only
// variant) from window - 6 s, reloads the media playlist every target
// duration and keeps its place by media sequence and offset.
class HlsSession {
 public:
  static constexpr double kLiveOffsetSeconds = 6.0;
  static constexpr double kAheadSeconds = 6.0;
  static constexpr size_t kRingFrames = 48000 * 16;
  // A failing segment or init section is tried at most this many more
  // times, after kRetryBackoffMs, then twice that.
  static constexpr int kSegmentRetries = 2;
  static constexpr int kRetryBackoffMs = 200;

  HlsSession(std::shared_ptr<HlsSessionState> state, HlsSessionArgs args);
  ~HlsSession();
  HlsSession(const HlsSession&) = delete;
  HlsSession& operator=(const HlsSession&) = delete;

  void run();
  // Session thread (posted there by the decoder).
  void onStop();
  void wake();

 private:
  QCoro::Task<void> main();
  QCoro::Task<int32_t> startPipeline();
  QCoro::Task<void> controlLoop();
  QCoro::Task<int32_t> validateTree(std::string text, HlsUri playlist, int depth);
  QCoro::Task<int32_t> loadMediaPlaylist();
  // How one attempt at a segment ended.
  enum class Outcome {
    played,
    refused,        // by the rules or the server: skipped at once
    transient,      // 404, 5xx or stalled: retried while its deadline allows
    undecryptable,  // its key does not open it
    abandoned,      // the session stops or the place moved
  };
  struct Attempt {
    Outcome outcome = Outcome::refused;
    std::string error;  // "<stage>: ..." for an undecryptable one
    std::vector<uint8_t> bytes;
  };
  static Outcome failureOf(const FetchResult& r, bool aborted);

  QCoro::Task<void> feed();
  QCoro::Task<Attempt> playSegment(MediaSegment segment);
  QCoro::Task<Attempt> key(std::string uri);
  QCoro::Task<Attempt> init(const MediaSegment& segment);
  QCoro::Task<void> sleep(int ms);
  std::chrono::steady_clock::time_point playoutDeadline() const;
  bool seekPending();
  void place(double secondsFromWindowStart);
  void setStage(const char* label);
  bool stopping();
  void publish(bool up);
  void teardown();
  size_t pushPending();
  size_t bufferedFrames() const;

  std::shared_ptr<HlsSessionState> state_;
  HlsSessionArgs args_;
  std::string stage_;
  std::string explicitError_;
  std::optional<HlsUri> root_;
  std::optional<HlsUri> mediaUri_;
  KeyUriSet keys_;
  InitSegmentMap inits_;
  std::set<std::string> visited_;
  MediaPlaylist media_;
  bool haveMedia_ = false;
  std::unique_ptr<HlsFetcher> fetcher_;
  std::unique_ptr<PcmRing> ring_;
  std::unique_ptr<HlsFramePump> pump_;
  audio::MediaDecoder decoder_;
  std::map<std::string, std::vector<uint8_t>> keyCache_;
  std::map<std::string, std::vector<uint8_t>> initCache_;
  std::vector<float> pending_;
  size_t pendingAt_ = 0;
  uint64_t nextSequence_ = 0;
  // Set while starting when a segment's key does not open it: the start
  // ends with this text instead of waiting for the first audio.
  std::string undecryptable_;
  bool started_ = false;
  std::chrono::steady_clock::time_point firstAudioDeadline_;
  double skipSeconds_ = 0.0;
  std::chrono::steady_clock::time_point lastReload_;
  bool appliedPause_ = false;
  bool wakePending_ = false;
  bool sleeping_ = false;
  bool finished_ = false;
  QEventLoop* loop_ = nullptr;
  SessionContext* context_ = nullptr;
  QTimer* waker_ = nullptr;
};

}  // namespace qv::hls
