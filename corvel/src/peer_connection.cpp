#include "peer_connection.h"

#include <openssl/rand.h>
#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>

namespace corvel::peer {
namespace {

constexpr uint64_t kTickUs = 20'000;
constexpr uint64_t kCheckResendUs = 100'000;
constexpr int kCheckTries = 50;
constexpr uint64_t kConsentEveryUs = 5'000'000;
constexpr uint64_t kConsentLostUs = 30'000'000;

enum : uint32_t {
  kEvIceState = 32,
  kEvPairSelected = 33,
  kEvIceRestarted = 34,
  kEvGatheringDone = 35,
  kEvConsentLost = 37,
  kEvConsentRestored = 38,
  kEvLocalSignal = 39,
};

std::string randomText(size_t n) {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";
  uint8_t bytes[64];
  RAND_bytes(bytes, static_cast<int>(n));
  std::string out;
  for (size_t i = 0; i < n; ++i) out += alphabet[bytes[i] % 64];
  return out;
}

std::span<const uint8_t> textSpan(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

sockaddr_storage storageOf(const asio::ip::udp::endpoint& ep) {
  sockaddr_storage s{};
  std::memcpy(&s, ep.data(), ep.size());
  return s;
}

}  // namespace

}  // namespace corvel::peer

namespace corvel {
int32_t readSessionConfig(const LeanSessionConfigNative* c, peer::SessionConfig& out);
}

namespace corvel::peer {

int32_t readConnectionConfig(const LeanConnConfigNative* n, ConnectionConfig& out) {
  if (!n) return CORVEL_NULL_ARGUMENT;
  if (n->size != sizeof(LeanConnConfigNative)) return CORVEL_INVALID_ARGUMENT;
  const int32_t rv = corvel::readSessionConfig(n->session, out.session);
  if (rv != CORVEL_OK) return rv;
  if (!(n->flags & 4)) {
    if (n->local_address_count > 16 || (n->local_address_count && !n->local_addresses))
      return CORVEL_INVALID_ARGUMENT;
    for (uint64_t i = 0; i < n->local_address_count; ++i) {
      if (!n->local_addresses[i]) return CORVEL_NULL_ARGUMENT;
      out.localAddresses.emplace_back(n->local_addresses[i]);
    }
  }
  return CORVEL_OK;
}

Connection::Connection(ConnectionConfig config)
    : Object(Kind::connection),
      config_(std::move(config)),
      session_(config_.session, nowUs()),
      controlling_(config_.session.initiator),
      rng_(std::random_device{}()) {
  sessionId_ = config_.session.sessionId;
  ufrag_ = randomText(8);
  pwd_ = randomText(24);
  RAND_bytes(reinterpret_cast<uint8_t*>(&tieBreaker_), sizeof tieBreaker_);
  impairStats_.size = sizeof impairStats_;
}

Connection::~Connection() = default;

uint64_t Connection::nowUs() const {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

int32_t Connection::open() {
  asio::io_context& io = Runtime::get().io();
  std::vector<std::string> addresses = config_.localAddresses;
  if (addresses.empty()) addresses.push_back("0.0.0.0");
  for (const std::string& a : addresses) {
    asio::error_code ec;
    const auto address = asio::ip::make_address(a, ec);
    if (ec) continue;
    Socket s;
    s.socket = std::make_unique<asio::ip::udp::socket>(io);
    s.socket->open(address.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), ec);
    if (!ec) s.socket->bind(asio::ip::udp::endpoint(address, 0), ec);
    if (!ec) s.socket->non_blocking(true, ec);
    if (ec) continue;
    s.local = s.socket->local_endpoint(ec);
    sockets_.push_back(std::move(s));
  }
  if (sockets_.empty()) return CORVEL_IO;
  makeLocalSignal();
  timer_ = std::make_unique<asio::steady_timer>(io);
  asio::post(io, [self = shared_from_this()] {
    for (size_t i = 0; i < self->sockets_.size(); ++i) self->readLoop(i);
    self->arm();
    self->announce();
  });
  return CORVEL_OK;
}

void Connection::makeLocalSignal() {
  nlohmann::json candidates = nlohmann::json::array();
  uint32_t priority = 2130706431;
  for (const Socket& s : sockets_) {
    candidates.push_back({{"ip", s.local.address().to_string()},
                          {"port", s.local.port()},
                          {"type", "host"},
                          {"prio", priority--}});
  }
  const nlohmann::json signal = {
      {"v", 1}, {"gen", generation_}, {"ufrag", ufrag_}, {"pwd", pwd_}, {"candidates", candidates}};
  localSignal_ = signal.dump();
  Event e;
  e.kind = kEvLocalSignal;
  e.payload.assign(localSignal_.begin(), localSignal_.end());
  events_.push_back(std::move(e));
  pushEvent(kEvGatheringDone);
}

void Connection::shutdown() noexcept {
  notifier_.set(nullptr, nullptr);
  try {
    asio::post(Runtime::get().io(), [self = shared_from_this()] {
      {
        std::lock_guard lock(self->mutex_);
        if (!self->closed_) self->session_.close(0);
        self->flushSession();
      }
      self->stopped_ = true;
      asio::error_code ec;
      if (self->timer_) self->timer_->cancel();
      for (auto& s : self->sockets_) s.socket->close(ec);
    });
  } catch (...) {
  }
}

void Connection::pushEvent(uint32_t kind, uint32_t number, uint32_t flag) {
  Event e;
  e.kind = kind;
  e.number = number;
  e.flag = flag;
  events_.push_back(std::move(e));
}

void Connection::announce() {
  bool any;
  {
    std::lock_guard lock(mutex_);
    while (auto e = session_.pollEvent()) events_.push_back(std::move(*e));
    any = !events_.empty() || nextEvent_ || !incoming_.empty();
  }
  if (any) notifier_.fire();
}

void Connection::readLoop(size_t index) {
  if (stopped_) return;
  Socket& s = sockets_[index];
  s.socket->async_receive_from(
      asio::buffer(s.rx), s.from,
      [self = shared_from_this(), index](const asio::error_code& ec, size_t n) {
        if (self->stopped_ || ec == asio::error::operation_aborted) return;
        if (!ec) {
          Socket& sock = self->sockets_[index];
          self->onDatagram(index, sock.from, std::span<const uint8_t>(sock.rx.data(), n));
          self->announce();
        }
        self->readLoop(index);
      });
}

void Connection::onDatagram(size_t index, const asio::ip::udp::endpoint& from,
                            std::span<const uint8_t> d) {
  if (d.empty()) return;
  // RFC 7983: 0–3 is STUN; our session datagrams begin 0xD0–0xD2.
  if (d[0] <= 3) {
    onStun(index, from, d);
    return;
  }
  std::lock_guard lock(mutex_);
  if (!selected_ || pairs_[*selected_].remote != from || closed_) return;
  if (auto in = session_.handleDatagram(nowUs(), d)) incoming_.push_back(std::move(*in));
  flushSession();
}

void Connection::onStun(size_t index, const asio::ip::udp::endpoint& from,
                        std::span<const uint8_t> d) {
  const auto m = stun::parse(d);
  if (!m || !stun::checkFingerprint(d)) return;
  std::lock_guard lock(mutex_);
  if (m->type == stun::kBindingRequest) {
    const stun::Attribute* user = m->find(stun::kUsername);
    const std::string expected = ufrag_ + ":" + remoteUfrag_;
    if (remoteUfrag_.empty() || !user ||
        std::string(user->value.begin(), user->value.end()) != expected ||
        !stun::checkIntegrity(d, textSpan(pwd_)))
      return;  // not for us, or not from our peer
    stun::Message reply;
    reply.type = stun::kBindingSuccess;
    reply.transaction = m->transaction;
    reply.add(stun::kXorMappedAddress, stun::xorAddress(storageOf(from), m->transaction));
    rawSend(index, from, stun::encode(reply, textSpan(pwd_), true));
    if (m->find(stun::kUseCandidate) && !selected_) {
      for (size_t i = 0; i < pairs_.size(); ++i) {
        if (pairs_[i].socket == index && pairs_[i].remote == from) {
          pairs_[i].valid = true;
          select(i);
          return;
        }
      }
      pairs_.push_back(Pair{index, from, {}, 0, 0, true});
      select(pairs_.size() - 1);
    }
    return;
  }
  if (m->type == stun::kBindingSuccess) {
    if (!stun::checkIntegrity(d, textSpan(remotePwd_))) return;
    for (size_t i = 0; i < pairs_.size(); ++i) {
      Pair& p = pairs_[i];
      if (p.pending != m->transaction) continue;
      p.valid = true;
      p.pending = {};
      if (selected_ && *selected_ == i) {
        lastConsentOk_ = nowUs();
        if (consentLost_) {
          consentLost_ = false;
          pushEvent(kEvConsentRestored);
        }
      } else if (controlling_ && !selected_) {
        select(i);
      }
      return;
    }
  }
}

void Connection::select(size_t i) {
  selected_ = i;
  lastConsentOk_ = nowUs();
  pushEvent(kEvIceState, 2);
  pushEvent(kEvPairSelected, 0, 0);
  while (!heldForPath_.empty()) {
    transmit(heldForPath_.front());
    heldForPath_.pop_front();
  }
  flushSession();
}

void Connection::sendStunRequest(Pair& p, bool nominate) {
  stun::Message m;
  m.type = stun::kBindingRequest;
  RAND_bytes(m.transaction.data(), 12);
  const std::string user = remoteUfrag_ + ":" + ufrag_;
  m.add(stun::kUsername, stun::Bytes(user.begin(), user.end()));
  m.addU32(stun::kPriority, 1853824767);
  m.addU64(controlling_ ? stun::kIceControlling : stun::kIceControlled, tieBreaker_);
  if (nominate) m.add(stun::kUseCandidate, {});
  p.pending = m.transaction;
  p.sentAt = nowUs();
  ++p.tries;
  rawSend(p.socket, p.remote, stun::encode(m, textSpan(remotePwd_), true));
}

void Connection::rawSend(size_t socket, const asio::ip::udp::endpoint& to,
                         std::span<const uint8_t> d) {
  if (stopped_ || socket >= sockets_.size()) return;
  asio::error_code ec;
  sockets_[socket].socket->send_to(asio::buffer(d.data(), d.size()), to, 0, ec);
}

// Session datagrams on the selected pair, through the test impairment.
void Connection::transmit(std::span<const uint8_t> d) {
  if (!selected_) {
    heldForPath_.emplace_back(d.begin(), d.end());
    return;
  }
  const Pair p = pairs_[*selected_];
  ++impairStats_.seen;
  std::uniform_int_distribution<int> pct(0, 99);
  if (impair_.loss_pct && pct(rng_) < impair_.loss_pct) {
    ++impairStats_.dropped;
    return;
  }
  int copies = 1;
  if (impair_.duplicate_pct && pct(rng_) < impair_.duplicate_pct) {
    ++copies;
    ++impairStats_.duplicated;
  }
  uint64_t delayMs = impair_.delay_ms;
  if (impair_.jitter_ms) delayMs += std::uniform_int_distribution<int>(0, impair_.jitter_ms)(rng_);
  if (impair_.reorder_pct && pct(rng_) < impair_.reorder_pct) {
    delayMs += 20;
    ++impairStats_.reordered;
  }
  for (int i = 0; i < copies; ++i) {
    ++impairStats_.delivered;
    if (delayMs == 0) {
      rawSend(p.socket, p.remote, d);
      continue;
    }
    ++impairStats_.delayed;
    auto timer = std::make_shared<asio::steady_timer>(Runtime::get().io());
    timer->expires_after(std::chrono::milliseconds(delayMs));
    timer->async_wait([self = shared_from_this(), timer, bytes = Bytes(d.begin(), d.end()),
                       p](const asio::error_code& ec) {
      if (!ec) self->rawSend(p.socket, p.remote, bytes);
    });
  }
}

void Connection::flushSession() {
  while (auto d = session_.pollTransmit()) transmit(*d);
}

void Connection::arm() {
  if (stopped_) return;
  timer_->expires_after(std::chrono::microseconds(kTickUs));
  timer_->async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (ec || self->stopped_) return;
    self->tick();
    self->announce();
    self->arm();
  });
}

void Connection::tick() {
  std::lock_guard lock(mutex_);
  const uint64_t now = nowUs();
  if (!selected_ && !remoteUfrag_.empty()) {
    for (Pair& p : pairs_) {
      if (p.tries >= kCheckTries || (p.tries && now < p.sentAt + kCheckResendUs)) continue;
      sendStunRequest(p, controlling_);
    }
  }
  if (selected_) {
    Pair& p = pairs_[*selected_];
    if (now >= lastConsentSent_ + kConsentEveryUs) {
      lastConsentSent_ = now;
      sendStunRequest(p, false);
    }
    if (!consentLost_ && now > lastConsentOk_ + kConsentLostUs) {
      consentLost_ = true;
      pushEvent(kEvConsentLost);
    }
  }
  if (auto at = session_.pollTimeout(); at && *at <= now) session_.handleTimeout(now);
  flushSession();
}

// ---- The caller's thread ----

int32_t Connection::setNotify(lean_notify_fn fn, void* user) {
  notifier_.set(fn, user);
  if (fn) asio::post(Runtime::get().io(), [self = shared_from_this()] { self->announce(); });
  return CORVEL_OK;
}

int32_t Connection::pollEvent(LeanEventNative* ev, uint8_t* payload, size_t capacity) {
  if (!ev) return CORVEL_NULL_ARGUMENT;
  if (ev->size != sizeof(LeanEventNative)) return CORVEL_INVALID_ARGUMENT;
  notifier_.rearm();
  std::lock_guard lock(mutex_);
  while (auto e = session_.pollEvent()) events_.push_back(std::move(*e));
  if (!nextEvent_) {
    if (events_.empty()) return CORVEL_EMPTY;
    nextEvent_ = std::move(events_.front());
    events_.pop_front();
  }
  const Event& e = *nextEvent_;
  const int32_t rv = writeEvent(e, ev, payload, capacity);
  if (rv != CORVEL_OK) return rv;
  if (e.kind == 2 || e.kind == 3 || e.kind == 4) closed_ = true;
  nextEvent_.reset();
  return CORVEL_OK;
}

int32_t Connection::pollIncoming(LeanIncomingNative* item, uint8_t* media, size_t capacity) {
  if (!item) return CORVEL_NULL_ARGUMENT;
  if (item->size != sizeof(LeanIncomingNative)) return CORVEL_INVALID_ARGUMENT;
  notifier_.rearm();
  std::lock_guard lock(mutex_);
  if (incoming_.empty()) return CORVEL_EMPTY;
  const int32_t rv = writeIncoming(incoming_.front(), item, media, capacity);
  if (rv != CORVEL_OK) return rv;
  incoming_.pop_front();
  return CORVEL_OK;
}

int32_t Connection::localSignal(uint8_t* buffer, size_t capacity, size_t* outLen) {
  if (!outLen) return CORVEL_NULL_ARGUMENT;
  std::lock_guard lock(mutex_);
  *outLen = localSignal_.size();
  if (localSignal_.size() > capacity || !buffer) return CORVEL_BUFFER_TOO_SMALL;
  std::memcpy(buffer, localSignal_.data(), localSignal_.size());
  return CORVEL_OK;
}

int32_t Connection::remoteSignal(const uint8_t* text, size_t len) {
  if (!text) return CORVEL_NULL_ARGUMENT;
  if (len > 12000) return CORVEL_TOO_LARGE;
  nlohmann::json j = nlohmann::json::parse(text, text + len, nullptr, false);
  if (!j.is_object() || !j.contains("ufrag") || !j["ufrag"].is_string() || !j.contains("pwd") ||
      !j["pwd"].is_string() || !j.contains("candidates") || !j["candidates"].is_array())
    return CORVEL_WIRE;
  std::vector<Candidate> candidates;
  for (const auto& c : j["candidates"]) {
    if (!c.is_object() || !c.contains("ip") || !c["ip"].is_string() || !c.contains("port") ||
        !c["port"].is_number_unsigned())
      return CORVEL_WIRE;
    asio::error_code ec;
    const auto address = asio::ip::make_address(c["ip"].get<std::string>(), ec);
    const auto port = c["port"].get<uint64_t>();
    if (ec || port == 0 || port > 65535) return CORVEL_WIRE;
    if (candidates.size() < 16) candidates.push_back({{address, static_cast<uint16_t>(port)}, 0});
  }
  std::lock_guard lock(mutex_);
  if (closed_) return CORVEL_CLOSED;
  remoteUfrag_ = j["ufrag"].get<std::string>();
  remotePwd_ = j["pwd"].get<std::string>();
  remoteCandidates_ = candidates;
  for (const Candidate& c : candidates) {
    for (size_t s = 0; s < sockets_.size(); ++s) {
      if (sockets_[s].local.address().is_v4() != c.endpoint.address().is_v4()) continue;
      bool known = false;
      for (const Pair& p : pairs_) known = known || (p.socket == s && p.remote == c.endpoint);
      if (!known) pairs_.push_back(Pair{s, c.endpoint});
    }
  }
  pushEvent(kEvIceState, 1);  // checking
  return CORVEL_OK;
}

int32_t Connection::restart() {
  std::lock_guard lock(mutex_);
  if (closed_) return CORVEL_CLOSED;
  ++generation_;
  ufrag_ = randomText(8);
  pwd_ = randomText(24);
  makeLocalSignal();
  pushEvent(kEvIceRestarted);
  return CORVEL_OK;
}

int32_t Connection::sendAudio(uint64_t tick, uint8_t flags, const uint8_t* frame, size_t len,
                              size_t* out) {
  if (!frame && len) return CORVEL_NULL_ARGUMENT;
  Bytes d;
  {
    std::lock_guard lock(mutex_);
    const int32_t rv = session_.sendAudio(tick, flags, std::span<const uint8_t>(frame, len), d);
    if (rv != CORVEL_OK) return rv;
    if (out) *out = d.size();
  }
  asio::post(Runtime::get().io(), [self = shared_from_this(), d = std::move(d)] {
    std::lock_guard lock(self->mutex_);
    self->transmit(d);
  });
  return CORVEL_OK;
}

int32_t Connection::sendControl(const uint8_t* bytes, size_t len) {
  if (!bytes && len) return CORVEL_NULL_ARGUMENT;
  std::lock_guard lock(mutex_);
  return session_.sendControl(std::span<const uint8_t>(bytes, len));
}

int32_t Connection::sendLossy(const uint8_t* bytes, size_t len, uint8_t* outSent) {
  if (!bytes && len) return CORVEL_NULL_ARGUMENT;
  bool sent = false;
  int32_t rv;
  {
    std::lock_guard lock(mutex_);
    rv = session_.sendLossy(std::span<const uint8_t>(bytes, len), sent);
  }
  if (outSent) *outSent = sent ? 1 : 0;
  if (rv == CORVEL_OK) {
    asio::post(Runtime::get().io(), [self = shared_from_this()] {
      std::lock_guard lock(self->mutex_);
      self->flushSession();
    });
  }
  return rv;
}

int32_t Connection::provideSignature(const uint8_t* sig, size_t len) {
  if (!sig) return CORVEL_NULL_ARGUMENT;
  std::lock_guard lock(mutex_);
  return session_.provideSignature(nowUs(), std::span<const uint8_t>(sig, len));
}

int32_t Connection::signatureFailed() {
  std::lock_guard lock(mutex_);
  return session_.signatureFailed();
}

int32_t Connection::emergencyStop() {
  std::lock_guard lock(mutex_);
  return session_.emergencyStop();
}

int32_t Connection::block() {
  int32_t rv;
  {
    std::lock_guard lock(mutex_);
    rv = session_.block();
  }
  asio::post(Runtime::get().io(), [self = shared_from_this()] {
    {
      std::lock_guard lock(self->mutex_);
      self->flushSession();
    }
    self->announce();
  });
  return rv;
}

int32_t Connection::info(LeanInfoNative* out) {
  if (!out) return CORVEL_NULL_ARGUMENT;
  if (out->size != sizeof(LeanInfoNative)) return CORVEL_INVALID_ARGUMENT;
  std::lock_guard lock(mutex_);
  if (session_.phase() != Session::Phase::established) return CORVEL_NOT_ESTABLISHED;
  std::memset(reinterpret_cast<uint8_t*>(out) + 4, 0, sizeof *out - 4);
  out->flags = (tactileMuted_ ? 8u : 0u) | 32u | 64u;
  std::memcpy(out->session_id, sessionId_.data(), 16);
  std::memcpy(out->local_key, config_.session.localKey.data(), 32);
  std::memcpy(out->peer_key, session_.peerKey()->data(), 32);
  return CORVEL_OK;
}

int32_t Connection::stats(LeanConnStatsNative* out) {
  if (!out) return CORVEL_NULL_ARGUMENT;
  if (out->size != sizeof(LeanConnStatsNative)) return CORVEL_INVALID_ARGUMENT;
  std::lock_guard lock(mutex_);
  const SessionStats& s = session_.stats();
  std::memset(reinterpret_cast<uint8_t*>(out) + 4, 0, sizeof *out - 4);
  out->rtt_us = s.rttUs;
  out->datagrams_sent = s.datagramsSent;
  out->datagrams_received = s.datagramsReceived;
  out->bytes_sent = s.bytesSent;
  out->bytes_received = s.bytesReceived;
  out->reliable_sent = s.reliableSent;
  out->reliable_received = s.reliableReceived;
  out->retransmissions = s.retransmissions;
  out->frames_sent = s.framesSent;
  out->frames_received = s.framesReceived;
  out->frames_lost = s.framesLost;
  out->lossy_sent = s.lossySent;
  out->counters[0] = s.replaysDropped;
  out->counters[1] = s.authFailures;
  return CORVEL_OK;
}

int32_t Connection::decision(LeanDecisionNative* out) {
  if (!out) return CORVEL_NULL_ARGUMENT;
  *out = LeanDecisionNative{20, 32, 1, 0, 0, 0};
  return CORVEL_OK;
}

int32_t Connection::setLink(uint32_t linkClass) {
  if (linkClass > 3) return CORVEL_INVALID_ARGUMENT;
  std::lock_guard lock(mutex_);
  linkClass_ = linkClass;
  return CORVEL_OK;
}

int32_t Connection::setImpair(const LeanImpairNative* impair) {
  std::lock_guard lock(mutex_);
  impair_ = impair ? *impair : LeanImpairNative{};
  return CORVEL_OK;
}

int32_t Connection::impairStats(LeanImpairStatsNative* out) {
  if (!out) return CORVEL_NULL_ARGUMENT;
  std::lock_guard lock(mutex_);
  *out = impairStats_;
  return CORVEL_OK;
}

}  // namespace corvel::peer
