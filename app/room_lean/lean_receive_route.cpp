/*
 * Moves waiting voice frames from the peers' receivers to a playback callback and keeps receive
 * statistics beside it. poll() updates the peer's state and the totals before it hands a frame on;
 * rx(), received() and the gap watch read them back. One non-recursive mutex guards it all and is
 * held during the callback, so `play` must not call back into the route.
 */
#include "room_lean/lean_receive_route.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "room_media/lean/lean_audio_codec.h"

namespace qv::room_lean {

void LeanReceiveRoute::setEntries(std::vector<Entry> entries) {
  std::lock_guard lock(mutex_);
  if (!closed_) entries_ = std::move(entries);
}

void LeanReceiveRoute::close() {
  // Declared before the lock, so the receivers are let go after the mutex is released.
  std::vector<Entry> gone;
  std::lock_guard lock(mutex_);
  closed_ = true;
  gone.swap(entries_);
}

std::size_t LeanReceiveRoute::poll(const Play& play) {
  std::lock_guard lock(mutex_);
  std::size_t played = 0;
  for (const auto& entry : entries_) {
    played += entry.receiver->poll([&](const room_media::LeanInboundFrame& f) {
      const std::int64_t t = clock_.monotonicMs();
      PeerRx& rx = rx_[entry.peer];
      rx.lastFrame = t;
      rx.inSilence = room_media::leanSilenceAfter(rx.inSilence, f.payload());
      // A frame of 2 bytes or fewer updates lastFrame and inSilence but does not count as audio.
      if (f.length > 2) {
        ++received_;
        noteRxLocked(t);
        rx.lastHeard = t;
      }
      play(entry.peer, f);
    });
  }
  return played;
}

std::optional<LeanReceiveRoute::PeerRx> LeanReceiveRoute::rx(const std::string& peer) const {
  std::lock_guard lock(mutex_);
  auto it = rx_.find(peer);
  if (it == rx_.end()) return std::nullopt;
  return it->second;
}

std::int64_t LeanReceiveRoute::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void LeanReceiveRoute::noteRx(std::int64_t t) {
  std::lock_guard lock(mutex_);
  noteRxLocked(t);
}

void LeanReceiveRoute::noteRxLocked(std::int64_t t) {
  // Frames at 1000 and 1060 give a gap of 60. lastRx_ moves even with the watch closed, so the
  // first gap may begin before openGapWatch().
  if (watching_ && lastRx_) gapMax_ = std::max(gapMax_, t - *lastRx_);
  lastRx_ = t;
}

void LeanReceiveRoute::openGapWatch() {
  std::lock_guard lock(mutex_);
  watching_ = true;
  gapMax_ = 0;
}

std::int64_t LeanReceiveRoute::closeGapWatch() {
  std::lock_guard lock(mutex_);
  watching_ = false;
  return gapMax_;
}

}  // namespace qv::room_lean
