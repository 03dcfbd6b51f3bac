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

namespace corvel::peer {

using Bytes = std::vector<uint8_t>;
using Key32 = std::array<uint8_t, 32>;

// First bytes of our datagrams (outside RFC 7983's ranges).
inline constexpr uint8_t kHandshake1 = 0xD0;
inline constexpr uint8_t kHandshake2 = 0xD1;
inline constexpr uint8_t kTransport = 0xD2;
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
};

struct Incoming {
  int32_t kind = 0;  // 1 audio, 4 dropped
  uint32_t dropReason = 0;
  int64_t seq = 0;
  bool marked = false;
  uint8_t frameMs = 20;
  uint8_t frameClass = 0;
  Bytes payload;
};

struct SessionStats {
  uint64_t rttUs = 0, bytesSent = 0, bytesReceived = 0, datagramsSent = 0, datagramsReceived = 0,
           framesSent = 0, framesReceived = 0, framesLost = 0, reliableSent = 0,
           reliableReceived = 0, retransmissions = 0, replaysDropped = 0, authFailures = 0,
           lossySent = 0;
};

// Writes an event or an incoming item into the caller's record and buffer;
// CORVEL_BUFFER_TOO_SMALL (with the length needed in the record) leaves the
// item to the caller to keep for a larger buffer.
int32_t writeEvent(const Event& e, LeanEventNative* record, uint8_t* payload, size_t capacity);
int32_t writeIncoming(const Incoming& in, LeanIncomingNative* record, uint8_t* media,
                      size_t capacity);

class Session {
 public:
  enum class Phase { handshake, signing, established, closed };

  Session(SessionConfig config, uint64_t nowUs);

  // One datagram from the peer; an audio frame or a drop comes back as an
  // incoming item.
  std::optional<Incoming> handleDatagram(uint64_t nowUs, std::span<const uint8_t> datagram);
  std::optional<Bytes> pollTransmit();
  std::optional<uint64_t> pollTimeout() const;
  void handleTimeout(uint64_t nowUs);
  std::optional<Event> pollEvent();

  // Statuses as the C interface returns them.
  int32_t provideSignature(uint64_t nowUs, std::span<const uint8_t> signature);
  int32_t signatureFailed();
  int32_t sendControl(std::span<const uint8_t> bytes);
  int32_t sendLossy(std::span<const uint8_t> bytes, bool& sent);
  // The datagram of one audio frame, written at once (the hot path).
  int32_t sendAudio(uint64_t tick, uint8_t flags, std::span<const uint8_t> frame, Bytes& out);
  int32_t emergencyStop();
  int32_t block();
  int32_t close(uint8_t code);

  Phase phase() const noexcept { return phase_; }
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
  Bytes seal(std::span<const uint8_t> frame);
  void queueFrame(std::span<const uint8_t> frame) { out_.push_back(seal(frame)); }
  void queueReliable(uint8_t type, std::span<const uint8_t> body);
  uint64_t rto() const;

  SessionConfig config_;
  noise::Handshake hs_;
  Phase phase_ = Phase::handshake;
  Bytes handshakeMessage_;  // ours, for resending
  uint64_t handshakeSentAt_ = 0, handshakeStart_ = 0;
  noise::CipherState send_, recv_;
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
  uint64_t lastHeard_ = 0;
  uint64_t lastPing_ = 0;
  uint64_t srttUs_ = 0;
  bool pathDead_ = false;

  std::deque<Bytes> out_;
  std::deque<Event> events_;
  SessionStats stats_;
};

}  // namespace corvel::peer
