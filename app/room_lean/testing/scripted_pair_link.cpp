/*
 * Stands in for the pair links and their host in tests, with no network behind them. Calls are
 * counted or recorded in public members, and the answers come from values the test sets
 * beforehand. The asynchronous methods never wait on anything, so their effects are there as soon
 * as the call returns. ScriptedPairHost keeps each link it makes, which lets a test reach it after
 * the engine has asked for it.
 */
#include "room_lean/testing/scripted_pair_link.h"

#include <stdexcept>

namespace qv::room_lean::testing {

lean::SelectorActions ScriptedPairLink::begin() {
  ++begins;
  return actions;
}

QCoro::Task<void> ScriptedPairLink::startConnection() {
  ++starts;
  co_return;
}

QCoro::Task<void> ScriptedPairLink::onEnvelope(room_media::LeanEnvelope envelope) {
  envelopes.push_back(std::move(envelope.signalJson));
  co_return;
}

QCoro::Task<std::optional<std::string>> ScriptedPairLink::currentSignal() {
  ++signalReads;
  // QCoro moves from what co_return names, so hand it a copy.
  std::optional<std::string> copy = signal;
  co_return copy;
}

QCoro::Task<void> ScriptedPairLink::dispose() {
  ++disposals;
  // With isReady cleared, later audio sends are refused and no longer counted.
  isReady = isEstablished = false;
  co_return;
}

bool ScriptedPairLink::sendControlText(const std::string& text) {
  // Recorded before the answer, so a test also sees texts that were refused; the lossy, tactile
  // and recording sends do the same.
  controlSent.push_back(text);
  return accepts;
}

bool ScriptedPairLink::sendLossyText(const std::string& text) {
  lossySent.push_back(text);
  return accepts;
}

bool ScriptedPairLink::sendTactileWire(const nlohmann::json& message) {
  tactileSent.push_back(message);
  return accepts;
}

bool ScriptedPairLink::sendAudioRange(std::span<const std::uint8_t> bytes, int frameMs,
                                      std::size_t length, std::size_t offset, bool marked,
                                      std::int64_t frameNumber) {
  // Unlike the text sends, refused audio leaves no trace, so audioCount holds accepted sends only.
  if (!isReady || !acceptsAudio) return false;
  ++audioCount;
  // Without recording, only the count grows, which keeps long runs from piling up payloads.
  if (!recordAudio) return true;
  // offset + length must lie within `bytes`, as subspan() does not check. The part is then copied,
  // so the record does not depend on the caller's buffer.
  const auto part = bytes.subspan(offset, length);
  audioSent.push_back({frameNumber, {part.begin(), part.end()}, frameMs, marked, true});
  return true;
}

bool ScriptedPairLink::sendAudioFrame(int frameMs, std::span<const std::uint8_t> payload,
                                      bool marked, std::int64_t frameNumber) {
  if (!isReady || !acceptsAudio) return false;
  ++audioCount;
  if (!recordAudio) return true;
  // The closing false tells a whole frame from a range, which is stored with true.
  audioSent.push_back({frameNumber, {payload.begin(), payload.end()}, frameMs, marked, false});
  return true;
}

bool ScriptedPairLink::announceRecording(std::uint32_t code, std::uint8_t mask, bool active) {
  recordings.push_back({code, mask, active});
  return accepts;
}

// Plays the link's side of signalling: wraps `lean` for the peer named in the request and hands it
// to the request's callback, if there is one.
void ScriptedPairLink::emitSignal(const nlohmann::ordered_json& lean) {
  nlohmann::ordered_json envelope = {{"type", "lean"}, {"targetId", request.peerId}};
  envelope["lean"] = lean;
  if (request.envelope) request.envelope(envelope);
}

std::shared_ptr<LeanPairLink> ScriptedPairHost::newCallLink(LeanCallLinkRequest request) {
  // Thrown before anything is stored, so a failed creation adds nothing to `links`.
  if (failCreate) throw std::runtime_error("no sockets");
  auto link = std::make_shared<ScriptedPairLink>(std::move(request));
  // The host's script replaces the link's own actions only when set, and does so before the caller
  // can run begin().
  if (actions) link->actions = *actions;
  links.push_back(link);
  return link;
}

}  // namespace qv::room_lean::testing
