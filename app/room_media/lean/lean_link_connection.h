/*
 * Puts one lean connection behind virtual calls, so a link can hold any implementation through the
 * base type. Signals, events and incoming views come out through registered callbacks; audio,
 * control, tactile, signalling, relay and path changes go in as plain calls. The peer link
 * installs its listeners first, then calls scheduleDrain and reads localSignal; at the end it
 * clears the view callback, drops its subscriptions and calls dispose. NativeLeanLinkConnection
 * offers the same operations over a lean::LeanConnection it owns.
 */
#pragma once
// What a peer link needs of one native lean connection, so the link runs
// the same over the transport library and over a scripted connection in
// tests. Every operation may throw lean::LeanException.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/subscription.h"
#include "lean/lean_codec_types.h"
#include "lean/lean_connection.h"
#include "lean/lean_connection_config.h"
#include "lean/lean_event.h"
#include "lean/lean_incoming.h"

namespace qv::room_media {

class LeanLinkConnection {
 public:
  // Virtual, so deleting an implementation through a base pointer runs that implementation's own
  // destructor.
  virtual ~LeanLinkConnection() = default;

  // One listener each; events arrive on the main loop.
  virtual base::Subscription listenEvents(std::function<void(const lean::LeanEvent&)> fn) = 0;
  // The link subscribes before it first asks for localSignal(), and drops the subscription before
  // dispose().
  virtual base::Subscription listenLocalSignals(std::function<void(const std::string&)> fn) = 0;
  // A plain setter rather than a subscription: passing an empty function clears the callback,
  // which the link does before disposing, so implementations have to accept one.
  virtual void setOnIncomingView(std::function<void(const lean::LeanIncomingView&)> fn) = 0;
  // Does nothing by default, so an implementation without queued input need not override it. The
  // link calls it after its view callback is installed.
  virtual void scheduleDrain() {}

  // Ticks count 20 ms slots: a 40 ms frame sent as tick 8 also covers 9, and the next frame starts
  // at 10 or later.
  virtual std::size_t sendAudio(std::uint64_t tick, std::span<const std::uint8_t> frame,
                                lean::AudioFlags flags) = 0;
  // Offset comes before length here, while the sender's and link's range methods take length
  // first. Both are std::size_t, so a swapped pair compiles without a word.
  virtual std::size_t sendAudioRange(std::uint64_t tick, std::span<const std::uint8_t> buffer,
                                     std::size_t offset, std::size_t length, int frameMs,
                                     bool voiced) = 0;
  virtual bool sendLossyJson(std::span<const std::uint8_t> bytes) = 0;
  virtual void sendControlJson(std::span<const std::uint8_t> bytes) = 0;
  // A LeanException with status muted is not a failure to the link: it reports such a message as
  // handled.
  virtual std::size_t sendTactile(const lean::TactileMessage& message) = 0;
  virtual void emergencyStop() = 0;
  virtual void block() = 0;
  virtual void beginRecording(std::uint32_t id, std::uint8_t kinds) = 0;
  virtual void endRecording(std::uint32_t id) = 0;
  virtual void setEncoderFec(std::uint32_t value) = 0;
  virtual void setLink(lean::LeanLinkClass linkClass, bool constrained, bool expensive) = 0;
  virtual void restartIce() = 0;
  virtual void onResume(std::chrono::microseconds duration) = 0;
  // JSON text as far as the link is concerned: it adds a member to it when it parses as an object
  // and passes it on unchanged otherwise. It is read again later, not just at the start.
  virtual std::string localSignal() = 0;
  virtual void addRemoteSignal(std::string_view text) = 0;
  virtual void setRelayGrant(const lean::LeanRelayAllocation& allocation) = 0;
  // The link passes a fresh local address after a network change, nullopt when it found none, and
  // the virtual address once a stream is attached.
  virtual void moveRelay(std::optional<std::string> address) = 0;
  // Being noexcept, it is the one query the link makes outside a try block.
  virtual bool streamSupported() const noexcept = 0;
  // Only called when streamSupported().
  virtual void attachStream(const std::string& streamAddress, const std::string& virtualAddress,
                            const std::string& relayAddress, const std::string& serverName) = 0;
  virtual void networkChanged(std::optional<std::string> newLocalAddress) = 0;
  virtual void dropInterface(const std::string& address) = 0;
  virtual bool tactileMuted() = 0;
  // The link compares receivedCount before and after a network change to see whether the old path
  // still delivers.
  virtual lean::LeanConnectionStats stats() = 0;
  virtual lean::EncoderDecision decision() = 0;
  virtual void dispose() = 0;
};

// The transport library's connection behind the interface.
class NativeLeanLinkConnection final : public LeanLinkConnection {
 public:
  // Takes over ownership of the connection; explicit, so a unique_ptr does not turn into a link
  // connection unnoticed.
  explicit NativeLeanLinkConnection(std::unique_ptr<lean::LeanConnection> connection);

  base::Subscription listenEvents(std::function<void(const lean::LeanEvent&)> fn) override;
  base::Subscription listenLocalSignals(std::function<void(const std::string&)> fn) override;
  void setOnIncomingView(std::function<void(const lean::LeanIncomingView&)> fn) override;
  void scheduleDrain() override;
  std::size_t sendAudio(std::uint64_t tick, std::span<const std::uint8_t> frame,
                        lean::AudioFlags flags) override;
  std::size_t sendAudioRange(std::uint64_t tick, std::span<const std::uint8_t> buffer,
                             std::size_t offset, std::size_t length, int frameMs,
                             bool voiced) override;
  bool sendLossyJson(std::span<const std::uint8_t> bytes) override;
  void sendControlJson(std::span<const std::uint8_t> bytes) override;
  std::size_t sendTactile(const lean::TactileMessage& message) override;
  void emergencyStop() override;
  void block() override;
  void beginRecording(std::uint32_t id, std::uint8_t kinds) override;
  void endRecording(std::uint32_t id) override;
  void setEncoderFec(std::uint32_t value) override;
  void setLink(lean::LeanLinkClass linkClass, bool constrained, bool expensive) override;
  void restartIce() override;
  void onResume(std::chrono::microseconds duration) override;
  std::string localSignal() override;
  void addRemoteSignal(std::string_view text) override;
  void setRelayGrant(const lean::LeanRelayAllocation& allocation) override;
  void moveRelay(std::optional<std::string> address) override;
  bool streamSupported() const noexcept override;
  void attachStream(const std::string& streamAddress, const std::string& virtualAddress,
                    const std::string& relayAddress, const std::string& serverName) override;
  void networkChanged(std::optional<std::string> newLocalAddress) override;
  void dropInterface(const std::string& address) override;
  bool tactileMuted() override;
  lean::LeanConnectionStats stats() override;
  lean::EncoderDecision decision() override;
  void dispose() override;

 private:
  std::unique_ptr<lean::LeanConnection> connection_;
  std::optional<std::string> streamVirtualAddress_;
};

}  // namespace qv::room_media
