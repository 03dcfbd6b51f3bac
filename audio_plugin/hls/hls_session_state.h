#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class QObject;

namespace qv::hls {

class SessionContext;

inline constexpr double kReturnToLive = 1e12;

// What the platform thread and one session share. The fields under `lock`
// are the session's requests and outcome; the atomics are read and written
// without it.
struct HlsSessionState {
  std::mutex lock;
  bool stopRequested = false;
  bool pauseRequested = false;
  bool published = false;
  bool pipelineRunning = false;
  double seekRequest = -1.0;  // seconds behind live; kReturnToLive
  std::string errorText;
  std::string stage;  // the step the session is in ("running" once up)
  // Where wakes of the session thread go, and where the outcome is
  // reported; null once the receiver is gone.
  SessionContext* sessionContext = nullptr;
  QObject* decoderContext = nullptr;
  // Runs on the decoder's thread once the session published its start.
  std::function<void()> onPublished;

  std::atomic<bool> callbacksEnabled{false};
  std::atomic<bool> failed{false};
  std::atomic<int32_t> callbacksInFlight{0};
  std::atomic<double> windowSeconds{0.0};
  std::atomic<float> volume{1.0f};
  // Media segments the session gave up on (refused, undecryptable, or
  // still failing after their retries).
  std::atomic<uint32_t> skippedSegments{0};
  // The session thread has finished (its thread can be joined at once).
  std::atomic<bool> ended{false};
};

}  // namespace qv::hls
