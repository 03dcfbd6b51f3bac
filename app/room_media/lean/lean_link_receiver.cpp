/*
 * Switches a connection's incoming items between the main loop and a polling thread, and reads
 * them on that thread. Each setter changes one condition under the mutex and lets retakeLocked
 * work out the result, which reaches the connection only when it differs from the last one.
 */
#include "room_media/lean/lean_link_receiver.h"

#include "room_media/lean/lean_link_connection.h"

namespace qv::room_media {

void readInbound(const lean::LeanIncomingView& view, LeanInboundFrame& frame) {
  const auto payload = view.payload();
  frame.frameNumber = view.tick();
  frame.bytes = payload.data();
  frame.length = payload.size();
  frame.voiced = view.marked();
  // Any length other than 40 is read as 20.
  frame.frameMs = view.frameMs() == 40 ? 40 : 20;
  frame.kind = view.frameClass();
}

void LeanLinkReceiver::attach(LeanLinkConnection* connection) {
  std::lock_guard lock(mutex_);
  connection_ = connection;
  retakeLocked();
}

void LeanLinkReceiver::detach() {
  std::lock_guard lock(mutex_);
  open_ = false;
  // Runs while connection_ is still set, because giving the items back needs the pointer.
  retakeLocked();
  connection_ = nullptr;
}

void LeanLinkReceiver::setOpen(bool open) {
  std::lock_guard lock(mutex_);
  open_ = open;
  retakeLocked();
}

void LeanLinkReceiver::setWanted(bool wanted) {
  std::lock_guard lock(mutex_);
  wanted_ = wanted;
  retakeLocked();
}

bool LeanLinkReceiver::taken() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

void LeanLinkReceiver::retakeLocked() {
  const bool take = connection_ && open_ && wanted_ && connection_->canTakeIncoming();
  if (take == taken_) return;
  taken_ = take;
  try {
    connection_->setIncomingTaken(take);
  } catch (...) {
  }
}

// The mutex is held through the callback, so a callback that calls back into this receiver would
// deadlock.
std::size_t LeanLinkReceiver::poll(const AudioFn& audio) {
  std::lock_guard lock(mutex_);
  if (!taken_) return 0;
  std::size_t played = 0;
  try {
    connection_->pollIncomingOff([&](const lean::LeanIncomingView& view) {
      if (view.kind() != lean::LeanIncomingKind::audio) {
        connection_->handBack(view);
        return;
      }
      readInbound(view, frame_);
      ++played;
      // Caught per item, so one throwing callback does not end the drain.
      try {
        audio(frame_);
      } catch (...) {
      }
    });
  } catch (...) {
  }
  return played;
}

}  // namespace qv::room_media
