#pragma once
// The call engine's direct receive route, for the audio port's media
// thread: one entry per peer whose frames the engine plays as they come
// (its link ready and proven, the peer in the roster, audible and not
// blocked, no group, the wire on), read off the main loop straight into
// the playout, so a stalled main loop does not hold back received voice.
// It keeps what the engine's own receive path keeps of those frames: per
// peer when the last frame and the last audio came and whether the peer
// is in an intentional silence, the count of audio frames, and the
// receive-gap watch, which the engine's own path feeds too. Every method
// may be called from any thread; poll() runs under the route's mutex, so
// once setEntries() or close() returned no poll reads a receiver left out.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "room_media/lean/lean_inbound_frame.h"
#include "room_media/lean/lean_link_receiver.h"

namespace qv::base {
class Clock;
}

namespace qv::room_lean {

class LeanReceiveRoute {
 public:
  struct Entry {
    std::string peer;
    std::shared_ptr<room_media::LeanLinkReceiver> receiver;
  };
  struct PeerRx {
    std::int64_t lastFrame = 0;
    std::optional<std::int64_t> lastHeard;
    bool inSilence = false;
  };
  using Play = std::function<void(const std::string& peer, const room_media::LeanInboundFrame&)>;

  // The clock must be readable from the media thread.
  explicit LeanReceiveRoute(const base::Clock& clock) : clock_(clock) {}

  // Ignored once closed.
  void setEntries(std::vector<Entry> entries);
  void close();
  // The waiting frames of every entry, in each peer's order, to `play`.
  std::size_t poll(const Play& play);

  std::optional<PeerRx> rx(const std::string& peer) const;
  std::int64_t received() const;
  // A frame with audio heard at t, on either path.
  void noteRx(std::int64_t t);
  // The longest gap between frames heard since the watch opened.
  void openGapWatch();
  std::int64_t closeGapWatch();

 private:
  void noteRxLocked(std::int64_t t);

  const base::Clock& clock_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  bool closed_ = false;
  std::map<std::string, PeerRx> rx_;
  std::int64_t received_ = 0;
  std::optional<std::int64_t> lastRx_;
  bool watching_ = false;
  std::int64_t gapMax_ = 0;
};

}  // namespace qv::room_lean
