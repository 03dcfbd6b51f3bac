#include "watchers/external_call_watcher.h"

#include <algorithm>

namespace qv::audio {

void ExternalCallWatcher::onPhoneStreams(int count, int64_t nowMs) {
  // The start time is written before the count that makes it matter.
  if (count > 0 && count_.load() == 0) since_.store(nowMs);
  count_.store(count);
}

bool ExternalCallWatcher::poll(bool active, int64_t nowMs) {
  if (!active) {
    armed_ = false;
    reported_ = false;
    return false;
  }
  if (!armed_) {
    // A call already running when our audio starts counts from now.
    armed_ = true;
    armedAtMs_ = nowMs;
  }
  if (reported_ || count_.load() <= 0) return false;
  const int64_t start = std::max(since_.load(), armedAtMs_);
  if (nowMs - start < kReportAfterMs) return false;
  reported_ = true;
  return true;
}

}  // namespace qv::audio
