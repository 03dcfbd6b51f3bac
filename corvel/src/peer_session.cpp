#include "peer_session.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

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
// Messages of the reliable channel.
constexpr uint8_t kRelSignature = 0x01;
constexpr uint8_t kRelControl = 0x10;
constexpr uint8_t kRelBlock = 0x11;
constexpr uint8_t kRelStop = 0x12;
constexpr uint8_t kRelStopAck = 0x13;

constexpr uint64_t kHandshakeResendUs = 200'000;
constexpr uint64_t kHandshakeTimeoutUs = 10'000'000;
constexpr uint64_t kPingUs = 1'000'000;
constexpr uint64_t kPathDeadUs = 5'000'000;
constexpr uint64_t kIdleCloseUs = 15'000'000;
constexpr int kMaxTries = 20;
constexpr uint64_t kTickSpan = 16384;

// Event kinds.
enum : uint32_t {
  kEvEstablished = 1,
  kEvHandshakeFailed = 2,
  kEvClosed = 3,
  kEvBlocked = 4,
  kEvMessage = 5,
  kEvPeerStop = 7,
  kEvStopAcked = 9,
  kEvPathDead = 14,
  kEvRtt = 17,
  kEvSignatureRequested = 19,
  kEvLossy = 20,
};
// Handshake failures.
enum : uint32_t {
  kFailNoise = 1,
  kFailPayload = 2,
  kFailSignature = 3,
  kFailDenied = 4,
  kFailNotAllowed = 5,
  kFailTimeout = 6,
};

void put32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
void put64(Bytes& b, uint64_t v) {
  for (int i = 7; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t get64(const uint8_t* p) {
  return uint64_t(get32(p)) << 32 | get32(p + 4);
}

Bytes prologueOf(const std::array<uint8_t, 16>& sid) {
  Bytes p = {'l', 'e', 'a', 'n', '1'};
  p.insert(p.end(), sid.begin(), sid.end());
  return p;
}

Bytes challengeMessage(const Key32& hash) {
  Bytes m(kSignatureLabel, kSignatureLabel + sizeof kSignatureLabel - 1);
  m.insert(m.end(), hash.begin(), hash.end());
  return m;
}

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
  std::memset(reinterpret_cast<uint8_t*>(ev) + 4, 0, sizeof *ev - 4);
  ev->payload_len = static_cast<uint32_t>(e.payload.size());
  if (e.payload.size() > capacity || (!payload && !e.payload.empty()))
    return CORVEL_BUFFER_TOO_SMALL;
  ev->kind = e.kind;
  ev->number = e.number;
  ev->flag = e.flag;
  ev->value = e.value;
  ev->number2 = e.number2;
  std::memcpy(ev->key, e.key.data(), 32);
  // The decision is fixed for now; its events carry it as the record says.
  if (e.kind == kEvEstablished || e.kind == 18)
    *reinterpret_cast<LeanDecisionNative*>(ev->decision) = LeanDecisionNative{20, 32, 1, 0, 0, 0};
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
  item->payload_len = static_cast<uint32_t>(in.payload.size());
  if (in.payload.size() > capacity || (!media && !in.payload.empty()))
    return CORVEL_BUFFER_TOO_SMALL;
  if (!in.payload.empty()) std::memcpy(media, in.payload.data(), in.payload.size());
  return CORVEL_OK;
}

Session::Session(SessionConfig config, uint64_t nowUs)
    : config_(std::move(config)),
      hs_(config_.initiator ? noise::Handshake::Role::initiator : noise::Handshake::Role::responder,
          prologueOf(config_.sessionId), config_.psk) {
  handshakeStart_ = nowUs;
  lastHeard_ = nowUs;
  if (config_.initiator) {
    handshakeMessage_ = {kHandshake1};
    const Bytes m = hs_.writeMessage({});
    handshakeMessage_.insert(handshakeMessage_.end(), m.begin(), m.end());
    out_.push_back(handshakeMessage_);
    handshakeSentAt_ = nowUs;
  }
}

void Session::fail(uint32_t failure) {
  if (phase_ == Phase::closed) return;
  phase_ = Phase::closed;
  Event e;
  e.kind = kEvHandshakeFailed;
  e.number = failure;
  events_.push_back(e);
}

void Session::finishClose(uint32_t code, bool byPeer) {
  if (phase_ == Phase::closed) return;
  phase_ = Phase::closed;
  Event e;
  e.kind = kEvClosed;
  e.number = code;
  e.flag = byPeer ? 1 : 0;
  events_.push_back(e);
}

std::optional<Incoming> Session::handleDatagram(uint64_t now, std::span<const uint8_t> d) {
  if (d.empty() || phase_ == Phase::closed) return std::nullopt;
  stats_.bytesReceived += d.size();
  ++stats_.datagramsReceived;
  if (d[0] == kHandshake1 || d[0] == kHandshake2) {
    onHandshake(now, d[0], d.subspan(1));
    return std::nullopt;
  }
  if (d[0] == kTransport) return onTransport(now, d);
  return std::nullopt;
}

void Session::onHandshake(uint64_t now, uint8_t type, std::span<const uint8_t> body) {
  if (type == kHandshake1 && !config_.initiator) {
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
    return;
  }
  lastHeard_ = now;
  auto [i2r, r2i] = hs_.split();
  send_ = config_.initiator ? i2r : r2i;
  recv_ = config_.initiator ? r2i : i2r;
  hash_ = hs_.hash();
  phase_ = Phase::signing;
  signingStart_ = now;
  signatureAsked_ = true;
  Event e;
  e.kind = kEvSignatureRequested;
  e.payload.assign(hash_.begin(), hash_.end());
  events_.push_back(e);
}

Bytes Session::seal(std::span<const uint8_t> frame) {
  Bytes d;
  d.reserve(9 + frame.size() + noise::kTagSize);
  d.push_back(kTransport);
  put64(d, sendCounter_);
  const Bytes c = send_.encrypt(sendCounter_++, std::span<const uint8_t>(d.data(), 9), frame);
  d.insert(d.end(), c.begin(), c.end());
  stats_.bytesSent += d.size();
  ++stats_.datagramsSent;
  return d;
}

std::optional<Incoming> Session::onTransport(uint64_t now, std::span<const uint8_t> d) {
  if (phase_ == Phase::handshake || d.size() < 9 + noise::kTagSize) return std::nullopt;
  const uint64_t counter = get64(d.data() + 1);
  // Replay window below the highest counter seen.
  if (anyReceived_) {
    if (counter + kReplayWindow <= recvHighest_ ||
        (counter <= recvHighest_ && recvWindow_.test(recvHighest_ - counter))) {
      ++stats_.replaysDropped;
      return Incoming{4, 2};
    }
  }
  auto plain = recv_.decrypt(counter, d.first(9), d.subspan(9));
  if (!plain) {
    ++stats_.authFailures;
    return Incoming{4, 3};
  }
  if (!anyReceived_ || counter > recvHighest_) {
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
  if (pathDead_) pathDead_ = false;
  if (plain->empty()) return Incoming{4, 0};
  return onFrame(now, *plain);
}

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
      const uint32_t next = get32(body.data());
      for (auto it = unacked_.begin(); it != unacked_.end() && it->first < next;) {
        if (it->second.tries == 1 && now > it->second.sentAt) {
          const uint64_t sample = now - it->second.sentAt;
          srttUs_ = srttUs_ ? (7 * srttUs_ + sample) / 8 : sample;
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
      if (body.size() < 9 || body.size() - 9 > kMaxMedia) return Incoming{4, 0};
      Incoming in;
      in.kind = 1;
      in.seq = static_cast<int64_t>(get64(body.data()));
      const uint8_t flags = body[8];
      in.marked = flags & 2;
      in.frameMs = flags & 4 ? 40 : 20;
      in.payload.assign(body.begin() + 9, body.end());
      in.frameClass = in.payload.empty() ? 2 : in.payload.size() <= 2 ? 1 : 0;
      ++stats_.framesReceived;
      return in;
    }
    case kFramePing: {
      if (body.size() != 8) return Incoming{4, 0};
      Bytes pong = {kFramePong};
      pong.insert(pong.end(), body.begin(), body.end());
      queueFrame(pong);
      return std::nullopt;
    }
    case kFramePong: {
      if (body.size() != 8) return Incoming{4, 0};
      const uint64_t sent = get64(body.data());
      if (now > sent) {
        const uint64_t sample = now - sent;
        srttUs_ = srttUs_ ? (7 * srttUs_ + sample) / 8 : sample;
        events_.push_back(Event{kEvRtt, 0, 0, srttUs_, 0, {}, {}});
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

void Session::onReliable(uint64_t, uint32_t seq, std::span<const uint8_t> body) {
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
  if (body.empty() || phase_ == Phase::closed) return;
  ++stats_.reliableReceived;
  const std::span<const uint8_t> rest = body.subspan(1);
  switch (body[0]) {
    case kRelSignature:
      checkPeerSignature(rest);
      break;
    case kRelControl:
      if (phase_ == Phase::established)
        events_.push_back(Event{kEvMessage, 0, 0, 0, 0, {}, Bytes(rest.begin(), rest.end())});
      break;
    case kRelBlock:
      finishClose(1, true);
      break;
    case kRelStop: {
      events_.push_back(Event{kEvPeerStop, 0, 0, 0, 0, {}, {}});
      const uint8_t ack = kRelStopAck;
      queueReliable(ack, {});
      break;
    }
    case kRelStopAck:
      events_.push_back(Event{kEvStopAcked, 0, 0, 0, 0, {}, {}});
      break;
    default:
      break;
  }
}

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

void Session::maybeEstablished() {
  if (phase_ != Phase::signing || !peerKey_ || !signatureSent_) return;
  phase_ = Phase::established;
  Event e;
  e.kind = kEvEstablished;
  e.key = *peerKey_;
  events_.push_back(e);
}

int32_t Session::provideSignature(uint64_t, std::span<const uint8_t> sig) {
  if (phase_ == Phase::closed) return CORVEL_CLOSED;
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
  sent = true;
  return CORVEL_OK;
}

int32_t Session::sendAudio(uint64_t tick, uint8_t flags, std::span<const uint8_t> frame,
                           Bytes& out) {
  if (phase_ == Phase::closed) return CORVEL_CLOSED;
  if (phase_ != Phase::established) return CORVEL_NOT_ESTABLISHED;
  if (frame.size() > kMaxMedia) return CORVEL_TOO_LARGE;
  if (!lastTick_) {
    if (tick >= kTickSpan) return CORVEL_TICK_GAP;
  } else {
    if (tick <= *lastTick_) return CORVEL_COUNTER_NOT_INCREASING;
    if (tick - *lastTick_ > kTickSpan) return CORVEL_TICK_GAP;
  }
  lastTick_ = tick;
  Bytes f;
  f.reserve(10 + frame.size());
  f.push_back(kFrameAudio);
  put64(f, tick);
  f.push_back(flags);
  f.insert(f.end(), frame.begin(), frame.end());
  out = seal(f);
  ++stats_.framesSent;
  return CORVEL_OK;
}

int32_t Session::emergencyStop() {
  if (phase_ == Phase::closed) return CORVEL_CLOSED;
  if (phase_ != Phase::established) return CORVEL_NOT_ESTABLISHED;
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
    for (int i = 0; i < 3; ++i) queueFrame(f);
  }
  finishClose(code, false);
  return CORVEL_OK;
}

uint64_t Session::rto() const {
  return std::max<uint64_t>(50'000, srttUs_ ? 2 * srttUs_ : 200'000);
}

std::optional<Bytes> Session::pollTransmit() {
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
  for (const auto& [seq, p] : unacked_) earliest(p.tries == 0 ? 0 : p.sentAt + rto());
  if (phase_ == Phase::established) {
    earliest(lastPing_ + kPingUs);
    earliest(lastHeard_ + (pathDead_ ? kIdleCloseUs : kPathDeadUs));
  }
  return at;
}

void Session::handleTimeout(uint64_t now) {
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
    if (p.tries > 0 && now < p.sentAt + rto()) continue;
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
    if (now >= lastPing_ + kPingUs) {
      lastPing_ = now;
      Bytes f = {kFramePing};
      put64(f, now);
      queueFrame(f);
    }
    if (!pathDead_ && now >= lastHeard_ + kPathDeadUs) {
      pathDead_ = true;
      events_.push_back(Event{kEvPathDead, 0, 0, 0, 0, {}, {}});
    } else if (pathDead_ && now >= lastHeard_ + kIdleCloseUs) {
      finishClose(3, false);
    }
  }
}

std::optional<Event> Session::pollEvent() {
  if (events_.empty()) return std::nullopt;
  Event e = std::move(events_.front());
  events_.pop_front();
  return e;
}

}  // namespace corvel::peer
