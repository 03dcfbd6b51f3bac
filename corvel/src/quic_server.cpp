/*
 * Serves many QUIC clients, one session per remote address, on top of endpoints that do no I/O. A
 * packet goes through receive() into its session's endpoint, whose callbacks queue notes instead
 * of calling the handler; deliver() then turns the notes into handler calls, and deliverAndWrite()
 * sends the answers together. The owner has to call handleExpiry() at nextExpiry(), because timers
 * and held acknowledgements run from there. Both receive() and handleExpiry() finish with reap(),
 * which reports closed sessions and erases them.
 */
#include "quic_server.h"

#include <algorithm>
#include <utility>

namespace corvel::quic {
// ---- Session ----

void QuicServer::Session::onStreamData(int64_t id, std::span<const uint8_t> data, bool) {
  // Streams get their roles by the order in which they are first heard from, not by id: the first
  // is main, the second safety, and data on others is dropped. If stream 4 delivers before stream
  // 0, 4 is main.
  const bool isMain = mainId_ < 0 || id == mainId_;
  if (isMain && mainId_ < 0) mainId_ = id;
  if (!isMain && safetyId_ < 0) safetyId_ = id;
  if (!isMain && id != safetyId_) return;
  RecordReader& reader = isMain ? main_ : safety_;
  const auto status = reader.feed(data, [&](std::span<const uint8_t> record) {
    if (isMain && !introduced_) {
      introduced_ = true;
      Note n{Note::Kind::intro};
      if (auto intro = parseIntroduction(record)) {
        n.intro = std::move(*intro);
      } else {
        n.kind = Note::Kind::badIntro;
      }
      notes_.push_back(std::move(n));
      return;
    }
    if (!isMain && record.empty() && !safetyLost_ &&
        (notes_.empty() || notes_.back().kind != Note::Kind::safetyOpen)) {
      notes_.push_back(Note{Note::Kind::safetyOpen});
      return;
    }
    notes_.push_back(Note{Note::Kind::frame, !isMain, {record.begin(), record.end()}, {}});
  });
  // An oversized record on either stream, even after the introduction, is queued as badIntro, so
  // deliver() closes the connection with 4400.
  if (status == RecordReader::Status::tooLarge) notes_.push_back(Note{Note::Kind::badIntro});
}

void QuicServer::Session::onStreamClosed(int64_t id, std::optional<uint64_t>) {
  if (id == safetyId_) safetyLost_ = true;
}

void QuicServer::Session::onDatagram(std::span<const uint8_t> data) {
  notes_.push_back(Note{Note::Kind::datagram, false, {data.begin(), data.end()}, {}});
}

// False until the client has used its main stream, since the server opens none itself. During a
// batch write() does nothing and the bytes wait for deliverAndWrite().
bool QuicServer::Session::sendFrame(std::span<const uint8_t> frame) {
  if (mainId_ < 0 || frame.size() > kMaxRecord) return false;
  const bool ok = endpoint_->queueStream(mainId_, recordOf(frame));
  write();
  return ok;
}

bool QuicServer::Session::sendSafety(std::span<const uint8_t> frame) {
  if (safetyId_ < 0 || safetyLost_ || frame.size() > kMaxRecord) return false;
  const bool ok = endpoint_->queueStream(safetyId_, recordOf(frame));
  write();
  return ok;
}

bool QuicServer::Session::sendRaw(std::span<const uint8_t> bytes) {
  if (mainId_ < 0) return false;
  const bool ok = endpoint_->queueStream(mainId_, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  write();
  return ok;
}

bool QuicServer::Session::sendDatagram(std::span<const uint8_t> bytes) {
  if (batched_) return endpoint_->queueDatagram(bytes);
  ackHoldUntil_ = 0;  // what is owed goes with it
  return endpoint_->sendDatagram(bytes);
}

void QuicServer::Session::write() {
  if (batched_) return;
  ackHoldUntil_ = 0;
  endpoint_->flush();
}

void QuicServer::Session::resetSafety(uint64_t appError) {
  if (safetyId_ < 0 || safetyLost_) return;
  safetyLost_ = true;
  endpoint_->resetStream(safetyId_, appError);
}

// Flushes even inside a batch, so that frames already queued get a chance to leave before the
// endpoint closes. The session object itself lives on, which lets deliver() keep using it.
void QuicServer::Session::close(uint64_t code, std::string_view reason) {
  ackHoldUntil_ = 0;
  endpoint_->flush();
  endpoint_->closeWithApplicationError(code, reason);
}

// ---- Server ----

QuicServer::QuicServer(Options options, Handler& handler, const Address& local, SendTo send)
    : options_(std::move(options)), handler_(handler), local_(local), send_(std::move(send)) {
  creds_ = serverCredentials(options_.certPem, options_.keyPem);
}

QuicServer::~QuicServer() = default;

void QuicServer::receive(const Address& from, std::span<const uint8_t> packet) {
  if (!creds_) return;
  auto it = sessions_.find(from);
  if (it == sessions_.end() || it->second->closed()) {
    gnutls_session_t tls = makeServerSession(*creds_, options_.alpn);
    if (!tls) return;
    std::unique_ptr<Session> s(new Session(nextId_, from));
    Address peer = from;
    // The endpoint keeps a reference to the session as its handler, so the session lives on the
    // heap and keeps its address when the map takes it over. The lambda copies the peer address
    // because the caller's may not last.
    s->endpoint_ =
        QuicEndpoint::server(tls, local_, from, packet, *s,
                             [this, peer](std::span<const uint8_t> p) { send_(peer, p); });
    if (!s->endpoint_) return;  // not an Initial: nothing to answer
    ++nextId_;
    it = sessions_.insert_or_assign(from, std::move(s)).first;
  }
  Session& s = *it->second;
  s.endpoint_->read(packet);
  deliverAndWrite(s);
  reap();
}

void QuicServer::deliverAndWrite(Session& s) {
  s.batched_ = true;
  deliver(s);
  s.batched_ = false;
  // Written after the handlers ran: their answers, however many, go in one
  // write that carries the acknowledgement. When nothing of ours is owed
  // (a packet that asked for no answer), the acknowledgement waits a
  // moment for the next answer rather than cost a packet of its own and
  // the client a wake-up.
  if (s.introduced_ && s.endpoint_->handshakeDone() && !s.endpoint_->closed() &&
      !s.endpoint_->hasUnsent()) {
    // Set only when no hold is running, so steady traffic cannot push the deadline back: a hold
    // begun at 1000 still ends at 1000 + kAckHoldNs after another packet at 1500.
    if (s.ackHoldUntil_ == 0) s.ackHoldUntil_ = nowNs() + kAckHoldNs;
    return;
  }
  s.ackHoldUntil_ = 0;
  s.endpoint_->flush();
}

void QuicServer::deliver(Session& s) {
  while (!s.notes_.empty()) {
    Session::Note n = std::move(s.notes_.front());
    s.notes_.pop_front();
    switch (n.kind) {
      case Session::Note::Kind::intro:
        handler_.onIntroduction(s, n.intro);
        break;
      case Session::Note::Kind::badIntro:
        handler_.onBadIntroduction(s);
        s.close(4400, "bad introduction");
        break;
      case Session::Note::Kind::frame:
        handler_.onFrame(s, n.safety, n.bytes);
        break;
      case Session::Note::Kind::safetyOpen:
        handler_.onSafetyOpen(s);
        break;
      case Session::Note::Kind::datagram:
        handler_.onDatagram(s, n.bytes);
        break;
    }
  }
}

void QuicServer::reap() {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    Session& s = *it->second;
    if (s.closed()) {
      handler_.onClosed(s, *s.endpoint_->closeInfo());
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

// A hold replaces the endpoint's own timer even when that is earlier: with a hold until 5000 and a
// timer at 3000, the session counts as 5000. UINT64_MAX means nothing is pending.
uint64_t QuicServer::nextExpiry() const {
  uint64_t at = UINT64_MAX;
  for (const auto& [addr, s] : sessions_)
    at = std::min(at, s->ackHoldUntil_ ? s->ackHoldUntil_ : s->endpoint_->expiry());
  return at;
}

void QuicServer::handleExpiry() {
  const uint64_t now = nowNs();
  for (auto& [addr, s] : sessions_) {
    // Every timer waits for a hold; at its end what is owed is written.
    if (s->ackHoldUntil_ > now) continue;
    // Cleared before any work, as a hold left in the past would make nextExpiry() return a time
    // already gone.
    const bool held = std::exchange(s->ackHoldUntil_, 0) != 0;
    if (s->endpoint_->expiry() <= now) {
      s->endpoint_->handleExpiry();
      deliverAndWrite(*s);
    } else if (held) {
      s->endpoint_->flush();
    }
  }
  reap();
}

// The pointers are borrowed from the map; a later receive() or handleExpiry() may destroy the
// sessions behind them.
std::vector<QuicServer::Session*> QuicServer::sessions() const {
  std::vector<Session*> out;
  for (const auto& [addr, s] : sessions_) out.push_back(s.get());
  return out;
}

}  // namespace corvel::quic
