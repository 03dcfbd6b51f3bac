/*
 * Two adapters put the abstract pair interfaces in front of the transport: one wraps a single peer
 * link, the other the host that makes such links. HostPairLinks::newCallLink returns a
 * HostPeerLink through its base type, and from then on calls on that link no longer pass through
 * the host adapter. Ownership differs: the wrapper shares its link, while the host is only
 * borrowed.
 */
#pragma once
// The transport host and its peer links as the pairs and the control bus
// see them.
#include <memory>

#include "room_lean/lean_pair_link.h"

namespace qv::room_media {
class LeanTransportHost;
class LeanPeerLink;
}  // namespace qv::room_media

namespace qv::room_lean {

class HostPeerLink final : public LeanPairLink {
 public:
  explicit HostPeerLink(std::shared_ptr<room_media::LeanPeerLink> link);

  base::Broadcast<room_media::LeanLinkEvent>& events() override;
  base::Broadcast<std::string>& controlIn() override;
  base::Broadcast<nlohmann::json>& tactileWires() override;
  void setFrameSink(FrameSink sink) override;
  lean::SelectorActions begin() override;
  QCoro::Task<void> startConnection() override;
  QCoro::Task<void> onEnvelope(room_media::LeanEnvelope envelope) override;
  QCoro::Task<std::optional<std::string>> currentSignal() override;
  void block() override;
  QCoro::Task<void> dispose() override;
  bool established() const override;
  std::optional<std::vector<std::uint8_t>> peerIdentity() const override;
  bool ready() const override;
  bool sendControlText(const std::string& text) override;
  bool sendLossyText(const std::string& text) override;
  bool sendTactileWire(const nlohmann::json& message) override;
  bool relayed() const override;
  bool sendAudioRange(std::span<const std::uint8_t> bytes, int frameMs, std::size_t length,
                      std::size_t offset, bool marked, std::int64_t frameNumber) override;
  bool sendAudioFrame(int frameMs, std::span<const std::uint8_t> payload, bool marked,
                      std::int64_t frameNumber) override;
  bool announceRecording(std::uint32_t code, std::uint8_t mask, bool active) override;
  std::optional<lean::LeanConnectionStats> stats() override;
  std::optional<lean::EncoderDecision> decision() const override;
  LeanLinkFacts linkFacts() const override;
  // Lends the wrapped link without sharing ownership, so the pointer must not be used beyond the
  // link's life.
  room_media::LeanPeerLink* peerLink() noexcept override { return link_.get(); }

 private:
  // Must not be null: the forwarding methods dereference it without a test.
  std::shared_ptr<room_media::LeanPeerLink> link_;
};

class HostPairLinks final : public LeanPairHost {
 public:
  explicit HostPairLinks(room_media::LeanTransportHost& host) : host_(host) {}

  bool runtimeReady() const override;
  std::optional<std::string> unavailableReason() const override;
  std::shared_ptr<lean::LeanDeviceKey> deviceKey() const override;
  lean::LeanDenyList& denyList() override;
  const base::Clock& clock() const override;
  std::shared_ptr<LeanPairLink> newCallLink(LeanCallLinkRequest request) override;
  lean::LeanLinkClass linkClass() const override;
  void emergencyStopAll() override;

 private:
  // Must outlive this adapter. Links already made keep no reference to the adapter, so they may
  // outlast it.
  room_media::LeanTransportHost& host_;
};

}  // namespace qv::room_lean
