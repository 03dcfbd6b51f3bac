/*
 * Sends and receives the realtime frames, limits how many go out and measures loss, rate and
 * round-trip time. The four kinds share one sequence number, while each has its own token bucket.
 * A received frame is checked for form, then for order, and only then counted and handed on: input
 * and snapshot payloads go to the listeners, a ping is answered with a pong, and a pong updates
 * the round-trip time. Times inside the link count from its creation.
 */
#include "games_core/realtime_link.h"

#include <algorithm>
#include <cmath>

#include "games_core/json.h"

namespace qv::games {

namespace {

double roundTenth(double v) {
  return std::round(v * 10.0) / 10.0;
}

}  // namespace

bool TokenBucket::tryTake(std::int64_t nowMs) noexcept {
  // At rate 40 the bucket holds 11 tokens, and an empty one has a whole token again after 25 ms.
  // Time is credited even when the call is refused, so last_ moves on either way.
  tokens_ = std::min(capacity_,
                     std::max(0.0, tokens_ + static_cast<double>(nowMs - last_) * rate_ / 1000.0));
  last_ = nowMs;
  if (tokens_ >= 1.0) {
    tokens_ -= 1.0;
    return true;
  }
  return false;
}

Json RealtimeStats::toJson() const {
  Json j = Json::object();
  j["sent"] = sent;
  j["recv"] = recv;
  j["old"] = old;
  j["rate"] = rate;
  j["bad"] = bad;
  j["lost"] = lost;
  std::int64_t seen = recv + lost;
  // One frame lost and two received give 33.3. Before the first frame the sum is zero and must not
  // be divided by.
  j["lossPct"] = seen == 0 ? 0.0 : roundTenth(100.0 * static_cast<double>(lost) / seen);
  j["rttMs"] = rttMs ? Json(roundTenth(*rttMs)) : Json(nullptr);
  j["sentPerSec"] = sentPerSec;
  j["recvPerSec"] = recvPerSec;
  return j;
}

// The buckets start at 0 because they are given clockMs, not the raw clock. The clock is kept by
// pointer and must outlive the link.
RealtimeLink::RealtimeLink(SendFn send, const base::Clock& clock)
    : send_(std::move(send)),
      clock_(&clock),
      originMs_(clock.monotonicMs()),
      input_(40, 0),
      snapshot_(25, 0),
      ping_(10, 0),
      pong_(12, 0) {
  frameBuf_.reserve(kHeader + kMaxPayload);
}

bool RealtimeLink::sendInput(std::span<const std::uint8_t> payload) {
  return sendFrame(RealtimeFrameKind::input, input_, payload);
}

bool RealtimeLink::sendSnapshot(std::span<const std::uint8_t> payload) {
  return sendFrame(RealtimeFrameKind::snapshot, snapshot_, payload);
}

void RealtimeLink::sendPing() {
  auto now = static_cast<std::uint32_t>(clockMs());
  const std::uint8_t stamp[4] = {
      static_cast<std::uint8_t>(now >> 24), static_cast<std::uint8_t>(now >> 16),
      static_cast<std::uint8_t>(now >> 8), static_cast<std::uint8_t>(now)};
  sendFrame(RealtimeFrameKind::ping, ping_, stamp);
}

bool RealtimeLink::sendFrame(RealtimeFrameKind kind, TokenBucket& bucket,
                             std::span<const std::uint8_t> payload) {
  if (disposed_) return false;
  // Checked before the bucket, so an oversized payload costs no token.
  if (payload.size() > kMaxPayload) {
    ++counters_.bad;
    return false;
  }
  if (!bucket.tryTake(clockMs())) {
    ++counters_.rate;
    return false;
  }
  // The first frame carries 1, and 65535 is followed by 0.
  std::uint16_t seq = static_cast<std::uint16_t>(sendSeq_ + 1);
  sendSeq_ = seq;
  frameBuf_.clear();
  frameBuf_.push_back(static_cast<std::uint8_t>(kind));
  frameBuf_.push_back(static_cast<std::uint8_t>(seq >> 8));
  frameBuf_.push_back(static_cast<std::uint8_t>(seq));
  frameBuf_.insert(frameBuf_.end(), payload.begin(), payload.end());
  // A send made from inside send_ (a pong answered while the peer
  // delivers) must not overwrite this frame: it gets the empty member
  // buffer while this one is out.
  std::vector<std::uint8_t> frame;
  frame.swap(frameBuf_);
  bool ok = send_ && send_(frame);
  // Takes back the buffer with its reserved space for the next frame.
  frame.swap(frameBuf_);
  if (ok) {
    ++counters_.sent;
    // The window is closed before counting, so this frame falls into the new one.
    updateWindow(clockMs());
    ++windowSent_;
  } else {
    sendSeq_ = static_cast<std::uint16_t>(seq - 1);
  }
  return ok;
}

void RealtimeLink::receiveRaw(std::span<const std::uint8_t> f) {
  if (disposed_) return;
  // The kind must be at most 3 before it is cast to the enum below.
  if (f.size() < kHeader || f.size() > kHeader + kMaxPayload || f[0] > 3) {
    ++counters_.bad;
    return;
  }
  auto seq = static_cast<std::uint16_t>((f[1] << 8) | f[2]);
  if (lastRecv_) {
    // The 16-bit difference survives the wrap: 0 after 65535 gives 1. After 10, frame 13 gives 3
    // and adds two lost frames, while 10 again gives 0 and 9 gives 65535, both dropped as old. A
    // late frame stays counted as lost.
    auto d = static_cast<std::uint16_t>(seq - *lastRecv_);
    if (!(d > 0 && d < 32768)) {
      ++counters_.old;
      return;
    }
    counters_.lost += d - 1;
  }
  lastRecv_ = seq;
  ++counters_.recv;
  updateWindow(clockMs());
  ++windowRecv_;

  auto payload = f.subspan(kHeader);
  switch (static_cast<RealtimeFrameKind>(f[0])) {
    case RealtimeFrameKind::input:
    case RealtimeFrameKind::snapshot:
      frames_.emit(std::vector<std::uint8_t>(payload.begin(), payload.end()));
      break;
    case RealtimeFrameKind::ping:
      if (payload.size() == 4) {
        const std::uint8_t echo[4] = {payload[0], payload[1], payload[2], payload[3]};
        sendFrame(RealtimeFrameKind::pong, pong_, echo);
      }
      break;
    case RealtimeFrameKind::pong:
      if (payload.size() == 4) {
        std::uint32_t stamp = (std::uint32_t{payload[0]} << 24) |
                              (std::uint32_t{payload[1]} << 16) | (std::uint32_t{payload[2]} << 8) |
                              std::uint32_t{payload[3]};
        // Unsigned subtraction stays right when the 32-bit clock wraps: a stamp of 4294967290 read
        // at 4 gives 10 ms. A stamp ahead of the clock turns into a huge value and fails the limit
        // below.
        std::uint32_t rtt = static_cast<std::uint32_t>(clockMs()) - stamp;
        if (rtt < kMaxRttMs) {
          double r = rtt;
          // The first sample is taken whole; later ones weigh a fifth, so 50 followed by 100 gives
          // 60.
          counters_.rttMs = counters_.rttMs ? *counters_.rttMs * 0.8 + r * 0.2 : r;
          ++counters_.pongs;
          samples_.push_back(r);
          if (samples_.size() > kMaxSamples) samples_.pop_front();
        }
      }
      break;
  }
}

void RealtimeLink::updateWindow(std::int64_t now) noexcept {
  std::int64_t span = now - windowStart_;
  if (span < 1000) return;
  // Divides by the real length, as a window closes only when something calls this: 50 frames in
  // 2500 ms give 20 per second.
  double secs = static_cast<double>(span) / 1000.0;
  counters_.sentPerSec = std::llround(static_cast<double>(windowSent_) / secs);
  counters_.recvPerSec = std::llround(static_cast<double>(windowRecv_) / secs);
  windowStart_ = now;
  windowSent_ = 0;
  windowRecv_ = 0;
}

RealtimeStats RealtimeLink::stats() {
  updateWindow(clockMs());
  RealtimeStats s = counters_;
  s.rttSamples.assign(samples_.begin(), samples_.end());
  return s;
}

}  // namespace qv::games
