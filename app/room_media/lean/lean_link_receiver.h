#pragma once
// A peer link's incoming audio for a call's media thread. The main loop
// attaches the connection, opens the gate while the link is ready and
// proven (its first audio seen), and the call engine says whether it
// wants the audio off the loop; while all three hold, the connection's
// incoming items are taken from the main loop's drains and poll() reads
// them: audio to the caller, anything else handed back to the main loop
// in order. Every method may be called from any thread; one mutex orders
// them, so once a call that closes the gate returned no poll reads the
// connection, and detach() comes before the connection goes.
#include <cstddef>
#include <functional>
#include <mutex>

#include "lean/lean_incoming.h"
#include "room_media/lean/lean_inbound_frame.h"

namespace qv::room_media {

class LeanLinkConnection;

// The audio item of a view as a frame (valid while the view is).
void readInbound(const lean::LeanIncomingView& view, LeanInboundFrame& frame);

class LeanLinkReceiver {
 public:
  using AudioFn = std::function<void(const LeanInboundFrame&)>;

  void attach(LeanLinkConnection* connection);
  // Also gives the items back to the main loop.
  void detach();
  void setOpen(bool open);
  void setWanted(bool wanted);
  bool taken() const;

  // The audio items waiting, in order; the frame is valid during the call.
  std::size_t poll(const AudioFn& audio);

 private:
  void retakeLocked();

  mutable std::mutex mutex_;
  LeanLinkConnection* connection_ = nullptr;
  bool open_ = false, wanted_ = false, taken_ = false;
  LeanInboundFrame frame_;
};

}  // namespace qv::room_media
