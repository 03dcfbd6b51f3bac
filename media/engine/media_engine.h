#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "dvr/dvr_ingest_worker.h"
#include "dvr/dvr_read_worker.h"
#include "dvr/dvr_segment_store.h"
#include "dvr/opus_archive_writer.h"
#include "dvr/opus_dvr_reader.h"
#include "engine/local_playback_device.h"
#include "engine/playout_session.h"
#include "engine/program_mixer.h"
#include "frame/token_tables.h"

namespace quorvanta::media {

// One HLS listening at a time with a DVR window behind live. The audio
// plug-in pushes decoded PCM in under the input token; playout goes to the
// local device or into the plug-in's mix under the output token.
class alignas(64) MediaEngine : public MediaSlotHolder {
 public:
  static constexpr uint32_t kSegmentDuration = 240000;
  static constexpr uint32_t kInitialPreSkip = 3840;
  static constexpr uint64_t kSamplesPerMinute = 2880000;
  static constexpr int64_t kStallMs = 6000;
  static constexpr uint32_t kMaxSeekMs = 10800000;

  // Null for bad arguments, no free media slot, or any failure.
  static MediaEngine* create(const char* directory, uint32_t windowMinutes, uint64_t byteBudget);
  ~MediaEngine();

  int32_t startHls(const char* playlistUrl, const char* tokenQuery);
  void stop();
  int32_t setPaused(bool paused);
  int32_t seekBehindLive(uint32_t milliseconds);
  int32_t returnToLive();
  int32_t setVolume(float volume);
  int32_t setArchiveIngest(bool on);
  int32_t setDvrWindowMinutes(uint32_t minutes);
  int32_t state();
  int32_t lastError() const { return lastError_.load(std::memory_order_acquire); }

  // Reached through the input token.
  int32_t submit(const int16_t* frames, uint32_t count);
  int32_t releaseHlsOutput();
  int32_t outputClockFrames(uint64_t* out);
  // Reached through the output token.
  int32_t mixS16(int16_t* buffer, uint32_t frames);
  int32_t mixF32(float* buffer, uint32_t frames);

  int32_t setExternalOutput(bool on);

  uint64_t liveEdgeSample() const { return store_.liveEdgeSample(); }
  uint64_t dvrDurationSamples() const { return store_.durationSamples(); }
  uint64_t dvrBytes() const { return store_.totalBytes(); }
  uint64_t playoutSample() const {
    return session_.mixer.playoutSample.load(std::memory_order_acquire);
  }
  uint64_t liveOverruns() const { return liveOverruns_.load(std::memory_order_relaxed); }
  uint64_t archiveOverruns() const { return archiveOverruns_.load(std::memory_order_relaxed); }
  uint64_t dvrOutputOverruns() const { return dvrOutputOverruns_.load(std::memory_order_relaxed); }
  uint64_t underrunFrames() const { return underrunFrames_.load(std::memory_order_relaxed); }
  // Blocks waiting for the ingest thread (for diagnostics and test peers).
  uint32_t ingestBacklog() const { return ingestQueue_.size(); }

 private:
  MediaEngine(std::filesystem::path directory, uint32_t windowMinutes, uint64_t byteBudget);
  void shutDown(bool clearOutputFlags);
  void chooseTimeline(const char* playlistUrl);
  bool mixReady() const;

  LiveQueue liveQueue_;
  IngestQueue ingestQueue_;
  std::atomic<bool> discontinuity_{false};
  std::atomic<bool> ingestEnabled_{true};
  std::atomic<uint64_t> liveOverruns_{0};
  std::atomic<uint64_t> archiveOverruns_{0};
  DvrSegmentStore store_;
  PlatformPcmHlsDecoder decoder_;
  PlayoutSession session_;
  DvrQueue dvrQueue_;
  std::atomic<uint64_t> dvrOutputOverruns_{0};
  OpusArchiveWriter writer_;
  DvrIngestWorker ingest_;
  OpusDvrReader reader_;
  DvrReadWorker readWorker_;
  std::atomic<uint64_t> underrunFrames_{0};
  LocalPlaybackDevice device_;

  std::atomic<int32_t> lastError_{0};
  std::atomic<bool> started_{false};
  std::atomic<bool> externalOutput_{false};
  std::atomic<bool> hlsInputOpen_{false};
  std::atomic<uint64_t> nextInputFrame_{0};
  std::atomic<int64_t> lastPcmMs_{0};
  std::atomic<bool> paused_{false};
  std::atomic<uint64_t> pausedSample_{0};
  // The timeline continues across restarts of one playlist.
  bool hadSession_ = false;
  std::string lastPlaylist_;
};

}  // namespace quorvanta::media
