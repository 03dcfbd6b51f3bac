#pragma once

#include <atomic>
#include <cstdint>

namespace qv::audio {

// Another application's call, seen as its phone-role streams: reported once
// per active period of our own audio, after it has lasted 2 s.
class ExternalCallWatcher {
 public:
  static constexpr int64_t kReportAfterMs = 2000;

  // From the sound server's thread: how many phone streams other
  // applications hold now.
  void onPhoneStreams(int count, int64_t nowMs);
  // Platform thread, every maintenance tick.
  bool poll(bool active, int64_t nowMs);

 private:
  std::atomic<int> count_{0};
  std::atomic<int64_t> since_{0};
  bool armed_ = false;
  bool reported_ = false;
  int64_t armedAtMs_ = 0;
};

}  // namespace qv::audio
