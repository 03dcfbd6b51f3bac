/*
 * Stands in for a transport connection in tests: calls from the link are logged and can be made to
 * throw, and the test plays events, signals and audio back into the link's callbacks. The factory
 * hands the link a thin handle and keeps the connection behind it, so a test can still read the
 * logs once the link has dropped its handle. A path can join two such connections, turning what
 * one sends into delayed, possibly lost, input for the other through scheduler timers.
 */
#include "room_media/lean/testing/scripted_lean_connection.h"

#include <algorithm>
#include <cstring>

#include "lean/lean_exception.h"

namespace qv::room_media::testing {

// Logs the call before looking it up in failing, so a call that throws is counted too. The entry
// isn't used up: the same call keeps throwing until the test removes it. Methods call this first,
// so a scripted failure leaves none of their other effects behind.
void ScriptedLeanConnection::record(const std::string& call) {
  calls.push_back(call);
  if (auto it = failing.find(call); it != failing.end())
    throw lean::LeanException(it->second, call);
}

int ScriptedLeanConnection::count(const std::string& call) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Events played after dispose() or without a listener are dropped silently.
void ScriptedLeanConnection::play(const lean::LeanEvent& event) {
  if (!disposedFlag && events_) events_(event);
}

void ScriptedLeanConnection::playSignal(const std::string& signal) {
  if (!disposedFlag && signals_) signals_(signal);
}

// Builds the raw record and media buffer that LeanIncomingView reads, so the link goes through the
// same view type as for real input. Without a view callback nothing is counted in received.
void ScriptedLeanConnection::playAudio(std::int64_t tick, std::vector<std::uint8_t> payload,
                                       bool voiced, int frameMs, std::uint8_t frameClass) {
  if (disposedFlag || !view_) return;
  std::vector<std::uint8_t> record(lean::kLeanIncomingRecordSize, 0);
  std::vector<std::uint8_t> media(lean::kLeanMediaSize, 0);
  const std::int32_t kind = 1;
  // A payload larger than the media buffer is cut to fit, and the record carries the cut length.
  const auto len = static_cast<std::uint32_t>(std::min(payload.size(), media.size()));
  // The fields are written at fixed byte offsets that must match what LeanIncomingView reads;
  // memcpy avoids unaligned writes into the byte vector.
  std::memcpy(record.data() + 4, &kind, 4);
  std::memcpy(record.data() + 12, &len, 4);
  std::memcpy(record.data() + 16, &tick, 8);
  record[73] = voiced ? 1 : 0;
  // One byte holds the duration, so frameMs must stay within 0..255; 300 would arrive as 44.
  record[74] = static_cast<std::uint8_t>(frameMs);
  record[75] = frameClass;
  std::copy_n(payload.begin(), len, media.begin());
  // Adds payload bytes, not frames, and does so before the callback, so a listener that asks for
  // stats() finds this frame included.
  received += len;
  // Both buffers are locals that die on return, so a pointer into them must not outlive the
  // callback.
  lean::LeanIncomingView view(record.data(), media.data(), policy_);
  view_(view);
}

// There is a single slot: a second listener replaces the first. The returned subscription is
// empty, so dropping it doesn't detach the listener; release() does that.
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
  // The bytes are copied because the span is only borrowed for the call, while tests and the path
  // read them later.
  audio.push_back({tick, {frame.begin(), frame.end()}, flags.frameMs, flags.marked});
  if (onAudioSent) onAudioSent(audio.back());
  return frame.size();
}
std::size_t ScriptedLeanConnection::sendAudioRange(std::uint64_t tick,
                                                   std::span<const std::uint8_t> buffer,
                                                   std::size_t offset, std::size_t length,
                                                   int frameMs, bool voiced) {
  record("sendAudioRange");
  // offset + length must not exceed the buffer's size, a precondition of subspan. Offset 32 with
  // length 10 logs bytes 32 to 41.
  const auto part = buffer.subspan(offset, length);
  audio.push_back({tick, {part.begin(), part.end()}, frameMs, voiced});
  if (onAudioSent) onAudioSent(audio.back());
  return length;
}
// Shares the control log with sendControlJson() but doesn't call onControlSent, so a joined path
// doesn't carry these messages across.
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
// Unlike decision(), this isn't recorded, so polling it neither fills the call log nor can be made
// to throw through failing.
lean::LeanConnectionStats ScriptedLeanConnection::stats() {
  lean::LeanConnectionStats s;
  s.receivedCount = received;
  return s;
}
lean::EncoderDecision ScriptedLeanConnection::decision() {
  record("decision");
  return {};
}
// Drops the callbacks on both sides, because the connection can outlive the link whose closures
// they hold. Timers still in flight towards it then find empty slots and do nothing. The logs stay
// readable.
void ScriptedLeanConnection::release() {
  released = true;
  events_ = nullptr;
  signals_ = nullptr;
  view_ = nullptr;
  onAudioSent = nullptr;
  onControlSent = nullptr;
}
// When dispose is scripted to fail, the flag stays unset and events still get through. Disposing
// stops playback only; later sends are still logged.
void ScriptedLeanConnection::dispose() {
  record("dispose");
  disposedFlag = true;
}

namespace {

// What the link owns: forwards everything to the factory's connection.
class ScriptedLeanHandle final : public LeanLinkConnection {
 public:
  explicit ScriptedLeanHandle(std::shared_ptr<ScriptedLeanConnection> c) : c_(std::move(c)) {}
  // Calls release() and not dispose(), so a test can tell an explicit dispose from a handle that
  // was merely dropped.
  ~ScriptedLeanHandle() override { c_->release(); }

  base::Subscription listenEvents(std::function<void(const lean::LeanEvent&)> fn) override {
    return c_->listenEvents(std::move(fn));
  }
  base::Subscription listenLocalSignals(std::function<void(const std::string&)> fn) override {
    return c_->listenLocalSignals(std::move(fn));
  }
  void setOnIncomingView(std::function<void(const lean::LeanIncomingView&)> fn) override {
    c_->setOnIncomingView(std::move(fn));
  }
  void scheduleDrain() override { c_->scheduleDrain(); }
  std::size_t sendAudio(std::uint64_t tick, std::span<const std::uint8_t> frame,
                        lean::AudioFlags flags) override {
    return c_->sendAudio(tick, frame, flags);
  }
  std::size_t sendAudioRange(std::uint64_t tick, std::span<const std::uint8_t> buffer,
                             std::size_t offset, std::size_t length, int frameMs,
                             bool voiced) override {
    return c_->sendAudioRange(tick, buffer, offset, length, frameMs, voiced);
  }
  bool sendLossyJson(std::span<const std::uint8_t> bytes) override {
    return c_->sendLossyJson(bytes);
  }
  void sendControlJson(std::span<const std::uint8_t> bytes) override { c_->sendControlJson(bytes); }
  std::size_t sendTactile(const lean::TactileMessage& message) override {
    return c_->sendTactile(message);
  }
  void emergencyStop() override { c_->emergencyStop(); }
  void block() override { c_->block(); }
  void beginRecording(std::uint32_t id, std::uint8_t kinds) override {
    c_->beginRecording(id, kinds);
  }
  void endRecording(std::uint32_t id) override { c_->endRecording(id); }
  void setEncoderFec(std::uint32_t value) override { c_->setEncoderFec(value); }
  void setLink(lean::LeanLinkClass linkClass, bool constrained, bool expensive) override {
    c_->setLink(linkClass, constrained, expensive);
  }
  void restartIce() override { c_->restartIce(); }
  void onResume(std::chrono::microseconds duration) override { c_->onResume(duration); }
  std::string localSignal() override { return c_->localSignal(); }
  void addRemoteSignal(std::string_view text) override { c_->addRemoteSignal(text); }
  void setRelayGrant(const lean::LeanRelayAllocation& allocation) override {
    c_->setRelayGrant(allocation);
  }
  void moveRelay(std::optional<std::string> address) override { c_->moveRelay(std::move(address)); }
  bool streamSupported() const noexcept override { return c_->streamSupported(); }
  void attachStream(const std::string& streamAddress, const std::string& virtualAddress,
                    const std::string& relayAddress, const std::string& serverName) override {
    c_->attachStream(streamAddress, virtualAddress, relayAddress, serverName);
  }
  void networkChanged(std::optional<std::string> newLocalAddress) override {
    c_->networkChanged(std::move(newLocalAddress));
  }
  void dropInterface(const std::string& address) override { c_->dropInterface(address); }
  bool tactileMuted() override { return c_->tactileMuted(); }
  lean::LeanConnectionStats stats() override { return c_->stats(); }
  lean::EncoderDecision decision() override { return c_->decision(); }
  void dispose() override { c_->dispose(); }

 private:
  std::shared_ptr<ScriptedLeanConnection> c_;
};

}  // namespace

// The returned function captures this factory by pointer, so the factory must outlive it.
std::function<std::unique_ptr<LeanLinkConnection>(const lean::LeanConnectionConfig&)>
ScriptedLeanFactory::factory() {
  return [this](const lean::LeanConnectionConfig& config) -> std::unique_ptr<LeanLinkConnection> {
    // Throws before anything is stored, so a failed attempt leaves no entry in configs or made.
    if (fail) throw lean::LeanException(lean::LeanStatus::invalidArgument, "connectionNew");
    configs.push_back(config);
    auto connection = std::make_shared<ScriptedLeanConnection>();
    made.push_back(connection.get());
    // This second reference keeps the raw pointer in made usable after the handle is gone.
    owned.push_back(connection);
    return std::make_unique<ScriptedLeanHandle>(connection);
  };
}

// The generator is seeded from the impairment, so the same seed and the same order of sends repeat
// the same losses and delays.
ScriptedLeanPath::ScriptedLeanPath(base::Scheduler& scheduler, Impairment impairment)
    : scheduler_(scheduler), impairment_(impairment), random_(impairment.seed) {}

// Replaces the send hooks on both connections. The hooks and their timers hold plain references,
// so the path and both connections must outlive them.
void ScriptedLeanPath::join(ScriptedLeanConnection& a, ScriptedLeanConnection& b) {
  a.onAudioSent = [this, &b](const ScriptedLeanConnection::AudioSent& f) { carry(b, f); };
  b.onAudioSent = [this, &a](const ScriptedLeanConnection::AudioSent& f) { carry(a, f); };
  auto across = [this](ScriptedLeanConnection& to) {
    return [this, &to](const std::string& text) {
      // Control text crosses with the fixed delay alone, without loss or jitter. It is captured by
      // value because the timer runs after the sender's call has returned.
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
  // The draw lies in [0, 1), so loss 0 drops nothing and loss 1 drops everything. A lost frame
  // returns before the jitter draw, so changing loss also shifts the random numbers later frames
  // get.
  if (std::uniform_real_distribution<double>(0, 1)(random_) < impairment_.loss) {
    ++lost;
    return;
  }
  auto spread = std::uniform_int_distribution<std::int64_t>(0, impairment_.jitter.count());
  // Jitter only adds to the delay and can reorder frames. With delay 40 and jitter 30, a frame
  // sent at 0 may arrive at 70 while one sent at 20 arrives at 60.
  const base::Millis after = impairment_.delay + base::Millis(spread(random_));
  inFlight_.push_back(scheduler_.after(after, [this, &to, frame] {
    // Counted when the timer fires, even if the receiver then ignores the frame, so lost plus
    // delivered trails the number sent while frames are in flight.
    ++delivered;
    to.playAudio(static_cast<std::int64_t>(frame.tick), frame.bytes, frame.voiced, frame.frameMs);
  }));
}

}  // namespace qv::room_media::testing
