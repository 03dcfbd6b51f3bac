/*
 * Stands in for a peer link and for the host that creates it, so that a test holds both ends.
 * Public fields set beforehand decide what the overridden queries answer, and the calls made on
 * the link leave counters and records to read. In the other direction the test emits on the link's
 * broadcasts or calls its stored sink. Nothing moves by itself: changing a flag such as isReady
 * tells no listener, so the matching event has to be played as well.
 */
#pragma once
// A peer link and a transport host whose behaviour tests set and whose
// calls they read, so pair timelines run on virtual time.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lean/lean_kill_switch.h"
#include "room_lean/lean_pair_link.h"

namespace qv::room_lean::testing {

class ScriptedPairLink final : public LeanPairLink {
 public:
  explicit ScriptedPairLink(LeanCallLinkRequest request) : request(std::move(request)) {}

  base::Broadcast<room_media::LeanLinkEvent>& events() override { return events_; }
  base::Broadcast<std::string>& controlIn() override { return controlIn_; }
  base::Broadcast<nlohmann::json>& tactileWires() override { return tactileWires_; }
  // Keeps the latest sink in a public field; a test calls it directly to hand in a frame, so the
  // receiver runs inside the test's own call.
  void setFrameSink(FrameSink s) override { sink = std::move(s); }
  lean::SelectorActions begin() override;
  QCoro::Task<void> startConnection() override;
  QCoro::Task<void> onEnvelope(room_media::LeanEnvelope envelope) override;
  QCoro::Task<std::optional<std::string>> currentSignal() override;
  void block() override { ++blocks; }
  QCoro::Task<void> dispose() override;
  bool established() const override { return isEstablished; }
  std::optional<std::vector<std::uint8_t>> peerIdentity() const override { return identity; }
  bool ready() const override { return isReady; }
  bool sendControlText(const std::string& text) override;
  bool sendLossyText(const std::string& text) override;
  bool sendTactileWire(const nlohmann::json& message) override;

  bool relayed() const override { return isRelayed; }
  bool sendAudioRange(std::span<const std::uint8_t> bytes, int frameMs, std::size_t length,
                      std::size_t offset, bool marked, std::int64_t frameNumber) override;
  bool sendAudioFrame(int frameMs, std::span<const std::uint8_t> payload, bool marked,
                      std::int64_t frameNumber) override;
  bool announceRecording(std::uint32_t code, std::uint8_t mask, bool active) override;
  std::optional<lean::LeanConnectionStats> stats() override { return connectionStats; }
  std::optional<lean::EncoderDecision> decision() const override { return encoderDecision; }
  LeanLinkFacts linkFacts() const override { return facts; }

  // The link's own signal going out, as the transport host would wrap it.
  void emitSignal(const nlohmann::ordered_json& lean);
  // Reaches the subscribers at once and leaves isEstablished and isReady alone: set those first,
  // or a handler that queries the link sees the old state.
  void play(const room_media::LeanLinkEvent& event) { events_.emit(event); }

  LeanCallLinkRequest request;
  lean::SelectorActions actions{lean::StartLean{}};
  FrameSink sink;
  int begins = 0, starts = 0, blocks = 0, disposals = 0;
  std::vector<std::optional<std::string>> envelopes;
  std::optional<std::string> signal = std::string(R"({"ufrag":"local"})");
  int signalReads = 0;
  bool isEstablished = false, isReady = false, accepts = true;
  std::optional<std::vector<std::uint8_t>> identity;
  std::vector<std::string> controlSent, lossySent;
  std::vector<nlohmann::json> tactileSent;
  struct Audio {
    std::int64_t frame = 0;
    std::vector<std::uint8_t> bytes;
    int frameMs = 20;
    bool marked = false;
    bool range = false;  // sent as a range of the caller's buffer
    // Memberwise, so a comparison also tells a range of the caller's buffer from a separately
    // encoded frame.
    bool operator==(const Audio&) const = default;
  };
  std::vector<Audio> audioSent;
  // With acceptsAudio off and isReady on, the link is up but refuses, which the engine counts as
  // shed; with isReady off it is skipped and not counted.
  bool acceptsAudio = true, isRelayed = false;
  // Off: audio is only counted, so a benchmark measures its caller.
  bool recordAudio = true;
  std::int64_t audioCount = 0;
  struct Recording {
    std::uint32_t code = 0;
    std::uint8_t mask = 0;
    bool active = false;
    bool operator==(const Recording&) const = default;
  };
  std::vector<Recording> recordings;
  std::optional<lean::LeanConnectionStats> connectionStats;
  std::optional<lean::EncoderDecision> encoderDecision;
  LeanLinkFacts facts;

 private:
  base::Broadcast<room_media::LeanLinkEvent> events_;
  base::Broadcast<std::string> controlIn_;
  base::Broadcast<nlohmann::json> tactileWires_;
};

class ScriptedPairHost final : public LeanPairHost {
 public:
  explicit ScriptedPairHost(const base::Clock& clock) : clock_(clock) {}

  bool runtimeReady() const override { return ready; }
  std::optional<std::string> unavailableReason() const override { return reason; }
  std::shared_ptr<lean::LeanDeviceKey> deviceKey() const override { return key; }
  lean::LeanDenyList& denyList() override { return deny; }
  const base::Clock& clock() const override { return clock_; }
  std::shared_ptr<LeanPairLink> newCallLink(LeanCallLinkRequest request) override;
  lean::LeanLinkClass linkClass() const override { return hostClass; }
  void emergencyStopAll() override { ++emergencyStops; }

  // A borrowed pointer, good for as long as links holds the entry; null before the first link.
  ScriptedPairLink* last() const { return links.empty() ? nullptr : links.back().get(); }

  bool ready = true;
  // Returned whatever ready says. Left empty while ready is false, it makes the engine fall back
  // to its own error text.
  std::optional<std::string> reason;
  // Null until a test sets it, and an engine whose host has no key refuses to start.
  std::shared_ptr<lean::LeanDeviceKey> key;
  bool failCreate = false;
  // What the next links answer to begin, when set.
  std::optional<lean::SelectorActions> actions;
  lean::FakeDenyList deny;
  std::vector<std::shared_ptr<ScriptedPairLink>> links;
  int emergencyStops = 0;
  lean::LeanLinkClass hostClass = lean::LeanLinkClass::unknown;

 private:
  // Held by reference, so the clock has to outlive the host.
  const base::Clock& clock_;
};

}  // namespace qv::room_lean::testing
