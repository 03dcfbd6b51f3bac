/*
 * Owns one library handle and the raw buffers through which records pass to and from the library.
 * Work from the library comes in by way of drains_: a notification is posted to the main loop and
 * drained in that posted call, while scheduleDrain() queues a later turn, and both give way to a
 * drain that is already queued. Results leave as typed events, as local signal texts and as views
 * of incoming media. Sends, controls and queries go the other way, from the caller to the library.
 */
#pragma once
// One encrypted peer connection of the transport library: notifications
// become single-flight drains on the main loop, which decode its events and
// hand incoming media to a view without copying; the sends and controls a
// peer link uses. Main loop only, except the notification callback.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/broadcast.h"
#include "lean/lean_codec_types.h"
#include "lean/lean_connection_config.h"
#include "lean/lean_drain_scheduler.h"
#include "lean/lean_event.h"
#include "lean/lean_event_stream.h"
#include "lean/lean_handle_guard.h"
#include "lean/lean_incoming.h"

namespace qv::base {
class ThreadSafePoster;
}

namespace qv::lean {

class LeanLibrary;
struct LeanBindings;

// Starts as none. The values bound, rejected, lost and expired have counterparts among the relay
// events of lean_event.h; binding has none, and a refused hand-over is an event without a state
// here.
enum class LeanRelayState { none, binding, bound, rejected, lost, expired };

struct LeanSessionInfo {
  bool tactileMuted = false;
};

// An empty rtt says that there is no value, which a duration of zero could not express.
struct LeanConnectionStats {
  bool relayed = false;
  std::optional<std::chrono::microseconds> rtt, rttPreferred;
  uint64_t sentCount = 0, receivedCount = 0, framesReceived = 0, framesLost = 0;
  uint32_t lossPpm = 0;
};

class LeanConnection {
 public:
  static constexpr size_t kMaxMedia = 1500;
  static constexpr size_t kMaxLossy = 1000;
  static constexpr size_t kMaxCommands = 32;
  static constexpr size_t kItemsPerDrain = 4096;
  // Regrowth stops here: a library asking for more is misbehaving.
  static constexpr size_t kMaxPayload = 1 << 20;

  // Raises LeanException "connectionNew" or LeanArgumentError.
  LeanConnection(std::shared_ptr<const LeanLibrary> library, const LeanConnectionConfig& config,
                 base::ThreadSafePoster& poster);
  ~LeanConnection();
  // A copy would share handle_ and the raw buffer pointers, leaving two objects to release the
  // same memory. Declaring these also suppresses the implicit moves, so the object keeps its
  // address.
  LeanConnection(const LeanConnection&) = delete;
  LeanConnection& operator=(const LeanConnection&) = delete;

  // Both accessors return references to members, so a holder must let go of them before the
  // connection is destroyed.
  LeanEventStream<LeanEvent>& events() noexcept { return events_; }
  base::Broadcast<std::string>& localSignals() noexcept { return localSignals_; }
  void setOnIncomingView(std::function<void(const LeanIncomingView&)> view);
  size_t pollIncomingInto(const std::function<void(const LeanIncomingView&)>& callback);

  size_t sendAudio(uint64_t tick, std::span<const uint8_t> frame, AudioFlags flags);
  size_t sendAudioRange(uint64_t tick, std::span<const uint8_t> buffer, size_t offset,
                        size_t length, int frameMs, bool marked);
  bool sendLossyJson(std::span<const uint8_t> bytes);
  void sendControlJson(std::span<const uint8_t> bytes);
  size_t sendTactile(const TactileMessage& message);
  void emergencyStop();
  void block();
  void beginRecording(uint32_t id, uint8_t flag);
  void endRecording(uint32_t id);
  void setEncoderFec(uint32_t value);
  void setLink(LeanLinkClass linkClass, bool constrained, bool expensive);
  void restartIce();
  void onResume(std::chrono::microseconds duration);
  std::string localSignal();
  void addRemoteSignal(std::string_view text);
  void setRelayGrant(const LeanRelayAllocation& allocation);
  void moveRelay(std::optional<std::string> address);
  // The TLS stream relay for when UDP gets nowhere; invalidArgument (no
  // code) when the library has no stream.
  void attachStream(const std::string& streamRelay, const std::string& localStreamAddress,
                    const std::string& udpRelay, const std::string& serverHost);
  bool streamSupported() const noexcept;
  void networkChanged(std::optional<std::string> newLocalAddress = std::nullopt);
  void dropInterface(const std::string& address);
  LeanSessionInfo info();
  // Asks info() anew on each call and keeps no cached value, unlike relayState(), which just reads
  // a field.
  bool tactileMuted() { return info().tactileMuted; }
  LeanConnectionStats stats();
  EncoderDecision decision();
  LeanRelayState relayState() const noexcept { return relayState_; }
  const TactileSafetyPolicy& safetyPolicy() const noexcept { return policy_; }
  // Once; later calls do nothing.
  void dispose();
  bool disposed() const noexcept { return disposed_; }

 private:
  // A request made inside a running drain queues another turn rather than recursing, because the
  // scheduler clears its queued mark before it calls the drain.
  void scheduleDrain() { drains_.schedule(); }
  void drain();
  void onSignatureRequested(const std::vector<uint8_t>& challenge);
  void checkLive(const char* operation) const;
  int32_t call(int32_t result, const char* operation);
  void freeNative() noexcept;

  // Declared first and so destroyed last: the other members are gone before this share in the
  // library is released.
  std::shared_ptr<const LeanLibrary> library_;
  const LeanBindings& b_;
  std::shared_ptr<LeanDeviceKey> deviceKey_;
  uint64_t handle_ = 0;
  LeanHandleGuard guard_;
  bool disposed_ = false;
  LeanRelayState relayState_ = LeanRelayState::none;
  TactileSafetyPolicy policy_;
  std::function<void(const LeanIncomingView&)> onIncomingView_;
  LeanEventStream<LeanEvent> events_;
  base::Broadcast<std::string> localSignals_;

  // The starting size; kMaxPayload is 64 times as much.
  size_t payloadCapacity_ = 16384;
  uint8_t* payload_ = nullptr;
  uint8_t* media_ = nullptr;
  uint8_t* incoming_ = nullptr;
  uint8_t* event_ = nullptr;
  uint8_t* info_ = nullptr;
  uint8_t* decision_ = nullptr;
  uint8_t* tactile_ = nullptr;
  uint8_t* commands_ = nullptr;
  uint8_t* stats_ = nullptr;
  size_t* outSize_ = nullptr;
  uint8_t* send_ = nullptr;
  std::unique_ptr<LeanIncomingView> view_;
  // Its destructor drops the reference that posted work checks, so a call still waiting in the
  // loop does nothing once the connection is gone.
  LeanDrainScheduler drains_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for signing callbacks
};

}  // namespace qv::lean
