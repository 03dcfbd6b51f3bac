#include "room_media/lean/testing/scripted_lean_connection.h"

#include <algorithm>
#include <cstring>

#include "lean/lean_exception.h"

namespace qv::room_media::testing {

void ScriptedLeanConnection::record(const std::string& call) {
  calls.push_back(call);
  if (auto it = failing.find(call); it != failing.end())
    throw lean::LeanException(it->second, call);
}

int ScriptedLeanConnection::count(const std::string& call) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

void ScriptedLeanConnection::play(const lean::LeanEvent& event) {
  if (!disposedFlag && events_) events_(event);
}

void ScriptedLeanConnection::playSignal(const std::string& signal) {
  if (!disposedFlag && signals_) signals_(signal);
}

void ScriptedLeanConnection::playAudio(std::int64_t tick, std::vector<std::uint8_t> payload,
                                       bool voiced, int frameMs, std::uint8_t frameClass) {
  if (disposedFlag || !view_) return;
  std::vector<std::uint8_t> record(lean::kLeanIncomingRecordSize, 0);
  std::vector<std::uint8_t> media(lean::kLeanMediaSize, 0);
  const std::int32_t kind = 1;
  const auto len = static_cast<std::uint32_t>(std::min(payload.size(), media.size()));
  std::memcpy(record.data() + 4, &kind, 4);
  std::memcpy(record.data() + 12, &len, 4);
  std::memcpy(record.data() + 16, &tick, 8);
  record[73] = voiced ? 1 : 0;
  record[74] = static_cast<std::uint8_t>(frameMs);
  record[75] = frameClass;
  std::copy_n(payload.begin(), len, media.begin());
  received += len;
  lean::LeanIncomingView view(record.data(), media.data(), policy_);
  view_(view);
}

base::Subscription ScriptedLeanConnection::listenEvents(
    std::function<void(const lean::LeanEvent&)> fn) {
  events_ = std::move(fn);
  return {};
}
base::Subscription ScriptedLeanConnection::listenLocalSignals(
    std::function<void(const std::string&)> fn) {
  signals_ = std::move(fn);
  return {};
}
void ScriptedLeanConnection::setOnIncomingView(
    std::function<void(const lean::LeanIncomingView&)> fn) {
  view_ = std::move(fn);
}
std::size_t ScriptedLeanConnection::sendAudio(std::uint64_t tick,
                                              std::span<const std::uint8_t> frame,
                                              lean::AudioFlags flags) {
  record("sendAudio");
  audio.push_back({tick, {frame.begin(), frame.end()}, flags.frameMs, flags.marked});
  if (onAudioSent) onAudioSent(audio.back());
  return frame.size();
}
std::size_t ScriptedLeanConnection::sendAudioRange(std::uint64_t tick,
                                                   std::span<const std::uint8_t> buffer,
                                                   std::size_t offset, std::size_t length,
                                                   int frameMs, bool voiced) {
  record("sendAudioRange");
  const auto part = buffer.subspan(offset, length);
  audio.push_back({tick, {part.begin(), part.end()}, frameMs, voiced});
  if (onAudioSent) onAudioSent(audio.back());
  return length;
}
bool ScriptedLeanConnection::sendLossyJson(std::span<const std::uint8_t> bytes) {
  record("sendLossyJson");
  control.emplace_back(bytes.begin(), bytes.end());
  return true;
}
void ScriptedLeanConnection::sendControlJson(std::span<const std::uint8_t> bytes) {
  record("sendControlJson");
  control.emplace_back(bytes.begin(), bytes.end());
  if (onControlSent) onControlSent(control.back());
}
std::size_t ScriptedLeanConnection::sendTactile(const lean::TactileMessage& message) {
  record("sendTactile");
  tactile.push_back(message);
  return 1;
}
void ScriptedLeanConnection::emergencyStop() {
  record("emergencyStop");
}
void ScriptedLeanConnection::block() {
  record("block");
}
void ScriptedLeanConnection::beginRecording(std::uint32_t, std::uint8_t) {
  record("beginRecording");
}
void ScriptedLeanConnection::endRecording(std::uint32_t) {
  record("endRecording");
}
void ScriptedLeanConnection::setEncoderFec(std::uint32_t value) {
  record("setEncoderFec");
  fec = value;
}
void ScriptedLeanConnection::setLink(lean::LeanLinkClass linkClass, bool constrained,
                                     bool expensive) {
  record("setLink");
  lastLinkClass = linkClass;
  lastConstrained = constrained;
  lastExpensive = expensive;
}
void ScriptedLeanConnection::restartIce() {
  record("restartIce");
}
void ScriptedLeanConnection::onResume(std::chrono::microseconds) {
  record("onResume");
}
std::string ScriptedLeanConnection::localSignal() {
  record("localSignal");
  return firstSignal;
}
void ScriptedLeanConnection::addRemoteSignal(std::string_view text) {
  record("addRemoteSignal");
  remoteSignals.emplace_back(text);
}
void ScriptedLeanConnection::setRelayGrant(const lean::LeanRelayAllocation&) {
  record("setRelayGrant");
}
void ScriptedLeanConnection::moveRelay(std::optional<std::string> address) {
  record("moveRelay");
  relayMoves.push_back(std::move(address));
}
void ScriptedLeanConnection::attachStream(const std::string& streamAddress,
                                          const std::string& virtualAddress,
                                          const std::string& relayAddress,
                                          const std::string& serverName) {
  record("attachStream");
  streamAttaches.push_back({streamAddress, virtualAddress, relayAddress, serverName});
}
void ScriptedLeanConnection::networkChanged(std::optional<std::string> address) {
  record("networkChanged");
  networkChanges.push_back(std::move(address));
}
void ScriptedLeanConnection::dropInterface(const std::string&) {
  record("dropInterface");
}
bool ScriptedLeanConnection::tactileMuted() {
  record("tactileMuted");
  return muted;
}
lean::LeanConnectionStats ScriptedLeanConnection::stats() {
  lean::LeanConnectionStats s;
  s.receivedCount = received;
  return s;
}
lean::EncoderDecision ScriptedLeanConnection::decision() {
  record("decision");
  return {};
}
void ScriptedLeanConnection::dispose() {
  record("dispose");
  disposedFlag = true;
}

std::function<std::unique_ptr<LeanLinkConnection>(const lean::LeanConnectionConfig&)>
ScriptedLeanFactory::factory() {
  return [this](const lean::LeanConnectionConfig& config) -> std::unique_ptr<LeanLinkConnection> {
    if (fail) throw lean::LeanException(lean::LeanStatus::invalidArgument, "connectionNew");
    configs.push_back(config);
    auto connection = std::make_unique<ScriptedLeanConnection>();
    made.push_back(connection.get());
    return connection;
  };
}

ScriptedLeanPath::ScriptedLeanPath(base::Scheduler& scheduler, Impairment impairment)
    : scheduler_(scheduler), impairment_(impairment), random_(impairment.seed) {}

void ScriptedLeanPath::join(ScriptedLeanConnection& a, ScriptedLeanConnection& b) {
  a.onAudioSent = [this, &b](const ScriptedLeanConnection::AudioSent& f) { carry(b, f); };
  b.onAudioSent = [this, &a](const ScriptedLeanConnection::AudioSent& f) { carry(a, f); };
  auto across = [this](ScriptedLeanConnection& to) {
    return [this, &to](const std::string& text) {
      inFlight_.push_back(scheduler_.after(impairment_.delay, [&to, text] {
        to.play(lean::LeanMessage{std::vector<std::uint8_t>(text.begin(), text.end())});
      }));
    };
  };
  a.onControlSent = across(b);
  b.onControlSent = across(a);
}

void ScriptedLeanPath::carry(ScriptedLeanConnection& to,
                             const ScriptedLeanConnection::AudioSent& frame) {
  if (std::uniform_real_distribution<double>(0, 1)(random_) < impairment_.loss) {
    ++lost;
    return;
  }
  auto spread = std::uniform_int_distribution<std::int64_t>(0, impairment_.jitter.count());
  const base::Millis after = impairment_.delay + base::Millis(spread(random_));
  inFlight_.push_back(scheduler_.after(after, [this, &to, frame] {
    ++delivered;
    to.playAudio(static_cast<std::int64_t>(frame.tick), frame.bytes, frame.voiced, frame.frameMs);
  }));
}

}  // namespace qv::room_media::testing
