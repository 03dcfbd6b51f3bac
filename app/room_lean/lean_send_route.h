#pragma once
// The call engine's direct audio route, for the audio port's media thread:
// the send targets of the links that are ready and wanted, and the counts
// of the ranges they took and refused. The main loop sets the targets when
// its pairs change and closes the route before it stops; the media thread
// sends through it as the voice core hands over captured ranges, so a
// stalled main loop does not hold back sent voice. Every method may be
// called from any thread. send() runs under the route's mutex: once
// setTargets() or close() returned, no send reaches a target left out.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "room_media/lean/lean_link_sender.h"

namespace qv::room_lean {

class LeanSendRoute {
 public:
  using Targets = std::vector<std::shared_ptr<room_media::LeanRangeTarget>>;

  // Ignored once closed.
  void setTargets(Targets targets);
  // No send from now on.
  void close();
  bool closed() const;

  // A captured range, as the engine's own send takes it: a shutoff packet
  // keeps the lane's mark, audio goes out marked.
  void send(std::int64_t frame, std::span<const std::uint8_t> buffer, std::size_t offset,
            std::size_t length, int frameMs, bool marker);

  // Ranges a target took, and refused while its link was ready.
  std::int64_t sent() const;
  std::int64_t shed() const;

 private:
  mutable std::mutex mutex_;
  Targets targets_;
  bool closed_ = false;
  std::int64_t sent_ = 0, shed_ = 0;
};

}  // namespace qv::room_lean
