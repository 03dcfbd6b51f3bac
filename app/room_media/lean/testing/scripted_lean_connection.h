#pragma once
// A lean connection that plays what a test tells it: records every call,
// delivers events, local signals and inbound audio, raises LeanExceptions on
// demand and counts received bytes for the migration check.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "lean/lean_status.h"
#include "room_media/lean/lean_link_connection.h"

namespace qv::room_media::testing {

class ScriptedLeanConnection final : public LeanLinkConnection {
 public:
  struct AudioSent {
    std::uint64_t tick;
    std::vector<std::uint8_t> bytes;
    int frameMs;
    bool voiced;
  };

  // Test side.
  void play(const lean::LeanEvent& event);
  void playSignal(const std::string& signal);
  void playAudio(std::int64_t tick, std::vector<std::uint8_t> payload, bool voiced = true,
                 int frameMs = 20, std::uint8_t frameClass = 0);
  // Operations named here throw LeanException with the status.
  std::map<std::string, lean::LeanStatus> failing;
  std::vector<std::string> calls;
  std::vector<AudioSent> audio;
  std::vector<std::string> control;
  std::vector<std::string> remoteSignals;
  std::vector<std::optional<std::string>> networkChanges;
  std::vector<std::optional<std::string>> relayMoves;
  // stream address, virtual address, relay address, server name
  std::vector<std::vector<std::string>> streamAttaches;
  std::vector<lean::TactileMessage> tactile;
  std::string firstSignal = R"({"g":0})";
  std::uint64_t received = 0;
  bool muted = false;
  bool stream = false;
  bool disposedFlag = false;
  std::optional<std::uint32_t> fec;
  int count(const std::string& call) const;

  base::Subscription listenEvents(std::function<void(const lean::LeanEvent&)> fn) override;
  base::Subscription listenLocalSignals(std::function<void(const std::string&)> fn) override;
  void setOnIncomingView(std::function<void(const lean::LeanIncomingView&)> fn) override;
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
  bool streamSupported() const noexcept override { return stream; }
  void attachStream(const std::string& streamAddress, const std::string& virtualAddress,
                    const std::string& relayAddress, const std::string& serverName) override;
  void networkChanged(std::optional<std::string> newLocalAddress) override;
  void dropInterface(const std::string& address) override;
  bool tactileMuted() override;
  lean::LeanConnectionStats stats() override;
  lean::EncoderDecision decision() override;
  void dispose() override;

  // The link let go of it: what it registered goes, later plays reach nobody.
  void release();
  bool released = false;

  // Called for every audio frame and control message sent, when set (the
  // paired mode below).
  std::function<void(const AudioSent&)> onAudioSent;
  std::function<void(const std::string&)> onControlSent;

  std::optional<lean::LeanLinkClass> lastLinkClass;
  bool lastConstrained = false, lastExpensive = false;

 private:
  void record(const std::string& call);
  std::function<void(const lean::LeanEvent&)> events_;
  std::function<void(const std::string&)> signals_;
  std::function<void(const lean::LeanIncomingView&)> view_;
  lean::TactileSafetyPolicy policy_;
};

// Two scripted connections as the ends of one path: audio one sends reaches
// the other after the delay plus up to the jitter (so frames can overtake
// each other), some lost; control messages go across in order.
class ScriptedLeanPath {
 public:
  struct Impairment {
    double loss = 0;  // 0..1
    base::Millis delay{20};
    base::Millis jitter{0};
    std::uint32_t seed = 1;
  };
  ScriptedLeanPath(base::Scheduler& scheduler, Impairment impairment);
  void join(ScriptedLeanConnection& a, ScriptedLeanConnection& b);
  int delivered = 0;
  int lost = 0;

 private:
  void carry(ScriptedLeanConnection& to, const ScriptedLeanConnection::AudioSent& frame);
  base::Scheduler& scheduler_;
  Impairment impairment_;
  std::mt19937 random_;
  std::vector<base::TimerHandle> inFlight_;
};

// Hands out scripted connections and keeps them alive for the test: the link
// gets a handle, so what a test reads after the link let go stays valid.
struct ScriptedLeanFactory {
  std::vector<ScriptedLeanConnection*> made;
  std::vector<std::shared_ptr<ScriptedLeanConnection>> owned;
  std::vector<lean::LeanConnectionConfig> configs;
  bool fail = false;
  std::function<std::unique_ptr<LeanLinkConnection>(const lean::LeanConnectionConfig&)> factory();
};

}  // namespace qv::room_media::testing
