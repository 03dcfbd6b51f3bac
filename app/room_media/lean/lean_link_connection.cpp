/*
 * Adapts a library connection to the interface that peer links use, mostly by handing calls
 * straight on. It catches no exceptions, so one thrown by the connection reaches the caller unless
 * the method is noexcept. The one piece of state kept beside the connection is the virtual address
 * of an attached stream, which attachStream stores and moveRelay compares with.
 */
#include "room_media/lean/lean_link_connection.h"

#include "lean/lean_exception.h"

namespace qv::room_media {

// Takes over ownership of the connection. The methods use the pointer without a check, so it must
// not be null.
NativeLeanLinkConnection::NativeLeanLinkConnection(std::unique_ptr<lean::LeanConnection> connection)
    : connection_(std::move(connection)) {}

base::Subscription NativeLeanLinkConnection::listenEvents(
    std::function<void(const lean::LeanEvent&)> fn) {
  return connection_->events().listen(std::move(fn));
}
base::Subscription NativeLeanLinkConnection::listenLocalSignals(
    std::function<void(const std::string&)> fn) {
  return connection_->localSignals().subscribe(std::move(fn));
}
// Unlike the two listeners above, this returns no subscription, so the caller has no handle with
// which to end it.
void NativeLeanLinkConnection::setOnIncomingView(
    std::function<void(const lean::LeanIncomingView&)> fn) {
  connection_->setOnIncomingView(std::move(fn));
}
// The connection drains on its own notifications.
void NativeLeanLinkConnection::scheduleDrain() {}
std::size_t NativeLeanLinkConnection::sendAudio(std::uint64_t tick,
                                                std::span<const std::uint8_t> frame,
                                                lean::AudioFlags flags) {
  return connection_->sendAudio(tick, frame, flags);
}
// Offset and length are handed on as given; this layer does not compare them with the buffer's
// size.
std::size_t NativeLeanLinkConnection::sendAudioRange(std::uint64_t tick,
                                                     std::span<const std::uint8_t> buffer,
                                                     std::size_t offset, std::size_t length,
                                                     int frameMs, bool voiced) {
  return connection_->sendAudioRange(tick, buffer, offset, length, frameMs, voiced);
}
bool NativeLeanLinkConnection::sendLossyJson(std::span<const std::uint8_t> bytes) {
  return connection_->sendLossyJson(bytes);
}
void NativeLeanLinkConnection::sendControlJson(std::span<const std::uint8_t> bytes) {
  connection_->sendControlJson(bytes);
}
std::size_t NativeLeanLinkConnection::sendTactile(const lean::TactileMessage& message) {
  return connection_->sendTactile(message);
}
void NativeLeanLinkConnection::emergencyStop() {
  connection_->emergencyStop();
}
void NativeLeanLinkConnection::block() {
  connection_->block();
}
void NativeLeanLinkConnection::beginRecording(std::uint32_t id, std::uint8_t kinds) {
  connection_->beginRecording(id, kinds);
}
void NativeLeanLinkConnection::endRecording(std::uint32_t id) {
  connection_->endRecording(id);
}
void NativeLeanLinkConnection::setEncoderFec(std::uint32_t value) {
  connection_->setEncoderFec(value);
}
void NativeLeanLinkConnection::setLink(lean::LeanLinkClass linkClass, bool constrained,
                                       bool expensive) {
  connection_->setLink(linkClass, constrained, expensive);
}
void NativeLeanLinkConnection::restartIce() {
  connection_->restartIce();
}
void NativeLeanLinkConnection::onResume(std::chrono::microseconds duration) {
  connection_->onResume(duration);
}
std::string NativeLeanLinkConnection::localSignal() {
  return connection_->localSignal();
}
void NativeLeanLinkConnection::addRemoteSignal(std::string_view text) {
  connection_->addRemoteSignal(text);
}
void NativeLeanLinkConnection::setRelayGrant(const lean::LeanRelayAllocation& allocation) {
  connection_->setRelayGrant(allocation);
}
void NativeLeanLinkConnection::moveRelay(std::optional<std::string> address) {
  // The library carries a stream leg to the granted relay itself; a move to
  // the stream's virtual address rebinds there, and the stream takes the
  // bind over when UDP gets no answer.
  if (address && streamVirtualAddress_ && *address == *streamVirtualAddress_) address.reset();
  // After the check above, the stream's own address arrives here as an empty optional. Other
  // addresses pass unchanged, as do all of them while no stream address is stored.
  connection_->moveRelay(std::move(address));
}
// Because of noexcept, an exception from the connection would end the process here instead of
// reaching the caller.
bool NativeLeanLinkConnection::streamSupported() const noexcept {
  return connection_->streamSupported();
}
void NativeLeanLinkConnection::attachStream(const std::string& streamAddress,
                                            const std::string& virtualAddress,
                                            const std::string& relayAddress,
                                            const std::string& serverName) {
  connection_->attachStream(streamAddress, virtualAddress, relayAddress, serverName);
  // Keeps the part before the last colon, so "relay:443" is stored as "relay", and moveRelay
  // therefore matches an address without a port. A text with no colon is stored whole. The store
  // comes after the call, so if attachStream throws, the earlier address stays in place. A later
  // attach replaces it.
  streamVirtualAddress_ = virtualAddress.substr(0, virtualAddress.rfind(':'));
}
void NativeLeanLinkConnection::networkChanged(std::optional<std::string> newLocalAddress) {
  connection_->networkChanged(std::move(newLocalAddress));
}
void NativeLeanLinkConnection::dropInterface(const std::string& address) {
  connection_->dropInterface(address);
}
bool NativeLeanLinkConnection::tactileMuted() {
  return connection_->tactileMuted();
}
lean::LeanConnectionStats NativeLeanLinkConnection::stats() {
  return connection_->stats();
}
lean::EncoderDecision NativeLeanLinkConnection::decision() {
  return connection_->decision();
}
// Disposes the connection but keeps the object, which is freed together with this wrapper. Later
// calls are therefore still handed to the disposed connection.
void NativeLeanLinkConnection::dispose() {
  connection_->dispose();
}

}  // namespace qv::room_media
