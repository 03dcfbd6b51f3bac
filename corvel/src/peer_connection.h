#pragma once
// A peer session run on the library's I/O thread over its own UDP sockets
// (one per local address, else the wildcard): local signalling with random
// credentials and host candidates, STUN binding checks with short-term
// credentials, consent freshness, then the session's datagrams on the
// selected pair. Datagrams are told apart by their first byte (RFC 7983).
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "corvel/corvel_ffi.h"
#include "guards.h"
#include "notifier.h"
#include "peer_session.h"
#include "relay_wire.h"
#include "runtime.h"
#include "stun.h"

namespace corvel::peer {

struct ConnectionConfig {
  SessionConfig session;
  std::vector<std::string> localAddresses;
  std::vector<std::string> stunServers;  // "host:port", "[v6]:port"
  std::shared_ptr<KillSwitch> killSwitch;
};
// Reads a connection record (and its session record).
int32_t readConnectionConfig(const LeanConnConfigNative* native, ConnectionConfig& out);

class Connection final : public Object, public std::enable_shared_from_this<Connection> {
 public:
  explicit Connection(ConnectionConfig config);
  ~Connection() override;
  // Opens the sockets; CORVEL_IO when none could be bound.
  int32_t open();
  void shutdown() noexcept override;

  int32_t setNotify(lean_notify_fn fn, void* user);
  int32_t pollEvent(LeanEventNative* ev, uint8_t* payload, size_t capacity);
  int32_t pollIncoming(LeanIncomingNative* item, uint8_t* media, size_t capacity);
  int32_t localSignal(uint8_t* buffer, size_t capacity, size_t* outLen);
  int32_t remoteSignal(const uint8_t* text, size_t len);
  int32_t restart();
  int32_t sendAudio(uint64_t tick, uint8_t flags, const uint8_t* frame, size_t len, size_t* out);
  int32_t sendControl(const uint8_t* bytes, size_t len);
  int32_t sendLossy(const uint8_t* bytes, size_t len, uint8_t* outSent);
  int32_t provideSignature(const uint8_t* sig, size_t len);
  int32_t signatureFailed();
  int32_t sendTactile(const LeanTactileMsgNative* msg, size_t* out);
  int32_t tactileMute(bool muted);
  int32_t takeStale(LeanChannelNative* out, size_t capacity, size_t* count, uint8_t* all);
  int32_t emergencyStop();
  int32_t block();
  int32_t beginRecording(uint32_t id, uint8_t kindMask);
  int32_t endRecording(uint32_t id);
  int32_t recordingPermitted(uint32_t id, uint8_t* out);
  int32_t peerRecordings(LeanCaptureNative* out, size_t capacity, size_t* count);
  int32_t captureStarted(uint32_t id, uint8_t kind, uint8_t* allowed);
  int32_t captureStopped(uint32_t id);
  int32_t requestRekey();
  int32_t info(LeanInfoNative* out);
  int32_t stats(LeanConnStatsNative* out);
  int32_t decision(LeanDecisionNative* out);
  int32_t setLink(uint32_t linkClass, bool expensive, bool constrained);
  int32_t setEncoderFec(uint32_t mode);
  int32_t setRedMode(uint32_t mode);
  int32_t setRelayGrant(const char* address, uint32_t allocation, const uint8_t* tokens);
  int32_t setRelayExpiry(uint64_t ms);
  int32_t moveRelay(const char* address);
  int32_t networkChanged(const char* newLocalAddress);
  int32_t dropInterface(const char* address);
  int32_t setImpair(const LeanImpairNative* impair);
  int32_t impairStats(LeanImpairStatsNative* out);
  const std::array<uint8_t, 16>& sessionId() const noexcept { return sessionId_; }

 private:
  struct Socket {
    std::unique_ptr<asio::ip::udp::socket> socket;
    asio::ip::udp::endpoint local;
    std::array<uint8_t, 2048> rx{};
    asio::ip::udp::endpoint from;
    bool dead = false;  // its interface was dropped
  };
  struct Candidate {
    asio::ip::udp::endpoint endpoint;
    uint32_t priority = 0;
  };
  // A server-reflexive address asked of one STUN server from one socket.
  struct Gather {
    size_t socket = 0;
    asio::ip::udp::endpoint server;
    stun::TransactionId transaction{};
    uint64_t sentAt = 0;
    int tries = 0;
    bool done = false;
  };
  // This side's leg at a pair relay.
  struct RelayLeg {
    asio::ip::udp::endpoint relay;
    size_t socket = 0;
    uint32_t allocation = 0;
    uint8_t leg = 0;
    relay::Token token{};
    uint64_t nonce = 0;
    uint64_t sentAt = 0, answeredAt = 0, since = 0;
    bool bound = false;
  };
  struct Reflexive {
    size_t socket = 0;
    asio::ip::udp::endpoint mapped;
  };
  struct Pair {
    size_t socket = 0;
    asio::ip::udp::endpoint remote;
    stun::TransactionId pending{};
    uint64_t sentAt = 0;
    int tries = 0;
    bool valid = false;
  };

  // I/O thread.
  void readLoop(size_t index, uint64_t epoch);
  int32_t openSockets(const std::vector<std::string>& addresses);
  void resetPaths();
  void pairUp();
  bool blockedFrom(const asio::ip::udp::endpoint& from) const;
  void onRelay(const asio::ip::udp::endpoint& from, std::span<const uint8_t> d);
  void sendBind(RelayLeg& leg, uint64_t now);
  void relayTick(uint64_t now);
  void dropRelay(uint32_t event);
  void useRelayPath();
  std::optional<size_t> socketFor(const asio::ip::udp::endpoint& to) const;
  void sendPath(std::span<const uint8_t> d, bool relayed, const Pair& p);
  void onDatagram(size_t index, const asio::ip::udp::endpoint& from, std::span<const uint8_t> d);
  void onStun(size_t index, const asio::ip::udp::endpoint& from, std::span<const uint8_t> d);
  void sendStunRequest(Pair& p, bool nominate);
  void select(size_t pairIndex);
  void transmit(std::span<const uint8_t> d);
  void rawSend(size_t socket, const asio::ip::udp::endpoint& to, std::span<const uint8_t> d);
  void tick();
  void arm();
  void flushSession();
  // After a call that queued work for the peer: send it, tell the caller.
  void kick();
  void drainSession();
  void startGathering();
  void addGathers(const std::vector<asio::ip::udp::endpoint>& servers);
  void gatherTick(uint64_t now);
  bool onGatherAnswer(const stun::Message& m);
  void sendDirect(const Pair& p, std::span<const uint8_t> d);
  void announce();
  void pushEvent(uint32_t kind, uint32_t number = 0, uint32_t flag = 0);
  void makeLocalSignal();
  uint64_t nowUs() const;

  ConnectionConfig config_;
  std::array<uint8_t, 16> sessionId_{};
  Notifier notifier_;

  std::mutex mutex_;  // guards everything below that the caller's thread reads
  Session session_;
  std::deque<Event> events_;
  std::optional<Event> nextEvent_;
  std::deque<Incoming> incoming_;
  std::string localSignal_;
  std::string ufrag_, pwd_;
  std::string remoteUfrag_, remotePwd_;
  std::vector<Candidate> remoteCandidates_;
  std::vector<Pair> pairs_;
  std::optional<size_t> selected_;
  bool controlling_;
  uint64_t tieBreaker_ = 0;
  uint64_t lastConsentOk_ = 0, lastConsentSent_ = 0;
  bool consentLost_ = false;
  int generation_ = 0;
  bool closed_ = false;
  LeanImpairNative impair_{};
  LeanImpairStatsNative impairStats_{};
  std::mt19937 rng_;
  std::deque<Bytes> heldForPath_;  // session datagrams before a pair is selected
  std::vector<Gather> gathers_;
  std::vector<Reflexive> reflexive_;
  int pendingResolves_ = 0;
  bool gatheringReported_ = false;
  std::array<uint8_t, kMaxDatagram> audioOut_{};  // the audio send path's datagram
  std::array<uint8_t, kMaxDatagram + relay::kDataHeader> relayOut_{};
  std::optional<RelayLeg> relay_, moving_;
  uint64_t relayExpiresAt_ = 0, relayExpiryMs_ = 0;
  bool onRelayPath_ = false;
  uint64_t pathChanges_ = 0;

  // I/O thread only.
  std::vector<Socket> sockets_;
  // Sockets replaced by a network change: kept, as their aborted receives
  // still name their buffers.
  std::vector<std::vector<Socket>> retired_;
  std::unique_ptr<asio::steady_timer> timer_;
  std::atomic<bool> stopped_{false};
  uint64_t epoch_ = 0;
};

}  // namespace corvel::peer
