#pragma once
// What a peer pair and the control bus need of a call's peer link and of
// the transport host, as interfaces: the transport host's peer links
// implement them in the product (lean_host_links.h), scripted links in
// tests, so every pairing timeline runs on virtual time.
#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "lean/lean_codec_types.h"
#include "lean/lean_connection.h"
#include "lean/lean_connection_config.h"
#include "lean/signalling/transport_selector.h"
#include "room_media/lean/lean_envelope.h"
#include "room_media/lean/lean_inbound_frame.h"
#include "room_media/lean/lean_peer_link.h"

namespace qv::base {
class Clock;
}
namespace qv::lean {
class LeanDeviceKey;
class LeanDenyList;
}  // namespace qv::lean

namespace qv::room_lean {

// What the audio tier step reads of a link's network: its own link class
// (none: the host's), whether it is metered, and what the peer reported.
struct LeanLinkFacts {
  std::optional<lean::LeanLinkClass> linkClass;
  bool expensive = false;
  std::optional<room_media::LeanRemoteCaps> remote;
};

using LinkEnvelopeFn = std::function<void(const nlohmann::ordered_json&)>;
using FrameSink = std::function<void(const room_media::LeanInboundFrame&)>;

class LeanPairLink {
 public:
  virtual ~LeanPairLink() = default;

  virtual base::Broadcast<room_media::LeanLinkEvent>& events() = 0;
  virtual base::Broadcast<std::string>& controlIn() = 0;
  virtual base::Broadcast<nlohmann::json>& tactileWires() = 0;
  virtual void setFrameSink(FrameSink sink) = 0;

  virtual lean::SelectorActions begin() = 0;
  virtual QCoro::Task<void> startConnection() = 0;
  virtual QCoro::Task<void> onEnvelope(room_media::LeanEnvelope envelope) = 0;
  // The connection's latest local signalling JSON.
  virtual QCoro::Task<std::optional<std::string>> currentSignal() = 0;
  virtual void block() = 0;
  virtual QCoro::Task<void> dispose() = 0;

  virtual bool established() const = 0;
  virtual std::optional<std::vector<std::uint8_t>> peerIdentity() const = 0;
  // Established and able to carry control traffic.
  virtual bool ready() const = 0;
  virtual bool sendControlText(const std::string& text) = 0;
  // Refused over 1,000 bytes of UTF-8.
  virtual bool sendLossyText(const std::string& text) = 0;
  virtual bool sendTactileWire(const nlohmann::json& message) = 0;

  // Audio and recording notices (the call engine's side of the link).
  virtual bool relayed() const { return false; }
  virtual bool sendAudioRange(std::span<const std::uint8_t> bytes, int frameMs, std::size_t length,
                              std::size_t offset, bool marked, std::int64_t frameNumber) = 0;
  virtual bool sendAudioFrame(int frameMs, std::span<const std::uint8_t> payload, bool marked,
                              std::int64_t frameNumber) = 0;
  // code 1 audio, 2 video, 3 screen; mask 1, 2, 4.
  virtual bool announceRecording(std::uint32_t code, std::uint8_t mask, bool active) = 0;

  // Health and encoding: the connection's counters (none without a
  // connection), the transport's current encoder decision, the link facts.
  virtual std::optional<lean::LeanConnectionStats> stats() { return std::nullopt; }
  virtual std::optional<lean::EncoderDecision> decision() const { return std::nullopt; }
  virtual LeanLinkFacts linkFacts() const { return {}; }

  // The transport's own link behind this one, for audio and statistics;
  // none for a scripted link.
  virtual room_media::LeanPeerLink* peerLink() noexcept { return nullptr; }
};

struct LeanCallLinkRequest {
  std::shared_ptr<lean::LeanDeviceKey> deviceKey;
  std::vector<std::vector<std::uint8_t>> expectedPeerKeys;
  std::string label;  // "call:" + room key id
  bool initiator = false;
  std::int64_t deadlineMs = 0;
  std::string peerId;
  std::vector<std::uint8_t> roomKey;
  LinkEnvelopeFn envelope;
  std::vector<std::uint8_t> sessionId;
  std::string roomKeyId;
};

class LeanPairHost {
 public:
  virtual ~LeanPairHost() = default;
  virtual bool runtimeReady() const = 0;
  // Why the runtime is not ready, when it says.
  virtual std::optional<std::string> unavailableReason() const = 0;
  // The installation's device key, or none.
  virtual std::shared_ptr<lean::LeanDeviceKey> deviceKey() const = 0;
  virtual lean::LeanDenyList& denyList() = 0;
  virtual const base::Clock& clock() const = 0;
  // May throw when the link cannot be created.
  virtual std::shared_ptr<LeanPairLink> newCallLink(LeanCallLinkRequest request) = 0;
  // The local network's class.
  virtual lean::LeanLinkClass linkClass() const { return lean::LeanLinkClass::unknown; }
  // Engages the kill switch and stops every link of the host.
  virtual void emergencyStopAll() = 0;
};

}  // namespace qv::room_lean
