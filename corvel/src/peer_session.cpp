/*
 * Runs one end of an encrypted peer session as a state machine without sockets, threads or a
 * clock. The caller passes datagrams to handleDatagram and the time to handleTimeout, then empties
 * pollTransmit, pollEvent and pollIncoming, and asks pollTimeout when to come back. The phase
 * moves from handshake through signing to established, and ends in closed. Received data is
 * decrypted in onTransport, sorted in onFrame and, for the ordered channel, put in sequence by
 * onReliable. Outgoing ordered messages wait in unacked_ until handleTimeout sends them, while
 * sendAudio seals straight into the caller's buffer.
 */
#include "peer_session.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace corvel::peer {
namespace {

// Frames inside a transport datagram.
constexpr uint8_t kFrameReliable = 0x02;
constexpr uint8_t kFrameAck = 0x03;
constexpr uint8_t kFrameLossy = 0x04;
constexpr uint8_t kFrameAudio = 0x05;
constexpr uint8_t kFramePing = 0x06;
constexpr uint8_t kFramePong = 0x07;
constexpr uint8_t kFrameClose = 0x08;
constexpr uint8_t kFrameTactile = 0x09;
constexpr uint8_t kFrameReport = 0x0A;
// Messages of the reliable channel.
constexpr uint8_t kRelSignature = 0x01;
constexpr uint8_t kRelControl = 0x10;
constexpr uint8_t kRelBlock = 0x11;
constexpr uint8_t kRelStop = 0x12;
constexpr uint8_t kRelStopAck = 0x13;
constexpr uint8_t kRelRecording = 0x14;
constexpr uint8_t kRelRecordingAnswer = 0x15;
constexpr uint8_t kRelRekey = 0x16;
constexpr uint8_t kRelRekeyAnswer = 0x17;
constexpr uint8_t kRelStreamConfig = 0x18;

constexpr uint64_t kHandshakeResendUs = 200'000;
constexpr uint64_t kHandshakeTimeoutUs = 10'000'000;
constexpr uint64_t kPingUs = 1'000'000;
// Both limits count from the last datagram that opened. After 5 s of silence the path is only
// reported dead and can still recover; after 15 s the session closes.
constexpr uint64_t kPathDeadUs = 5'000'000;
constexpr uint64_t kIdleCloseUs = 15'000'000;
constexpr int kMaxTries = 20;
// Bounds how far audio ticks may jump: the first tick sent must be below this, a later one at most
// this far past the one before. The receiver also counts no more than this many frames lost for
// one gap.
constexpr uint64_t kTickSpan = 16384;
constexpr uint64_t kRecordingAnswerUs = 10'000'000;
constexpr uint64_t kRekeyTimeoutUs = 10'000'000;
constexpr uint64_t kReportUs = 1'000'000;
constexpr size_t kMaxRecordings = 16;
constexpr char kRekeyInfo[] = "lean1 rekey";

// Event kinds.
enum : uint32_t {
  // The kind decides which fields of Event carry meaning. A close has its code in number and the
  // side that closed in flag; the recording events carry the id in value, except kEvPeerRecording,
  // which has the mask there and the id in number2.
  kEvEstablished = 1,
  kEvHandshakeFailed = 2,
  kEvClosed = 3,
  kEvBlocked = 4,
  kEvMessage = 5,
  kEvStreamConfig = 6,
  kEvPeerStop = 7,
  kEvTactileWatchdog = 8,
  kEvStopAcked = 9,
  kEvPeerRecording = 10,
  kEvRecordingPermitted = 11,
  kEvRecordingRefused = 12,
  kEvRecordingFailClosed = 13,
  kEvPathDead = 14,
  kEvKeysRotated = 15,
  kEvRekeyFailed = 16,
  kEvRtt = 17,
  kEvDecision = 18,
  kEvSignatureRequested = 19,
  kEvLossy = 20,
};
// Handshake failures.
enum : uint32_t {
  // kFailNoise and kFailTimeout also serve as the reason in kEvRekeyFailed, where the session
  // itself goes on.
  kFailNoise = 1,
  kFailPayload = 2,
  kFailSignature = 3,
  kFailDenied = 4,
  kFailNotAllowed = 5,
  kFailTimeout = 6,
};

// Most significant byte first, so 0x01020304 becomes 01 02 03 04. get32 reads the same order.
void put32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
void put64(Bytes& b, uint64_t v) {
  for (int i = 7; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
// Reads four bytes without knowing the length, so callers must have checked the size of the frame
// first.
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t get64(const uint8_t* p) {
  return uint64_t(get32(p)) << 32 | get32(p + 4);
}

// Both ends feed this into the handshake, so ends with different session ids cannot open each
// other's messages.
Bytes prologueOf(const std::array<uint8_t, 16>& sid) {
  Bytes p = {'l', 'e', 'a', 'n', '1'};
  p.insert(p.end(), sid.begin(), sid.end());
  return p;
}

// The text both devices sign: a fixed label, without its terminating zero, followed by the
// handshake hash. The label separates these signatures from others made with the same key, and the
// hash ties them to this one handshake.
Bytes challengeMessage(const Key32& hash) {
  Bytes m(kSignatureLabel, kSignatureLabel + sizeof kSignatureLabel - 1);
  m.insert(m.end(), hash.begin(), hash.end());
  return m;
}

// Ed25519 in OpenSSL takes no digest and needs the whole message in one call, hence the null
// digest and the single EVP_DigestVerify. The && chain tests both allocations and the length
// before using them. The free functions accept null, so one exit serves every outcome.
bool verifyEd25519(const Key32& pub, std::span<const uint8_t> msg, std::span<const uint8_t> sig) {
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(), 32);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = key && ctx && sig.size() == 64 &&
                  EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, sig.data(), 64, msg.data(), msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace

int32_t writeEvent(const Event& e, LeanEventNative* ev, uint8_t* payload, size_t capacity) {
  // The first four bytes stay as the caller filled them; the rest is zeroed so that fields this
  // event does not use read as zero.
  std::memset(reinterpret_cast<uint8_t*>(ev) + 4, 0, sizeof *ev - 4);
  // Set before the capacity check, so a caller that gets CORVEL_BUFFER_TOO_SMALL learns the size
  // it needs. A null payload pointer is accepted when the event has no payload.
  ev->payload_len = static_cast<uint32_t>(e.payload.size());
  if (e.payload.size() > capacity || (!payload && !e.payload.empty()))
    return CORVEL_BUFFER_TOO_SMALL;
  ev->kind = e.kind;
  ev->number = e.number;
  ev->flag = e.flag;
  ev->value = e.value;
  ev->number2 = e.number2;
  std::memcpy(ev->key, e.key.data(), 32);
  if (e.decision) std::memcpy(ev->decision, &*e.decision, sizeof(LeanDecisionNative));
  if (!e.payload.empty()) std::memcpy(payload, e.payload.data(), e.payload.size());
  return CORVEL_OK;
}

int32_t writeIncoming(const Incoming& in, LeanIncomingNative* item, uint8_t* media,
                      size_t capacity) {
  std::memset(reinterpret_cast<uint8_t*>(item) + 4, 0, sizeof *item - 4);
  item->kind = in.kind;
  item->drop_reason = in.dropReason;
  item->seq = in.seq;
  item->audio_marked = in.marked;
  item->audio_frame_ms = in.frameMs;
  item->audio_class = in.frameClass;
  if (in.kind == 2) {
    item->tactile_kind = in.tactileKind;
    item->ball_pos = in.tactile.pos;
    item->ball_amp = in.tactile.amp;
    item->ball_speed = in.tactile.speed;
    item->ball_freq = in.tactile.freq;
    item->ball_active = in.tactile.active;
    item->ball_freq_present = in.tactile.freqPresent;
    item->levels_channel = in.tactile.channel;
    item->ctrl_mode = in.tactile.mode;
  }
  item->payload_len = static_cast<uint32_t>(in.payload.size());
  // Unlike in writeEvent, the descriptive fields are already filled in when the buffer turns out
  // too small; only the media bytes are left out.
  if (in.payload.size() > capacity || (!media && !in.payload.empty()))
    return CORVEL_BUFFER_TOO_SMALL;
  if (!in.payload.empty()) std::memcpy(media, in.payload.data(), in.payload.size());
  return CORVEL_OK;
}

int32_t writeRecordings(const std::vector<LeanCaptureNative>& recordings, LeanCaptureNative* out,
                        size_t capacity, size_t* count) {
  *count = recordings.size();
  // The count is written before this test, so a caller can pass no buffer, read the number of
  // entries and come back with enough room.
  if (recordings.size() > capacity || (!out && !recordings.empty())) return CORVEL_BUFFER_TOO_SMALL;
  if (!recordings.empty())
    std::memcpy(out, recordings.data(), recordings.size() * sizeof(LeanCaptureNative));
  return CORVEL_OK;
}

Session::Session(SessionConfig config, uint64_t nowUs)
    : config_(std::move(config)),
      hs_(config_.initiator ? noise::Handshake::Role::initiator : noise::Handshake::Role::responder,
          prologueOf(config_.sessionId), config_.psk) {
  // The handshake limit and the silence limits all start from the time the session is created.
  handshakeStart_ = nowUs;
  lastHeard_ = nowUs;
  now_ = nowUs;
  link_.linkClass = config_.linkClass;
  // A first decision with no loss and no round trip measured, so that kEvEstablished has one to
  // carry even if no report or pong has come in yet.
  decision_ = decide(0, 0, link_);
  if (config_.initiator) {
    // The initiator speaks first, so a datagram is ready for pollTransmit as soon as the session
    // exists. The type byte stands in front of the handshake message, as handleDatagram sorts by
    // it. The copy kept here is what handleTimeout sends again every 200 ms until an answer
    // arrives.
    handshakeMessage_ = {kHandshake1};
    const Bytes m = hs_.writeMessage({});
    handshakeMessage_.insert(handshakeMessage_.end(), m.begin(), m.end());
    out_.push_back(handshakeMessage_);
    handshakeSentAt_ = nowUs;
  }
}

// Ends the session with kEvHandshakeFailed in place of kEvClosed. The phase test makes the first
// failure the only one reported.
void Session::fail(uint32_t failure) {
  if (phase_ == Phase::closed) return;
  phase_ = Phase::closed;
  Event e;
  e.kind = kEvHandshakeFailed;
  e.number = failure;
  events_.push_back(e);
}

void Session::pushEvent(uint32_t kind, uint32_t number, uint64_t value, uint32_t number2,
                        uint32_t flag) {
  Event e;
  e.kind = kind;
  e.number = number;
  e.value = value;
  e.number2 = number2;
  e.flag = flag;
  events_.push_back(std::move(e));
}

void Session::finishClose(uint32_t code, bool byPeer) {
  if (phase_ == Phase::closed) return;
  // Recordings and tactile channels are reported first, so kEvClosed is queued after the events
  // for what the close cuts off.
  failRecordings();
  reportStale(watchdog_.takeAll(), true);
  phase_ = Phase::closed;
  Event e;
  e.kind = kEvClosed;
  e.number = code;
  e.flag = byPeer ? 1 : 0;
  events_.push_back(e);
}

std::optional<Incoming> Session::handleDatagram(uint64_t now, std::span<const uint8_t> d) {
  // Time never runs backwards here, even if the caller passes an older value.
  now_ = std::max(now_, now);
  // A closed session ignores the datagram but still hands out items that were queued before it
  // closed.
  if (d.empty() || phase_ == Phase::closed) return pollIncoming();
  stats_.bytesReceived += d.size();
  ++stats_.datagramsReceived;
  if (d[0] == kHandshake1 || d[0] == kHandshake2) {
    onHandshake(now, d[0], d.subspan(1));
    return pollIncoming();
  }
  if (d[0] == kTransport || d[0] == kTransportPhase1) {
    // An item made directly from this datagram goes ahead of those in incoming_, which stay there
    // for later pollIncoming calls.
    if (auto in = onTransport(now, d)) return in;
  }
  return pollIncoming();
}

// One datagram can queue several items, for example when it fills a gap in the ordered channel, so
// callers should repeat this until it returns nothing.
std::optional<Incoming> Session::pollIncoming() {
  if (incoming_.empty()) return std::nullopt;
  Incoming in = std::move(incoming_.front());
  incoming_.pop_front();
  return in;
}

void Session::onHandshake(uint64_t now, uint8_t type, std::span<const uint8_t> body) {
  if (type == kHandshake1 && !config_.initiator) {
    // Sends the stored answer byte for byte. Reading the message again and writing a fresh answer
    // would disturb keys that are already in use.
    if (phase_ != Phase::handshake) {
      // Our answer was lost: the initiator sent its first message again.
      if (!handshakeMessage_.empty()) out_.push_back(handshakeMessage_);
      return;
    }
    if (!hs_.readMessage(body)) {
      fail(kFailNoise);  // another psk or prologue
      return;
    }
    handshakeMessage_ = {kHandshake2};
    const Bytes m = hs_.writeMessage({});
    handshakeMessage_.insert(handshakeMessage_.end(), m.begin(), m.end());
    out_.push_back(handshakeMessage_);
  } else if (type == kHandshake2 && config_.initiator && phase_ == Phase::handshake) {
    if (!hs_.readMessage(body)) {
      fail(kFailNoise);
      return;
    }
  } else {
    // Covers a message meant for the other role and an answer that arrives twice. Taking the
    // second answer would restart the signing phase with the handshake already used up.
    return;
  }
  lastHeard_ = now;
  // split gives one key per direction, initiator to responder first. What one end sends with, the
  // other must receive with, so the two roles pick them crosswise. Slot 0 is the first key phase.
  auto [i2r, r2i] = hs_.split();
  send_[0] = config_.initiator ? i2r : r2i;
  recv_[0] = config_.initiator ? r2i : i2r;
  hash_ = hs_.hash();
  // Starting point for deriveRekey, which ties later keys to this handshake.
  chain_ = hash_;
  phase_ = Phase::signing;
  signingStart_ = now;
  // provideSignature refuses to work before this is set. The event carries the bare hash, but the
  // signature is checked over challengeMessage, which is the label followed by this hash.
  signatureAsked_ = true;
  Event e;
  e.kind = kEvSignatureRequested;
  e.payload.assign(hash_.begin(), hash_.end());
  events_.push_back(e);
}

// Writes one key phase and type byte, eight counter bytes, the ciphertext and the tag. The first
// nine bytes are passed to the cipher as associated data, so changing them in transit makes open
// fail. The buffer must hold the frame plus nine bytes plus kTagSize.
size_t Session::sealInto(std::span<const uint8_t> frame, uint8_t* out) {
  out[0] = uint8_t(kTransport | sendPhase_);
  // The counter is the cipher's nonce and must not repeat under one key. It runs on across a
  // rekey, which also lets the receiver use a single replay window for both key phases.
  const uint64_t n = sendCounter_++;
  for (int i = 0; i < 8; ++i) out[1 + i] = uint8_t(n >> (8 * (7 - i)));
  if (!send_[sendPhase_].seal(n, std::span<const uint8_t>(out, 9), frame, out + 9))
    throw std::runtime_error("seal");
  const size_t len = 9 + frame.size() + noise::kTagSize;
  stats_.bytesSent += len;
  ++stats_.datagramsSent;
  return len;
}

Bytes Session::seal(std::span<const uint8_t> frame) {
  Bytes d(9 + frame.size() + noise::kTagSize);
  sealInto(frame, d.data());
  return d;
}

// The order matters: the replay test comes first because it is cheap, but the window, the key
// phase and lastHeard_ change only after the datagram has opened. Otherwise a forged counter could
// push the window forward and shut out genuine datagrams.
std::optional<Incoming> Session::onTransport(uint64_t now, std::span<const uint8_t> d) {
  // No keys exist during the handshake. The length test also keeps the subtraction of kTagSize
  // below from wrapping around.
  if (phase_ == Phase::handshake || d.size() < 9 + noise::kTagSize) return std::nullopt;
  const uint64_t counter = get64(d.data() + 1);
  // Replay window below the highest counter seen.
  if (anyReceived_) {
    // The first condition turns away counters that have left the window, which keeps the bit index
    // in the second below kReplayWindow. Bit n of the window stands for the counter n below the
    // highest.
    if (counter + kReplayWindow <= recvHighest_ ||
        (counter <= recvHighest_ && recvWindow_.test(recvHighest_ - counter))) {
      ++stats_.replaysDropped;
      // Kind 4 is a dropped item with its reason: 0 for empty, malformed or unknown content, 1 for
      // a wrong phase or muted tactile, 2 for a replay, 3 for a datagram that did not open.
      return Incoming{4, 2};
    }
  }
  const uint8_t phase = d[0] & 1;
  const std::span<const uint8_t> sealed = d.subspan(9);
  // The size is tested before open writes into plain_. A phase bit whose slot has had no key yet,
  // as slot 1 before the first rekey, is treated like a failed authentication.
  if (sealed.size() - noise::kTagSize > plain_.size() || !recv_[phase].hasKey() ||
      !recv_[phase].open(counter, d.first(9), sealed, plain_.data())) {
    ++stats_.authFailures;
    return Incoming{4, 3};
  }
  // The plaintext lives in plain_, which the next datagram and sendAudio overwrite, so whatever
  // outlives this call must be copied out of it.
  const std::span<const uint8_t> plain(plain_.data(), sealed.size() - noise::kTagSize);
  // Only a responder has nextSend_ set. It keeps sending under the old key until a datagram opens
  // under the new phase, which proves that the initiator has the new keys. The old receiving key
  // stays in its slot, so datagrams overtaken on the way still open.
  if (nextSend_ && phase != sendPhase_) {
    // The initiator sends under the new keys: switch ours too.
    sendPhase_ = phase;
    send_[phase] = *nextSend_;
    nextSend_.reset();
    ++stats_.rekeys;
    pushEvent(kEvKeysRotated);
  }
  if (!anyReceived_ || counter > recvHighest_) {
    // With a highest counter of 10 and 13 arriving, the window moves by 3: bit 3 now stands for
    // 10, bits 1 and 2 for the missing 11 and 12, and bit 0 for 13. The first datagram, and a jump
    // of a whole window or more, start from an empty window.
    const uint64_t shift = anyReceived_ ? counter - recvHighest_ : kReplayWindow;
    if (shift >= kReplayWindow) {
      recvWindow_.reset();
    } else {
      recvWindow_ <<= shift;
    }
    recvWindow_.set(0);
    recvHighest_ = counter;
    anyReceived_ = true;
  } else {
    recvWindow_.set(recvHighest_ - counter);
  }
  lastHeard_ = now;
  // Any datagram that opens revives the path, so a later silence is reported as dead once more.
  if (pathDead_) pathDead_ = false;
  // onFrame reads the type byte without a test, so an empty frame must stop here.
  if (plain.empty()) return Incoming{4, 0};
  return onFrame(now, plain);
}

// Returns an item only when the frame yields one directly: audio or a drop. The other frames act
// through events_, incoming_ or the state and return nothing. Each case checks the length before
// it reads numbers from the body.
std::optional<Incoming> Session::onFrame(uint64_t now, std::span<const uint8_t> f) {
  const uint8_t type = f[0];
  const std::span<const uint8_t> body = f.subspan(1);
  switch (type) {
    case kFrameReliable:
      if (body.size() < 5) return Incoming{4, 0};
      onReliable(now, get32(body.data()), body.subspan(4));
      return std::nullopt;
    case kFrameAck: {
      if (body.size() < 4) return Incoming{4, 0};
      // The number is the first message the peer still lacks, so it acknowledges everything below
      // it. The loop relies on unacked_ being sorted by sequence number.
      const uint32_t next = get32(body.data());
      for (auto it = unacked_.begin(); it != unacked_.end() && it->first < next;) {
        // Only a message sent once gives a round trip time; after a resend it is unclear which
        // copy the ack answers.
        if (it->second.tries == 1 && now > it->second.sentAt) {
          const uint64_t sample = now - it->second.sentAt;
          // The first sample is taken whole, later ones weigh one eighth: 100 ms smoothed and a
          // sample of 180 ms give (700 + 180) / 8 = 110 ms.
          srttUs_ = srttUs_ ? (7 * srttUs_ + sample) / 8 : sample;
          stats_.rttUs = srttUs_;
        }
        it = unacked_.erase(it);
      }
      return std::nullopt;
    }
    case kFrameLossy:
      if (phase_ != Phase::established) return Incoming{4, 1};
      events_.push_back(Event{kEvLossy, 0, 0, 0, 0, {}, Bytes(body.begin(), body.end())});
      return std::nullopt;
    case kFrameAudio: {
      if (phase_ != Phase::established) return Incoming{4, 1};
      // Eight bytes of tick and one of flags come before the media.
      if (body.size() < 9 || body.size() - 9 > kMaxMedia) return Incoming{4, 0};
      Incoming in;
      in.kind = 1;
      in.seq = static_cast<int64_t>(get64(body.data()));
      const uint8_t flags = body[8];
      in.marked = flags & 2;
      in.frameMs = flags & 4 ? 40 : 20;
      in.payload.assign(body.begin() + 9, body.end());
      // The class follows from the size alone: 0 for more than two bytes, 1 for one or two bytes,
      // 2 for an empty frame.
      in.frameClass = in.payload.empty() ? 2 : in.payload.size() <= 2 ? 1 : 0;
      ++stats_.framesReceived;
      // Gaps in the ticks are frames lost (a 40 ms frame spans two ticks).
      const uint64_t tick = get64(body.data()), step = in.frameMs / 20;
      if (!lastRecvTick_) {
        lastRecvTick_ = tick;
      } else if (tick > *lastRecvTick_) {
        // From tick 10 to 14 with 20 ms frames the gap is 4 and the step 1, so 3 frames are lost;
        // with 40 ms frames the step is 2 and (4 - 2) / 2 = 1 is lost. The cap keeps a single jump
        // from swamping the count.
        const uint64_t gap = tick - *lastRecvTick_;
        if (gap > step) stats_.framesLost += std::min<uint64_t>((gap - step) / step, kTickSpan);
        lastRecvTick_ = tick;
      } else if (stats_.framesLost) {
        --stats_.framesLost;  // a late frame counted lost before
      }
      return in;
    }
    case kFrameTactile:
      if (phase_ != Phase::established) return Incoming{4, 1};
      if (body.size() < 4) return Incoming{4, 0};
      onTactile(now, body);
      return std::nullopt;
    case kFrameReport:
      if (body.size() != 16) return Incoming{4, 0};
      onReport(body);
      return std::nullopt;
    case kFramePing: {
      if (body.size() != 8) return Incoming{4, 0};
      Bytes pong = {kFramePong};
      // The eight bytes go back unread. They are the sender's own clock, so the sender can work
      // out the round trip without stored state or matching clocks.
      pong.insert(pong.end(), body.begin(), body.end());
      queueFrame(pong);
      return std::nullopt;
    }
    case kFramePong: {
      if (body.size() != 8) return Incoming{4, 0};
      const uint64_t sent = get64(body.data());
      // Guards the unsigned subtraction below against a time that lies ahead of ours.
      if (now > sent) {
        const uint64_t sample = now - sent;
        srttUs_ = srttUs_ ? (7 * srttUs_ + sample) / 8 : sample;
        stats_.rttUs = srttUs_;
        stats_.rttLatestUs = sample;
        events_.push_back(Event{kEvRtt, 0, 0, srttUs_, 0, {}, {}});
        updateDecision();
      }
      return std::nullopt;
    }
    case kFrameClose:
      finishClose(body.empty() ? 0 : body[0], true);
      return std::nullopt;
    default:
      return Incoming{4, 0};
  }
}

// Restores the order of messages. If 5 is expected and 7 arrives, 7 waits in early_; then 5 is
// delivered, and once 6 arrives both 6 and 7 go out. A message too far ahead is not kept, and
// since the ack names only the next one expected, the sender still holds it and sends it again.
void Session::onReliable(uint64_t, uint32_t seq, std::span<const uint8_t> body) {
  // Set for duplicates too: a repeat often means that our earlier ack was lost, and without a new
  // one the sender would go on repeating.
  ackDue_ = true;
  if (seq < recvNext_) return;  // a duplicate: only the ack goes again
  if (seq > recvNext_) {
    if (seq - recvNext_ < kReliableWindow) early_.emplace(seq, Bytes(body.begin(), body.end()));
    return;
  }
  deliverReliable(body);
  ++recvNext_;
  for (auto it = early_.find(recvNext_); it != early_.end(); it = early_.find(recvNext_)) {
    const Bytes b = std::move(it->second);
    early_.erase(it);
    deliverReliable(b);
    ++recvNext_;
  }
}

void Session::deliverReliable(std::span<const uint8_t> body) {
  // A message released from early_ may follow one that closed the session in the same loop, hence
  // the phase test here.
  if (body.empty() || phase_ == Phase::closed) return;
  ++stats_.reliableReceived;
  const std::span<const uint8_t> rest = body.subspan(1);
  switch (body[0]) {
    case kRelSignature:
      checkPeerSignature(rest);
      break;
    case kRelControl:
      // The phase normally fits by the time this arrives: the peer sends control messages only
      // after it has our signature, and its own signature comes earlier in the same ordered
      // channel.
      if (phase_ == Phase::established)
        events_.push_back(Event{kEvMessage, 0, 0, 0, 0, {}, Bytes(rest.begin(), rest.end())});
      break;
    case kRelBlock:
      finishClose(1, true);
      break;
    case kRelStop: {
      // From here tactileMuted holds, for sending and for receiving. The stop is passed on both as
      // an event and as an incoming item. Clearing refresh_ keeps handleTimeout from repeating old
      // states, and the watchdog reports every channel it held as stale.
      stopLatched_ = true;
      pushEvent(kEvPeerStop);
      Incoming stop;
      stop.kind = 2;
      stop.tactileKind = kTactileStop;
      incoming_.push_back(std::move(stop));
      refresh_.clear();
      reportStale(watchdog_.takeAll(), true);
      queueReliable(kRelStopAck, {});
      break;
    }
    case kRelStopAck: {
      pushEvent(kEvStopAcked);
      Incoming ack;
      ack.kind = 2;
      ack.tactileKind = kTactileStopAck;
      incoming_.push_back(std::move(ack));
      break;
    }
    case kRelRecording:
      onRecordingNotice(rest);
      break;
    case kRelRecordingAnswer:
      onRecordingAnswer(rest);
      break;
    case kRelRekey:
      onRekey(rest);
      break;
    case kRelStreamConfig:
      // Two numbers of 16 bits, high byte first: the frame length goes to number, the bit rate to
      // value.
      if (rest.size() == 4 && phase_ == Phase::established)
        pushEvent(kEvStreamConfig, uint32_t(rest[0] << 8 | rest[1]),
                  uint64_t(rest[2] << 8 | rest[3]));
      break;
    case kRelRekeyAnswer:
      onRekeyAnswer(rest);
      break;
    default:
      break;
  }
}

// Expects 32 bytes of key and 64 of signature. The signature is verified before the key is held
// against the lists, so these judge only a key whose owner has taken part in this handshake. An
// empty expectedKeys skips that comparison. Once peerKey_ is set, further signatures are ignored.
void Session::checkPeerSignature(std::span<const uint8_t> body) {
  if (phase_ != Phase::signing || peerKey_) return;
  if (body.size() != 32 + 64) {
    fail(kFailPayload);
    return;
  }
  Key32 key;
  std::memcpy(key.data(), body.data(), 32);
  if (!verifyEd25519(key, challengeMessage(hash_), body.subspan(32))) {
    fail(kFailSignature);
    return;
  }
  if (!config_.expectedKeys.empty() &&
      std::find(config_.expectedKeys.begin(), config_.expectedKeys.end(), key) ==
          config_.expectedKeys.end()) {
    fail(kFailNotAllowed);
    return;
  }
  if (config_.denied && config_.denied(key)) {
    fail(kFailDenied);
    return;
  }
  peerKey_ = key;
  maybeEstablished();
}

// Called when the peer's signature has been accepted and when our own has been queued. Whichever
// comes last completes the session, so the order of the two does not matter.
void Session::maybeEstablished() {
  if (phase_ != Phase::signing || !peerKey_ || !signatureSent_) return;
  phase_ = Phase::established;
  Event e;
  e.kind = kEvEstablished;
  e.key = *peerKey_;
  e.decision = decision_;
  events_.push_back(e);
}

int32_t Session::provideSignature(uint64_t, std::span<const uint8_t> sig) {
  if (phase_ == Phase::closed) return CORVEL_CLOSED;
  // Accepted once, and only after kEvSignatureRequested. A signature that does not verify leaves
  // signatureSent_ unset, so the caller may try again before the signing phase times out.
  if (!signatureAsked_ || signatureSent_) return CORVEL_INVALID_ARGUMENT;
  if (sig.size() != 64) return CORVEL_INVALID_ARGUMENT;
  // Our own signature is checked too: a device key that signed something
  // else would only fail at the peer.
  if (!verifyEd25519(config_.localKey, challengeMessage(hash_), sig)) return CORVEL_NO_SIGNATURE;
  Bytes body(config_.localKey.begin(), config_.localKey.end());
  body.insert(body.end(), sig.begin(), sig.end());
  queueReliable(kRelSignature, body);
  signatureSent_ = true;
  maybeEstablished();
  return CORVEL_OK;
}

int32_t Session::signatureFailed() {
  if (phase_ == Phase::closed) return CORVEL_CLOSED;
  fail(kFailSignature);
  return CORVEL_OK;
}

// Only stores the message. With zero tries it makes pollTimeout ask for an immediate call, and
// handleTimeout then sends it and repeats it until acknowledged. The frame is kept unsealed, so
// that a repeat can get a new counter and the current key. There is no limit here: callers that
// act for the application check kReliableWindow themselves, while protocol replies must not be
// refused.
void Session::queueReliable(uint8_t type, std::span<const uint8_t> body) {
  const uint32_t seq = nextSeq_++;
  Bytes f = {kFrameReliable};
  put32(f, seq);
  f.push_back(type);
  f.insert(f.end(), body.begin(), body.end());
  ++stats_.reliableSent;
  unacked_.emplace(seq, Pending{f, 0, 0});
}

int32_t Session::sendControl(std::span<const uint8_t> bytes) {
  if (phase_ == Phase::closed) return CORVEL_CLOSED;
  if (phase_ != Phase::established) return CORVEL_NOT_ESTABLISHED;
  if (bytes.size() > 64 * 1024) return CORVEL_TOO_LARGE;
  // The receiver keeps only messages less than kReliableWindow ahead of the one it expects. With
  // no more than that many outstanding, all of them fit.
  if (unacked_.size() >= kReliableWindow) return CORVEL_QUEUE_FULL;
  queueReliable(kRelControl, bytes);
  return CORVEL_OK;
}

int32_t Session::sendLossy(std::span<const uint8_t> bytes, bool& sent) {
  sent = false;
  if (phase_ == Phase::closed) return CORVEL_CLOSED;
  if (phase_ != Phase::established) return CORVEL_NOT_ESTABLISHED;
  if (bytes.size() > kMaxLossy) return CORVEL_TOO_LARGE;
  Bytes f = {kFrameLossy};
  f.insert(f.end(), bytes.begin(), bytes.end());
  queueFrame(f);
  ++stats_.lossySent;
  // Tells only that the frame was queued; nothing acknowledges or repeats it.
  sent = true;
  return CORVEL_OK;
}

int32_t Session::sendAudio(uint64_t tick, uint8_t flags, std::span<const uint8_t> frame,
                           std::span<uint8_t> out, size_t& outLen) {
  if (phase_ == Phase::closed) return CORVEL_CLOSED;
  if (phase_ != Phase::established) return CORVEL_NOT_ESTABLISHED;
  if (frame.size() > kMaxMedia) return CORVEL_TOO_LARGE;
  // Asks for room for a full datagram whatever the size of the frame, so sealInto needs no check
  // of its own.
  if (out.size() < kMaxDatagram) return CORVEL_BUFFER_TOO_SMALL;
  if (!lastTick_) {
    if (tick >= kTickSpan) return CORVEL_TICK_GAP;
  } else {
    // Ticks must rise strictly. All tests come before lastTick_ is changed, so a refused call
    // leaves the sequence as it was.
    if (tick <= *lastTick_) return CORVEL_COUNTER_NOT_INCREASING;
    if (tick - *lastTick_ > kTickSpan) return CORVEL_TICK_GAP;
  }
  lastTick_ = tick;
  // Builds the frame in plain_ to avoid an allocation per frame: type, eight bytes of tick, flags,
  // then the media at offset 10. The result goes to the caller's buffer and not to out_, so the
  // caller has to send it.
  uint8_t* f = plain_.data();
  f[0] = kFrameAudio;
  for (int i = 0; i < 8; ++i) f[1 + i] = uint8_t(tick >> (8 * (7 - i)));
  f[9] = flags;
  if (!frame.empty()) std::memcpy(f + 10, frame.data(), frame.size());
  outLen = sealInto(std::span<const uint8_t>(f, 10 + frame.size()), out.data());
  ++stats_.framesSent;
  return CORVEL_OK;
}

int32_t Session::sendAudio(uint64_t tick, uint8_t flags, std::span<const uint8_t> frame,
                           Bytes& out) {
  // Grows to the full size that the other overload demands, then shrinks to what was written, or
  // to nothing on failure.
  out.resize(kMaxDatagram);
  size_t len = 0;
  const int32_t rv = sendAudio(tick, flags, frame, out, len);
  out.resize(rv == CORVEL_OK ? len : 0);
  return rv;
}

int32_t Session::emergencyStop() {
  if (phase_ == Phase::closed) return CORVEL_CLOSED;
  if (phase_ != Phase::established) return CORVEL_NOT_ESTABLISHED;
  // Mutes this end at once, before the peer has heard of it. The stop then travels on the reliable
  // channel and is repeated until acknowledged, and no full queue can refuse it; the peer's answer
  // shows up as kEvStopAcked.
  stopLatched_ = true;
  refresh_.clear();
  queueReliable(kRelStop, {});
  return CORVEL_OK;
}

int32_t Session::block() {
  if (phase_ == Phase::closed) return CORVEL_CLOSED;
  if (phase_ == Phase::established || phase_ == Phase::signing) {
    // Said once, unreliably: the session ends here.
    Bytes f = {kFrameReliable};
    put32(f, nextSeq_++);
    f.push_back(kRelBlock);
    // Three copies to survive loss, since nothing will resend them. They share one sequence
    // number, so the peer acts on one at most.
    for (int i = 0; i < 3; ++i) queueFrame(f);
  }
  phase_ = Phase::closed;
  events_.push_back(Event{kEvBlocked, 0, 0, 0, 0, {}, {}});
  return CORVEL_OK;
}

int32_t Session::close(uint8_t code) {
  if (phase_ == Phase::closed) return CORVEL_CLOSED;
  if (phase_ == Phase::established || phase_ == Phase::signing) {
    const Bytes f = {kFrameClose, code};
    // No ack exists for this frame, so three copies are queued against loss. They stay in out_
    // after the close, and the caller must still empty pollTransmit for the peer to hear of it.
    for (int i = 0; i < 3; ++i) queueFrame(f);
  }
  finishClose(code, false);
  return CORVEL_OK;
}

uint64_t Session::rto(int tries) const {
  // Backing off per try: a path that is away for a while (a move, a short
  // outage) does not use up the tries long before the path is called dead.
  const uint64_t base = std::max<uint64_t>(50'000, srttUs_ ? 2 * srttUs_ : 200'000);
  return std::min<uint64_t>(base << std::min(tries > 0 ? tries - 1 : 0, 6), 2'000'000);
}

std::optional<Bytes> Session::pollTransmit() {
  // The ack is built only when the caller fetches datagrams, so everything received since the last
  // fetch shares one ack. It waits for the handshake, as there is no key to seal it with before.
  if (ackDue_ && phase_ != Phase::handshake) {
    ackDue_ = false;
    Bytes f = {kFrameAck};
    put32(f, recvNext_);
    out_.push_back(seal(f));
  }
  if (out_.empty()) return std::nullopt;
  Bytes d = std::move(out_.front());
  out_.pop_front();
  return d;
}

// Gives an absolute time, with 0 meaning at once. It has to mirror the tests in handleTimeout: a
// timer added there without a deadline here fires late, whenever something else wakes the caller.
std::optional<uint64_t> Session::pollTimeout() const {
  if (phase_ == Phase::closed) return std::nullopt;
  std::optional<uint64_t> at;
  auto earliest = [&at](uint64_t t) { at = at ? std::min(*at, t) : t; };
  if (ackDue_) earliest(0);
  if (phase_ == Phase::handshake) {
    if (config_.initiator) earliest(handshakeSentAt_ + kHandshakeResendUs);
    earliest(handshakeStart_ + kHandshakeTimeoutUs);
    return at;
  }
  if (phase_ == Phase::signing) earliest(signingStart_ + kHandshakeTimeoutUs);
  for (const auto& [seq, p] : unacked_) earliest(p.tries == 0 ? 0 : p.sentAt + rto(p.tries));
  if (phase_ == Phase::established) {
    earliest(lastPing_ + kPingUs);
    earliest(lastHeard_ + (pathDead_ ? kIdleCloseUs : kPathDeadUs));
    if (auto w = watchdog_.nextDeadline()) earliest(*w);
    if (config_.autoRefresh && !refresh_.empty()) earliest(lastTactileSent_ + kTactileRefreshUs);
    // A recording that has been permitted has no deadline any more; only unanswered ones count.
    for (const Recording& r : recordings_)
      if (!r.permitted) earliest(r.deadline);
    if (rekeyPrivate_) earliest(rekeyDeadline_);
  }
  return at;
}

void Session::handleTimeout(uint64_t now) {
  now_ = std::max(now_, now);
  if (phase_ == Phase::closed) return;
  if (phase_ == Phase::handshake) {
    if (now >= handshakeStart_ + kHandshakeTimeoutUs) {
      fail(kFailTimeout);
      return;
    }
    if (config_.initiator && now >= handshakeSentAt_ + kHandshakeResendUs) {
      out_.push_back(handshakeMessage_);
      handshakeSentAt_ = now;
    }
    return;
  }
  if (phase_ == Phase::signing && now >= signingStart_ + kHandshakeTimeoutUs) {
    fail(kFailTimeout);
    return;
  }
  for (auto& [seq, p] : unacked_) {
    // A message with zero tries has not been sent yet and goes out at once; the others wait for
    // their own backoff.
    if (p.tries > 0 && now < p.sentAt + rto(p.tries)) continue;
    // Reached only when the wait after the twentieth send has also run out.
    if (p.tries >= kMaxTries) {
      finishClose(3, false);  // the peer stopped acknowledging
      return;
    }
    if (p.tries > 0) ++stats_.retransmissions;
    ++p.tries;
    p.sentAt = now;
    queueFrame(p.frame);
  }
  if (phase_ == Phase::established) {
    // Besides measuring the round trip, the ping keeps an idle session alive: the pong renews our
    // lastHeard_ and the ping renews the peer's.
    if (now >= lastPing_ + kPingUs) {
      lastPing_ = now;
      Bytes f = {kFramePing};
      put64(f, now);
      queueFrame(f);
    }
    if (stats_.framesReceived && now >= lastReport_ + kReportUs) {
      // What arrived of the peer's audio, for its encoder decision.
      lastReport_ = now;
      Bytes f = {kFrameReport};
      // Totals since the session began, not differences, so a lost report costs nothing once the
      // next one arrives.
      put64(f, stats_.framesReceived);
      put64(f, stats_.framesLost);
      queueFrame(f);
    }
    reportStale(watchdog_.expire(now), false);
    if (config_.autoRefresh && !refresh_.empty() && now >= lastTactileSent_ + kTactileRefreshUs)
      refreshTactile(now);
    for (auto it = recordings_.begin(); it != recordings_.end();) {
      if (!it->permitted && now >= it->deadline) {
        // No answer: the recording must stop, as the peer may not know of it.
        pushEvent(kEvRecordingFailClosed, 0, it->id);
        it = recordings_.erase(it);
      } else {
        ++it;
      }
    }
    if (rekeyPrivate_ && now >= rekeyDeadline_) rekeyFailed(kFailTimeout);
    // If the caller wakes up very late, one call reports the dead path and only the next one
    // closes, so kEvPathDead comes before the close.
    if (!pathDead_ && now >= lastHeard_ + kPathDeadUs) {
      pathDead_ = true;
      events_.push_back(Event{kEvPathDead, 0, 0, 0, 0, {}, {}});
      reportStale(watchdog_.takeAll(), true);
    } else if (pathDead_ && now >= lastHeard_ + kIdleCloseUs) {
      finishClose(3, false);
    }
  }
}

// ---- Tactile ----

bool Session::tactileMuted() const {
  // Any one of the three is enough to mute. The kill switch is asked anew on each call, and an
  // unset callback counts as not engaged.
  return mutedByCaller_ || stopLatched_ || (config_.killEngaged && config_.killEngaged());
}

int32_t Session::sendTactile(uint64_t now, const TactileItem& item, size_t& outLen) {
  now_ = std::max(now_, now);
  if (phase_ == Phase::closed) return CORVEL_CLOSED;
  if (phase_ != Phase::established) return CORVEL_NOT_ESTABLISHED;
  if (tactileMuted()) return CORVEL_MUTED;
  Bytes f = {kFrameTactile};
  put32(f, ++tactileSeq_);
  encodeTactile(item, f);
  const Bytes d = seal(f);
  outLen = d.size();
  out_.push_back(d);
  lastTactileSent_ = now;
  // Keep the latest state of the channel for the refreshes; a stopped
  // channel goes twice more, as tactile items may be lost.
  const uint16_t key = uint16_t(item.kind << 8 | (item.kind == kTactileLevels ? item.channel : 0));
  // Minus one means refresh without end while the channel is active. An item that stops it gets 2:
  // the first refresh lowers that to 1, the second to 0 and removes the entry. The key holds the
  // kind and, for levels, the channel, so each levels channel is remembered separately while other
  // kinds have one entry each.
  const int remaining = tactileActive(item) ? -1 : 2;
  auto it = std::find_if(refresh_.begin(), refresh_.end(),
                         [key](const Refresh& r) { return r.key == key; });
  if (it != refresh_.end()) {
    it->item = item;
    it->remaining = remaining;
  } else if (refresh_.size() < 64) {
    refresh_.push_back({key, item, remaining});
  }
  return CORVEL_OK;
}

bool Session::tactileRefreshDue(uint64_t now) const {
  // Unlike the timer in handleTimeout this does not look at autoRefresh, and it says no while
  // tactile is muted.
  return phase_ == Phase::established && !tactileMuted() && !refresh_.empty() &&
         now >= lastTactileSent_ + kTactileRefreshUs;
}

void Session::refreshTactile(uint64_t now) {
  if (tactileMuted()) {
    // Forgets the states instead of holding them back, so that old output does not start again
    // when the mute ends.
    refresh_.clear();
    return;
  }
  lastTactileSent_ = now;
  for (auto it = refresh_.begin(); it != refresh_.end();) {
    Bytes f = {kFrameTactile};
    // A refresh needs a number of its own, because the receiver drops an item whose number is not
    // above the highest it has seen.
    put32(f, ++tactileSeq_);
    encodeTactile(it->item, f);
    queueFrame(f);
    if (it->remaining > 0 && --it->remaining == 0) {
      it = refresh_.erase(it);
    } else {
      ++it;
    }
  }
}

void Session::onTactile(uint64_t now, std::span<const uint8_t> body) {
  const uint32_t seq = get32(body.data());
  auto item = decodeTactile(body.subspan(4));
  if (!item) {
    incoming_.push_back(Incoming{4, 0});
    return;
  }
  // Only the newest state counts: an item overtaken on the way is dropped.
  if (seq <= tactileRecvHighest_) return;
  // Recorded before the mute test, so an item from the muted time cannot be played by a late copy
  // after the mute ends.
  tactileRecvHighest_ = seq;
  if (tactileMuted()) {
    incoming_.push_back(Incoming{4, 1});
    return;
  }
  // Tells the watchdog that the item arrived; when items stop coming, handleTimeout collects the
  // expired channels and reports them.
  watchdog_.onItem(now, *item);
  Incoming in;
  in.kind = 2;
  in.seq = seq;
  in.tactileKind = item->kind;
  in.payload = std::move(item->body);
  // The body now belongs to payload. A vector that has been moved from has no specified content,
  // so it is emptied before the rest of the item is moved.
  item->body.clear();
  in.tactile = std::move(*item);
  incoming_.push_back(std::move(in));
}

// Reports through two routes: an event with the given channels, and stale_, which gathers up to 64
// entries until takeStale. The all flag sticks across calls until it is taken.
void Session::reportStale(std::vector<LeanChannelNative> channels, bool all) {
  if (channels.empty()) return;
  Event e;
  e.kind = kEvTactileWatchdog;
  e.flag = all ? 1 : 0;
  e.payload = staleEntries(channels);
  events_.push_back(std::move(e));
  staleAll_ = staleAll_ || all;
  for (const LeanChannelNative& c : channels)
    if (stale_.size() < 64) stale_.push_back(c);
}

std::vector<LeanChannelNative> Session::takeStale(bool& all) {
  all = staleAll_;
  staleAll_ = false;
  return std::exchange(stale_, {});
}

int32_t Session::sendStreamConfig(uint16_t frameMs, uint16_t kbps) {
  if (phase_ == Phase::closed) return CORVEL_CLOSED;
  if (phase_ != Phase::established) return CORVEL_NOT_ESTABLISHED;
  if (unacked_.size() >= kReliableWindow) return CORVEL_QUEUE_FULL;
  // A frame length of 20 and a rate of 64 travel as 00 14 00 40.
  const uint8_t body[4] = {uint8_t(frameMs >> 8), uint8_t(frameMs), uint8_t(kbps >> 8),
                           uint8_t(kbps)};
  queueReliable(kRelStreamConfig, body);
  return CORVEL_OK;
}

int32_t Session::sendPing(uint64_t now) {
  now_ = std::max(now_, now);
  if (phase_ == Phase::closed) return CORVEL_CLOSED;
  if (phase_ != Phase::established) return CORVEL_NOT_ESTABLISHED;
  // Restarts the one-second interval, so the regular ping does not follow right behind this one.
  lastPing_ = now;
  Bytes f = {kFramePing};
  put64(f, now);
  queueFrame(f);
  return CORVEL_OK;
}

// ---- Recordings ----

int32_t Session::beginRecording(uint64_t now, uint32_t id, uint8_t mask) {
  now_ = std::max(now_, now);
  if (phase_ == Phase::closed) return CORVEL_CLOSED;
  if (phase_ != Phase::established) return CORVEL_NOT_ESTABLISHED;
  // Three bits, of which at least one must be set.
  if (mask == 0 || mask > 7) return CORVEL_INVALID_ARGUMENT;
  if (config_.killEngaged && config_.killEngaged()) return CORVEL_MUTED;
  for (const Recording& r : recordings_)
    if (r.id == id) return CORVEL_INVALID_ARGUMENT;
  if (recordings_.size() >= kMaxRecordings || unacked_.size() >= kReliableWindow)
    return CORVEL_QUEUE_FULL;
  // Starts out unpermitted. Either onRecordingAnswer turns it to permitted or removes it, or after
  // 10 s without an answer handleTimeout drops it with kEvRecordingFailClosed.
  recordings_.push_back({id, mask, false, now + kRecordingAnswerUs});
  Bytes body;
  put32(body, id);
  body.push_back(mask);
  // The last byte is 1 for a start and 0 for an end; onRecordingNotice relies on this shape of six
  // bytes.
  body.push_back(1);
  queueReliable(kRelRecording, body);
  return CORVEL_OK;
}

int32_t Session::endRecording(uint32_t id) {
  if (phase_ == Phase::closed) return CORVEL_CLOSED;
  auto it = std::find_if(recordings_.begin(), recordings_.end(),
                         [id](const Recording& r) { return r.id == id; });
  if (it == recordings_.end()) return CORVEL_INVALID_ARGUMENT;
  Bytes body;
  put32(body, id);
  // Read before the erase below, which invalidates the iterator. No queue limit applies here, so a
  // recording can be ended even when the reliable window is full.
  body.push_back(it->mask);
  body.push_back(0);
  recordings_.erase(it);
  queueReliable(kRelRecording, body);
  return CORVEL_OK;
}

int32_t Session::recordingPermitted(uint32_t id, bool& permitted) const {
  for (const Recording& r : recordings_) {
    if (r.id == id) {
      permitted = r.permitted;
      return CORVEL_OK;
    }
  }
  // An unknown id also sets the answer to false, so a caller that ignores the return code is not
  // told yes by an old value.
  permitted = false;
  return CORVEL_INVALID_ARGUMENT;
}

void Session::onRecordingNotice(std::span<const uint8_t> body) {
  if (body.size() != 6 || body[5] > 1 || phase_ != Phase::established) return;
  const uint32_t id = get32(body.data());
  const uint8_t mask = body[4];
  const bool active = body[5] == 1;
  auto it = std::find_if(peerRecordings_.begin(), peerRecordings_.end(),
                         [id](const LeanCaptureNative& c) { return c.recording == id; });
  if (active) {
    // The kill switch refuses being recorded as it refuses capturing.
    const bool permitted = !(config_.killEngaged && config_.killEngaged());
    // A start repeated for a known id is answered again but not listed twice.
    if (permitted && it == peerRecordings_.end() && peerRecordings_.size() < kMaxRecordings)
      peerRecordings_.push_back({id, mask, 1, {}});
    Bytes answer;
    put32(answer, id);
    answer.push_back(permitted ? 1 : 0);
    queueReliable(kRelRecordingAnswer, answer);
  } else if (it != peerRecordings_.end()) {
    peerRecordings_.erase(it);
  }
  // Raised for a refused start as well; flag tells start from end.
  pushEvent(kEvPeerRecording, 0, mask, id, active ? 1 : 0);
}

// An answer that comes after the deadline or after endRecording finds no entry and changes
// nothing, so a late yes cannot bring a recording back.
void Session::onRecordingAnswer(std::span<const uint8_t> body) {
  if (body.size() != 5 || body[4] > 1) return;
  const uint32_t id = get32(body.data());
  auto it = std::find_if(recordings_.begin(), recordings_.end(),
                         [id](const Recording& r) { return r.id == id; });
  if (it == recordings_.end()) return;  // ended meanwhile
  if (body[4] == 1) {
    it->permitted = true;
    pushEvent(kEvRecordingPermitted, 0, id);
  } else {
    recordings_.erase(it);
    pushEvent(kEvRecordingRefused, 0, id);
  }
}

// Reports permitted recordings and those still waiting alike, since without a session the peer can
// no longer agree to either.
void Session::failRecordings() {
  for (const Recording& r : recordings_) pushEvent(kEvRecordingFailClosed, 0, r.id);
  recordings_.clear();
}

// ---- Rekeying ----

std::optional<std::pair<noise::CipherState, noise::CipherState>> Session::deriveRekey(
    const Key32& ours, const Key32& theirs) {
  // Mixes the X25519 secret and a label into the running chain key, so new keys depend on the
  // handshake and on each rekey before. The three outputs are the next chain key and one sending
  // key per role. As each success moves chain_ on, both ends must derive equally often and in the
  // same order. A failed exchange returns before chain_ is touched.
  const auto shared = noise::x25519(ours, theirs);
  if (!shared) return std::nullopt;
  Bytes ikm(shared->begin(), shared->end());
  ikm.insert(ikm.end(), kRekeyInfo, kRekeyInfo + sizeof kRekeyInfo - 1);
  const auto keys = noise::hkdf(chain_, ikm, 3);
  chain_ = keys[0];
  // Initiator's sending key, then the responder's.
  return std::make_pair(noise::CipherState(keys[1]), noise::CipherState(keys[2]));
}

int32_t Session::requestRekey(uint64_t now) {
  now_ = std::max(now_, now);
  if (phase_ == Phase::closed) return CORVEL_CLOSED;
  if (phase_ != Phase::established) return CORVEL_NOT_ESTABLISHED;
  // Only one role may start, so two requests can never cross.
  if (!config_.initiator) return CORVEL_NOT_INITIATOR;
  if (rekeyPrivate_) return CORVEL_REKEY_IN_PROGRESS;
  if (unacked_.size() >= kReliableWindow) return CORVEL_QUEUE_FULL;
  Key32 priv;
  if (RAND_bytes(priv.data(), 32) != 1) throw std::runtime_error("no secure random bytes");
  const Key32 pub = noise::x25519Public(priv);
  // Also marks a rekey as in progress until an answer, a failure or the deadline clears it.
  rekeyPrivate_ = priv;
  rekeyDeadline_ = now_ + kRekeyTimeoutUs;
  queueReliable(kRelRekey, pub);
  return CORVEL_OK;
}

void Session::onRekey(std::span<const uint8_t> body) {
  if (config_.initiator || phase_ != Phase::established) return;
  if (body.size() != 32) return;
  Key32 theirs, priv;
  std::memcpy(theirs.data(), body.data(), 32);
  if (RAND_bytes(priv.data(), 32) != 1) throw std::runtime_error("no secure random bytes");
  auto keys = deriveRekey(priv, theirs);
  if (!keys) return;  // a low-order point: the initiator times out
  // With sendPhase_ at 0 the new keys belong to phase 1. The receiving key is installed right
  // away, but the sending key waits in nextSend_, because the initiator cannot open phase 1 before
  // it has our public key. The answer therefore still goes out under the old key.
  const uint8_t next = sendPhase_ ^ 1;
  recv_[next] = keys->first;
  nextSend_ = keys->second;
  queueReliable(kRelRekeyAnswer, noise::x25519Public(priv));
}

void Session::onRekeyAnswer(std::span<const uint8_t> body) {
  // An answer that arrives after the deadline finds rekeyPrivate_ cleared and is ignored.
  if (!config_.initiator || !rekeyPrivate_ || body.size() != 32) return;
  Key32 theirs;
  std::memcpy(theirs.data(), body.data(), 32);
  auto keys = deriveRekey(*rekeyPrivate_, theirs);
  if (!keys) {
    rekeyFailed(kFailNoise);
    return;
  }
  rekeyPrivate_.reset();
  const uint8_t next = sendPhase_ ^ 1;
  // Both slots are filled before sendPhase_ changes, as sealInto picks its key by it. The old
  // receiving key stays for datagrams the responder sealed before it switched. The pair holds the
  // initiator's key first, the reverse of how onRekey uses it.
  recv_[next] = keys->second;
  send_[next] = keys->first;
  sendPhase_ = next;
  ++stats_.rekeys;
  pushEvent(kEvKeysRotated);
  ackDue_ = true;  // the acknowledgement is the first datagram under the new keys
}

void Session::rekeyFailed(uint32_t reason) {
  // The session carries on under its present keys, and no answer to the abandoned request is
  // accepted any more.
  rekeyPrivate_.reset();
  pushEvent(kEvRekeyFailed, reason);
}

// ---- Encoder decision ----

void Session::onReport(std::span<const uint8_t> body) {
  // The two numbers are the peer's totals of received and lost frames of our audio.
  if (loss_.onReport(get64(body.data()), get64(body.data() + 8))) updateDecision();
  // Parts per million: a fraction of 0.025 becomes 25000.
  stats_.lossPpm = static_cast<uint32_t>(loss_.fraction() * 1e6);
}

void Session::updateDecision() {
  const LeanDecisionNative d = decide(loss_.fraction(), srttUs_, link_);
  // An unchanged result raises no event. A change before the session is established is stored
  // silently and reaches the caller with kEvEstablished.
  if (sameDecision(d, decision_)) return;
  decision_ = d;
  if (phase_ != Phase::established) return;
  Event e;
  e.kind = kEvDecision;
  e.decision = d;
  events_.push_back(std::move(e));
}

void Session::setLink(uint32_t linkClass, bool expensive, bool constrained) {
  link_.linkClass = linkClass;
  link_.expensive = expensive;
  link_.constrained = constrained;
  updateDecision();
}

void Session::setFecMode(uint32_t mode) {
  link_.fecMode = mode;
  updateDecision();
}

void Session::setRedMode(uint32_t mode) {
  link_.redMode = mode;
  updateDecision();
}

// Works after the close as well; the caller should go on until it is empty to see the closing
// event and those queued before it.
std::optional<Event> Session::pollEvent() {
  if (events_.empty()) return std::nullopt;
  Event e = std::move(events_.front());
  events_.pop_front();
  return e;
}

}  // namespace corvel::peer
