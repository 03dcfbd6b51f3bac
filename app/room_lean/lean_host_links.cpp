/*
 * Carries calls on the pair interfaces over to the transport's own link and host objects. Most
 * methods forward their arguments and return the result unchanged. The logic lies in building a
 * call link, in testing whether the runtime can be used, and in turning missing or failing
 * statistics into an empty result. Link state is read from the transport at each call; no copy is
 * kept here.
 */
#include "room_lean/lean_host_links.h"

#include <stdexcept>

#include "lean/lean_kill_switch.h"
#include "room_media/lean/lean_peer_link.h"
#include "room_media/lean/lean_transport_host.h"

namespace qv::room_lean {

HostPeerLink::HostPeerLink(std::shared_ptr<room_media::LeanPeerLink> link)
    : link_(std::move(link)) {}

base::Broadcast<room_media::LeanLinkEvent>& HostPeerLink::events() {
  return link_->events();
}
base::Broadcast<std::string>& HostPeerLink::controlIn() {
  return link_->controlIn();
}
base::Broadcast<nlohmann::json>& HostPeerLink::tactileWires() {
  return link_->tactileWires();
}
void HostPeerLink::setFrameSink(FrameSink sink) {
  link_->setAudioSink(std::move(sink));
}
lean::SelectorActions HostPeerLink::begin() {
  return link_->begin();
}
QCoro::Task<void> HostPeerLink::startConnection() {
  // Hands back the link's own task instead of awaiting it, so no coroutine frame here keeps link_
  // alive while the task is pending. The same holds for the other forwarded tasks.
  return link_->startConnection();
}
QCoro::Task<void> HostPeerLink::onEnvelope(room_media::LeanEnvelope envelope) {
  return link_->onEnvelope(std::move(envelope));
}
QCoro::Task<std::optional<std::string>> HostPeerLink::currentSignal() {
  return link_->currentSignal();
}
void HostPeerLink::block() {
  link_->block();
}
QCoro::Task<void> HostPeerLink::dispose() {
  return link_->dispose();
}
bool HostPeerLink::established() const {
  return link_->state().established;
}
std::optional<std::vector<std::uint8_t>> HostPeerLink::peerIdentity() const {
  return link_->state().peerIdentity;
}
bool HostPeerLink::ready() const {
  return link_->ready();
}
bool HostPeerLink::sendControlText(const std::string& text) {
  return link_->sendControlText(text);
}
bool HostPeerLink::sendLossyText(const std::string& text) {
  return link_->sendLossyText(text);
}
bool HostPeerLink::sendTactileWire(const nlohmann::json& message) {
  return link_->sendTactileWire(message);
}

bool HostPeerLink::relayed() const {
  return link_->state().relayed;
}
// Length comes before offset here, while the engine's sendLeanRange takes offset first; both are
// std::size_t, so a swap would compile silently.
bool HostPeerLink::sendAudioRange(std::span<const std::uint8_t> bytes, int frameMs,
                                  std::size_t length, std::size_t offset, bool marked,
                                  std::int64_t frameNumber) {
  return link_->sendAudioRange(bytes, frameMs, length, offset, marked, frameNumber);
}
bool HostPeerLink::sendAudioFrame(int frameMs, std::span<const std::uint8_t> payload, bool marked,
                                  std::int64_t frameNumber) {
  return link_->sendAudioFrame(frameMs, payload, marked, frameNumber);
}
bool HostPeerLink::announceRecording(std::uint32_t code, std::uint8_t mask, bool active) {
  return link_->announceRecording(code, mask, active);
}

std::optional<std::string> HostPairLinks::unavailableReason() const {
  return host_.unavailableReason();
}

std::shared_ptr<lean::LeanDeviceKey> HostPairLinks::deviceKey() const {
  return host_.deviceKey();
}

bool HostPairLinks::runtimeReady() const {
  const auto& runtime = host_.runtime();
  // Availability alone is not enough: without a factory the runtime still counts as not ready.
  return runtime.availability() == room_media::LeanAvailability::ready && runtime.hasFactory();
}

lean::LeanDenyList& HostPairLinks::denyList() {
  const auto& list = host_.runtime().denyList();
  // The caller gets a reference, which cannot express a missing list, so that case throws instead.
  if (!list) throw std::logic_error("the transport has no deny list");
  return *list;
}

const base::Clock& HostPairLinks::clock() const {
  return host_.clock();
}

// Takes the request by value so that its keys, envelope and session id can be moved out; a moved
// field must not be read again further down. The context carries the device key, expected peer
// keys and label, and the rest goes as separate arguments.
std::shared_ptr<LeanPairLink> HostPairLinks::newCallLink(LeanCallLinkRequest request) {
  room_media::LeanRoomContext context;
  context.deviceKey = std::move(request.deviceKey);
  context.expectedPeerKeys = std::move(request.expectedPeerKeys);
  context.label = std::move(request.label);
  auto link = host_.newCallLink(context, request.initiator, request.deadlineMs, request.peerId,
                                std::move(request.roomKey), std::move(request.envelope),
                                std::move(request.sessionId), request.roomKeyId);
  return std::make_shared<HostPeerLink>(std::move(link));
}

std::optional<lean::LeanConnectionStats> HostPeerLink::stats() {
  room_media::LeanLinkConnection* connection = link_->connection();
  if (!connection) return std::nullopt;
  try {
    return connection->stats();
  } catch (...) {
    // Any exception gives the same empty result as having no connection, so a caller cannot tell
    // the two apart.
    return std::nullopt;
  }
}
std::optional<lean::EncoderDecision> HostPeerLink::decision() const {
  return link_->decision();
}
LeanLinkFacts HostPeerLink::linkFacts() const {
  // Filled by position, so the order here must match what LeanLinkFacts expects.
  return {link_->linkClassOverride(), link_->expensive(), link_->remoteCaps()};
}
lean::LeanLinkClass HostPairLinks::linkClass() const {
  return host_.linkClass();
}
void HostPairLinks::emergencyStopAll() {
  host_.emergencyStopAll();
}

}  // namespace qv::room_lean
