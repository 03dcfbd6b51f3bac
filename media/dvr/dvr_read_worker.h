#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "dvr/dvr_segment_store.h"
#include "engine/pcm_block.h"

namespace quorvanta::media {

class DvrReaderPort;
class PlayoutSession;

// Serves the engine's DVR requests on its own thread: the newest request
// wins, blocks carry the request's epoch, playout switches over after three
// queued blocks, and reading follows the segment chain toward live.
class DvrReadWorker {
 public:
  using ErrorFn = std::function<void(const char*)>;
  using NextSegmentFn = std::function<bool(uint64_t sample, SeekPoint& out)>;

  DvrReadWorker(PlayoutSession& session, DvrReaderPort& reader, ErrorFn onError,
                NextSegmentFn nextSegment);
  ~DvrReadWorker();

  bool request(const SeekPoint& point);
  void stop();
  bool running() const { return running_.load(std::memory_order_acquire); }

 private:
  void run();
  // Reads one request until it is done, replaced or stopped; counts the
  // blocks it queued and whether it failed.
  void serve(const SeekPoint& point, uint64_t generation, uint64_t epoch, uint32_t& delivered,
             bool& failed);
  bool current(uint64_t generation);
  // Waits up to `ms` for a stop or a newer request.
  void pause(uint64_t generation, int ms);

  PlayoutSession& session_;
  DvrReaderPort& reader_;
  ErrorFn onError_;
  NextSegmentFn nextSegment_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::mutex control_;
  std::mutex requestLock_;
  std::condition_variable wake_;
  SeekPoint pending_;
  uint64_t generation_ = 0;
  std::thread thread_;
  PcmBlock block_;
};

}  // namespace quorvanta::media
