/*
 * Numbers one peer's outgoing audio in 20 ms ticks and passes it to the attached connection. The
 * public sends lock the mutex and go through sendLocked, which picks a tick, sends, and records
 * the tick only on success. Numbered and unnumbered frames share one rising sequence.
 */
#include "room_media/lean/lean_link_sender.h"

#include <algorithm>

#include "base/clock.h"
#include "lean/lean_exception.h"
#include "room_media/lean/lean_link_connection.h"

namespace qv::room_media {

void LeanLinkSender::attach(LeanLinkConnection* connection) {
  std::lock_guard lock(mutex_);
  connection_ = connection;
}

void LeanLinkSender::detach() {
  std::lock_guard lock(mutex_);
  connection_ = nullptr;
  open_ = false;
}

void LeanLinkSender::setOpen(bool open) {
  std::lock_guard lock(mutex_);
  open_ = open;
}

bool LeanLinkSender::open() const {
  std::lock_guard lock(mutex_);
  return open_ && connection_ != nullptr;
}

// Adds up forward steps only. Readings of 100, 250, 240 and 260 give 0, 150, 150 and 160, so a
// clock that steps back cannot pull ticks back.
std::int64_t LeanLinkSender::elapsedMs() {
  const std::int64_t now = clock_.monotonicMs();
  if (lastMono_ && now > *lastMono_) elapsed_ += now - *lastMono_;
  if (!lastMono_ || now > *lastMono_) lastMono_ = now;
  return elapsed_;
}

std::int64_t LeanLinkSender::nextTick(std::optional<std::int64_t> n) {
  const std::int64_t elapsed = elapsedMs();
  std::int64_t base;
  if (n || lastNumberedTick_ < 0) {
    base = elapsed / 20;
  } else {
    // An unnumbered frame continues from the last numbered one: tick 50 sent at 1000 ms puts a
    // frame at 1400 ms on tick 70.
    base = lastNumberedTick_ + (elapsed - lastNumberedElapsed_) / 20;
  }
  const std::int64_t floor = lastTick_ + 1;
  std::int64_t tick = std::max(floor, base);
  if (n) {
    // Peer-facing numbers come from our own capture clock, but a caller may
    // pass anything: differences saturate instead of overflowing.
    if (!tickOffset_) {
      // The first numbered frame fixes the offset. If 500 goes out as tick 0, the offset is 500
      // and frame 503 becomes tick 3.
      std::int64_t offset = 0;
      if (__builtin_sub_overflow(*n, tick, &offset)) offset = 0;
      tickOffset_ = offset;
    }
    std::int64_t wanted = 0;
    if (__builtin_sub_overflow(*n, *tickOffset_, &wanted)) wanted = floor;
    tick = std::max(floor, wanted);
  }
  // Caps a leap: after tick 10, a wanted 20000 becomes 16394. The first send has nothing to leap
  // from and is exempt.
  if (lastTick_ != -1 && tick - lastTick_ > kMaxTickJump) tick = lastTick_ + kMaxTickJump;
  return tick;
}

template <class Send>
bool LeanLinkSender::sendLocked(int frameMs, std::optional<std::int64_t> n, const Send& send) {
  if (!connection_) return false;
  const std::int64_t tick = nextTick(n);
  try {
    send(static_cast<std::uint64_t>(tick));
  } catch (const lean::LeanException&) {
    // lastTick_ is untouched, so the refused number can be used again.
    return false;
  }
  // A 40 ms frame fills two slots, so its second one is marked used as well.
  lastTick_ = tick + (frameMs == 40 ? 1 : 0);
  lastSendElapsed_ = elapsed_;
  if (n) {
    lastNumberedTick_ = tick;
    lastNumberedElapsed_ = elapsed_;
  }
  return true;
}

bool LeanLinkSender::frameLocked(std::span<const std::uint8_t> payload, int frameMs, bool voiced,
                                 std::optional<std::int64_t> n) {
  return sendLocked(frameMs, n, [&](std::uint64_t tick) {
    connection_->sendAudio(tick, payload, lean::AudioFlags{voiced, frameMs == 40 ? 40 : 20});
  });
}

bool LeanLinkSender::rangeLocked(std::span<const std::uint8_t> bytes, int frameMs,
                                 std::size_t length, std::size_t offset, bool voiced,
                                 std::int64_t n) {
  return sendLocked(frameMs, n, [&](std::uint64_t tick) {
    connection_->sendAudioRange(tick, bytes, offset, length, frameMs == 40 ? 40 : 20, voiced);
  });
}

bool LeanLinkSender::sendFrame(int frameMs, std::span<const std::uint8_t> payload, bool voiced,
                               std::optional<std::int64_t> n) {
  std::lock_guard lock(mutex_);
  return frameLocked(payload, frameMs, voiced, n);
}

bool LeanLinkSender::sendRange(std::span<const std::uint8_t> bytes, int frameMs, std::size_t length,
                               std::size_t offset, bool voiced, std::int64_t frameNumber) {
  std::lock_guard lock(mutex_);
  return rangeLocked(bytes, frameMs, length, offset, voiced, frameNumber);
}

void LeanLinkSender::keepAlive(std::int64_t quietMs) {
  std::lock_guard lock(mutex_);
  const std::int64_t elapsed = elapsedMs();
  // Only successful sends count, so after a refused keepalive the next call tries again.
  if (lastSendElapsed_ && elapsed - *lastSendElapsed_ < quietMs) return;
  frameLocked({}, 20, false, std::nullopt);
}

LeanRangeSend LeanLinkSender::sendGatedRange(std::span<const std::uint8_t> bytes, int frameMs,
                                             std::size_t length, std::size_t offset, bool voiced,
                                             std::int64_t frameNumber) {
  std::lock_guard lock(mutex_);
  // Checked under the same lock as the send, so neither setOpen(false) nor detach() can slip in
  // between.
  if (!open_ || !connection_) return LeanRangeSend::closed;
  try {
    return rangeLocked(bytes, frameMs, length, offset, voiced, frameNumber)
               ? LeanRangeSend::sent
               : LeanRangeSend::refused;
  } catch (...) {
    return LeanRangeSend::refused;
  }
}

}  // namespace qv::room_media
