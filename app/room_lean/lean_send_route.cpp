/*
 * Passes each captured audio range to the current targets and tallies their answers. The owner
 * swaps the target list while another thread sends, and one mutex covers the list, the closed flag
 * and both counts. After close() the list stays empty, so send() becomes a no-op.
 */
#include "room_lean/lean_send_route.h"

#include <utility>

#include "room_media/lean/lean_audio_codec.h"

namespace qv::room_lean {

void LeanSendRoute::setTargets(Targets targets) {
  std::lock_guard lock(mutex_);
  if (!closed_) targets_ = std::move(targets);
}

void LeanSendRoute::close() {
  Targets gone;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    gone.swap(targets_);
  }
}

bool LeanSendRoute::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void LeanSendRoute::send(std::int64_t frame, std::span<const std::uint8_t> buffer,
                         std::size_t offset, std::size_t length, int frameMs, bool marker) {
  const bool shutoff = room_media::isLeanShutoff(buffer, offset, length);
  const bool marked = shutoff ? marker : true;
  std::lock_guard lock(mutex_);
  for (const auto& target : targets_) {
    // Counts are per target: a range taken by two and refused by one adds 2 to sent_ and 1 to
    // shed_. The callee takes length before offset, the reverse of send().
    switch (target->sendGatedRange(buffer, frameMs, length, offset, marked, frame)) {
      case room_media::LeanRangeSend::sent:
        ++sent_;
        break;
      case room_media::LeanRangeSend::refused:
        ++shed_;
        break;
      case room_media::LeanRangeSend::closed:
        break;
    }
  }
}

std::int64_t LeanSendRoute::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::int64_t LeanSendRoute::shed() const {
  std::lock_guard lock(mutex_);
  return shed_;
}

}  // namespace qv::room_lean
