#pragma once
// One encrypted peer session without I/O of its own: datagrams and timer
// expiries go in, datagrams, events and incoming items come out. Time is
// the caller's, in microseconds. One thread per session.
//
// Handshake: Noise_NNpsk0_25519_ChaChaPoly_SHA256 with the prologue "lean1"
// + the 16-byte session id, then each side signs the handshake hash with
// its device key (the application does, on request) and sends its key and
// signature; the peer checks the signature, the expected keys and the deny
// list. See corvel/README.md, "Peer wire".
#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "corvel/corvel_ffi.h"
#include "noise.h"
#include "peer_decision.h"
#include "peer_tactile.h"

namespace corvel::peer {

using Bytes = std::vector<uint8_t>;
using Key32 = std::array<uint8_t, 32>;

// First bytes of our datagrams (outside RFC 7983's ranges). Transport
// datagrams carry the key phase in the low bit (0xD2, 0xD3).
inline constexpr uint8_t kHandshake1 = 0xD0;
inline constexpr uint8_t kHandshake2 = 0xD1;
inline constexpr uint8_t kTransport = 0xD2;
inline constexpr uint8_t kTransportPhase1 = 0xD3;
// The largest transport datagram: header, frame type, audio header, frame, tag.
inline constexpr size_t kMaxDatagram = 9 + 1 + 9 + 1500 + 16;
inline constexpr size_t kMaxMedia = 1500;
inline constexpr size_t kMaxLossy = 1000;
inline constexpr size_t kReliableWindow = 256;  // unacknowledged messages before −17
inline constexpr size_t kReplayWindow = 2048;
inline constexpr char kSignatureLabel[] = "lean1 handshake challenge v1";

struct SessionConfig {
  bool initiator = true;
  std::array<uint8_t, 16> sessionId{};
  Key32 psk{};
  Key32 localKey{};  // this device's Ed25519 public key
  std::vector<Key32> expectedKeys;
  std::function<bool(const Key32&)> denied;  // the deny list
  std::function<bool()> killEngaged;         // the kill switch
  uint32_t linkClass = 3;
  // The session resends the latest active tactile state itself (the
  // threaded connections); else the caller asks tactileRefreshDue.
  bool autoRefresh = false;
};

// What the library reports, as its event record carries it.
struct Event {
  uint32_t kind = 0;
  uint32_t number = 0;
  uint32_t flag = 0;
  uint64_t value = 0;
  uint32_t number2 = 0;
  Key32 key{};
  Bytes payload;
  std::optional<LeanDecisionNative> decision;
};

struct Incoming {
  int32_t kind = 0;  // 1 audio, 2 tactile, 4 dropped
  uint32_t dropReason = 0;
  int64_t seq = 0;
  bool marked = false;
  uint8_t frameMs = 20;
  uint8_t frameClass = 0;
  uint8_t tactileKind = 0;
  TactileItem tactile;  // ball fields, levels channel, control mode (payload holds the bytes)
  Bytes payload;
};

struct SessionStats {
  uint64_t rttUs = 0, bytesSent = 0, bytesReceived = 0, datagramsSent = 0, datagramsReceived = 0,
           framesSent = 0, framesReceived = 0, framesLost = 0, reliableSent = 0,
           reliableReceived = 0, retransmissions = 0, replaysDropped = 0, authFailures = 0,
           lossySent = 0, rekeys = 0, rttLatestUs = 0;
  uint32_t lossPpm = 0;  // of our audio, as the peer reports it
};

// Writes an event or an incoming item into the caller's record and buffer;
// CORVEL_BUFFER_TOO_SMALL (with the length needed in the record) leaves the
// item to the caller to keep for a larger buffer.
int32_t writeEvent(const Event& e, LeanEventNative* record, uint8_t* payload, size_t capacity);
int32_t writeIncoming(const Incoming& in, LeanIncomingNative* record, uint8_t* media,
                      size_t capacity);
// The peer's recordings into the caller's array; CORVEL_BUFFER_TOO_SMALL
// with the count needed.
int32_t writeRecordings(const std::vector<LeanCaptureNative>& recordings, LeanCaptureNative* out,
                        size_t capacity, size_t* count);

class Session {
 public:
  enum class Phase { handshake, signing, established, closed };

  Session(SessionConfig config, uint64_t nowUs);

  // One datagram from the peer; an audio frame, a tactile item or a drop
  // comes back as an incoming item. Further items wait for pollIncoming.
  std::optional<Incoming> handleDatagram(uint64_t nowUs, std::span<const uint8_t> datagram);
  std::optional<Incoming> pollIncoming();
  std::optional<Bytes> pollTransmit();
  std::optional<uint64_t> pollTimeout() const;
  void handleTimeout(uint64_t nowUs);
  std::optional<Event> pollEvent();

  // Statuses as the C interface returns them.
  int32_t provideSignature(uint64_t nowUs, std::span<const uint8_t> signature);
  int32_t signatureFailed();
  int32_t sendControl(std::span<const uint8_t> bytes);
  int32_t sendLossy(std::span<const uint8_t> bytes, bool& sent);
  // The datagram of one audio frame, written at once into out (at least
  // kMaxDatagram bytes) without allocating: the hot path.
  int32_t sendAudio(uint64_t tick, uint8_t flags, std::span<const uint8_t> frame,
                    std::span<uint8_t> out, size_t& outLen);
  int32_t sendAudio(uint64_t tick, uint8_t flags, std::span<const uint8_t> frame, Bytes& out);
  int32_t sendTactile(uint64_t nowUs, const TactileItem& item, size_t& outLen);
  bool tactileRefreshDue(uint64_t nowUs) const;
  void setTactileMuted(bool muted) noexcept { mutedByCaller_ = muted; }
  bool tactileMuted() const;
  // The channels the watchdog found stale since the last call, and whether
  // everything went (the path died).
  std::vector<LeanChannelNative> takeStale(bool& all);
  int32_t emergencyStop();
  int32_t block();
  int32_t close(uint8_t code);

  // Recordings: ours announced to the peer (kind mask 1 audio, 2 video,
  // 4 screen) and the peer's as it announced them.
  int32_t beginRecording(uint64_t nowUs, uint32_t id, uint8_t kindMask);
  int32_t endRecording(uint32_t id);
  int32_t recordingPermitted(uint32_t id, bool& permitted) const;
  const std::vector<LeanCaptureNative>& peerRecordings() const noexcept { return peerRecordings_; }

  // The audio this side sends (event 6 at the peer) and an RTT probe now.
  int32_t sendStreamConfig(uint16_t frameMs, uint16_t kbps);
  int32_t sendPing(uint64_t nowUs);

  // New transport keys from a fresh exchange; the initiator asks.
  int32_t requestRekey(uint64_t nowUs);

  void setLink(uint32_t linkClass, bool expensive, bool constrained);
  void setFecMode(uint32_t mode);
  void setRedMode(uint32_t mode);
  const LeanDecisionNative& decision() const noexcept { return decision_; }

  // One frame sealed as a transport datagram of this session, as the peer
  // would send it: for tests and fuzzing of the frame parsers.
  Bytes sealFrame(std::span<const uint8_t> frame) { return seal(frame); }

  Phase phase() const noexcept { return phase_; }
  bool pathDead() const noexcept { return pathDead_; }
  const std::optional<Key32>& peerKey() const noexcept { return peerKey_; }
  const SessionStats& stats() const noexcept { return stats_; }

 private:
  struct Pending {
    Bytes frame;
    uint64_t sentAt = 0;
    int tries = 0;
  };

  void fail(uint32_t failure);
  void finishClose(uint32_t code, bool byPeer);
  void onHandshake(uint64_t now, uint8_t type, std::span<const uint8_t> body);
  std::optional<Incoming> onTransport(uint64_t now, std::span<const uint8_t> datagram);
  std::optional<Incoming> onFrame(uint64_t now, std::span<const uint8_t> frame);
  void onReliable(uint64_t now, uint32_t seq, std::span<const uint8_t> body);
  void deliverReliable(std::span<const uint8_t> body);
  void checkPeerSignature(std::span<const uint8_t> body);
  void maybeEstablished();
  void onTactile(uint64_t now, std::span<const uint8_t> body);
  void onReport(std::span<const uint8_t> body);
  void onRecordingNotice(std::span<const uint8_t> body);
  void onRecordingAnswer(std::span<const uint8_t> body);
  void onRekey(std::span<const uint8_t> body);
  void onRekeyAnswer(std::span<const uint8_t> body);
  void rekeyFailed(uint32_t reason);
  std::optional<std::pair<noise::CipherState, noise::CipherState>> deriveRekey(const Key32& ours,
                                                                               const Key32& theirs);
  void reportStale(std::vector<LeanChannelNative> channels, bool all);
  void refreshTactile(uint64_t now);
  void failRecordings();
  void updateDecision();
  void pushEvent(uint32_t kind, uint32_t number = 0, uint64_t value = 0, uint32_t number2 = 0,
                 uint32_t flag = 0);
  size_t sealInto(std::span<const uint8_t> frame, uint8_t* out);
  Bytes seal(std::span<const uint8_t> frame);
  void queueFrame(std::span<const uint8_t> frame) { out_.push_back(seal(frame)); }
  void queueReliable(uint8_t type, std::span<const uint8_t> body);
  uint64_t rto(int tries) const;

  SessionConfig config_;
  noise::Handshake hs_;
  Phase phase_ = Phase::handshake;
  Bytes handshakeMessage_;  // ours, for resending
  uint64_t handshakeSentAt_ = 0, handshakeStart_ = 0;
  // Keys by phase; a rekey fills the other slot.
  noise::CipherState send_[2], recv_[2];
  uint8_t sendPhase_ = 0;
  std::optional<noise::CipherState> nextSend_;  // responder: used once the peer switched
  Key32 chain_{};                               // what the next rekey mixes into
  std::optional<Key32> rekeyPrivate_;           // initiator: a rekey under way
  uint64_t rekeyDeadline_ = 0;
  uint64_t sendCounter_ = 0;
  uint64_t recvHighest_ = 0;
  // Bit i: counter recvHighest_ - i seen. Wide, as a burst is reordered by
  // jitter (a retransmitted window of messages goes out in one go).
  std::bitset<kReplayWindow> recvWindow_;
  bool anyReceived_ = false;
  Key32 hash_{};
  bool signatureAsked_ = false, signatureSent_ = false;
  std::optional<Key32> peerKey_;
  uint64_t signingStart_ = 0;

  // Reliable ordered messages.
  uint32_t nextSeq_ = 1, recvNext_ = 1;
  std::map<uint32_t, Pending> unacked_;
  std::map<uint32_t, Bytes> early_;  // arrived before their turn
  bool ackDue_ = false;

  std::optional<uint64_t> lastTick_;
  std::optional<uint64_t> lastRecvTick_;
  uint64_t now_ = 0;  // the latest time the caller gave

  // Tactile.
  uint32_t tactileSeq_ = 0, tactileRecvHighest_ = 0;
  bool mutedByCaller_ = false, stopLatched_ = false;
  TactileWatchdog watchdog_;
  std::vector<LeanChannelNative> stale_;
  bool staleAll_ = false;
  struct Refresh {
    uint16_t key;  // sub-kind << 8 | channel
    TactileItem item;
    int remaining;  // refreshes left; -1 while active
  };
  std::vector<Refresh> refresh_;
  uint64_t lastTactileSent_ = 0;

  // Recordings.
  struct Recording {
    uint32_t id;
    uint8_t mask;
    bool permitted;
    uint64_t deadline;  // an answer is due by then
  };
  std::vector<Recording> recordings_;
  std::vector<LeanCaptureNative> peerRecordings_;

  // Encoder decision.
  LinkFacts link_;
  LossEstimate loss_;
  LeanDecisionNative decision_{};
  uint64_t lastReport_ = 0;
  uint64_t lastHeard_ = 0;
  uint64_t lastPing_ = 0;
  uint64_t srttUs_ = 0;
  bool pathDead_ = false;

  std::deque<Bytes> out_;
  std::deque<Event> events_;
  std::deque<Incoming> incoming_;
  std::array<uint8_t, kMaxDatagram> plain_{};  // scratch for frames in and out
  SessionStats stats_;
};

}  // namespace corvel::peer
