/*
 * Runs the client end of one QUIC connection: two streams of records, an unreliable datagram path,
 * and queues from which the caller polls what arrived. Endpoint, socket, timer and stage_ are
 * worked on under io_; the queues, counters and flags that callers see are under mutex_. Where
 * both are held, io_ is taken first. A send queues its record, then writes it on the calling
 * thread if io_ is free or leaves it to a posted takeOutbox. From begin on, name resolution,
 * handshake, introduction and welcome follow in that order, and the safety stream opens after the
 * welcome.
 */
#include "quic_client.h"

#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <asio/ip/address.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace corvel::quic {
namespace {

constexpr uint8_t kAlertNoApplicationProtocol = 120;
constexpr uint32_t kWelcomeValue = 1;  // the wire version carried with the welcome

std::vector<uint8_t> textBytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace

// Accepts printable ASCII without the space, 33 ('!') to 126 ('~'). readClientConfig and
// setSessionToken both call it, so a token follows one rule whichever way it is given.
bool sessionTokenValid(const uint8_t* token, size_t len) {
  if (!token || len == 0 || len > kMaxSessionToken) return false;
  for (size_t i = 0; i < len; ++i) {
    if (token[i] < 33 || token[i] > 126) return false;
  }
  return true;
}

// Copies what it takes, so the caller's strings may go once it returns. out is filled as the
// checks pass and is complete only on CORVEL_OK.
int32_t readClientConfig(const LeanQuicConfigNative* n, ClientConfig& out) {
  if (!n) return CORVEL_NULL_ARGUMENT;
  if (n->size != sizeof(LeanQuicConfigNative)) return CORVEL_INVALID_ARGUMENT;
  if (!n->host || !n->app_version) return CORVEL_NULL_ARGUMENT;
  if (n->credential_len && !n->credential) return CORVEL_NULL_ARGUMENT;
  out.host = n->host;
  if (out.host.empty() || out.host.size() > 253 || n->port == 0) return CORVEL_INVALID_ARGUMENT;
  out.port = n->port;
  if (n->credential_len > kMaxCredential) return CORVEL_TOO_LARGE;
  out.intro.credential.assign(reinterpret_cast<const char*>(n->credential),
                              static_cast<size_t>(n->credential_len));
  out.intro.appVersion = n->app_version;
  if (out.intro.appVersion.size() > kMaxAppVersion) return CORVEL_INVALID_ARGUMENT;
  if (n->client_id) {
    std::string id = n->client_id;
    if (id.size() > kMaxClientId) return CORVEL_INVALID_ARGUMENT;
    if (!id.empty()) out.intro.clientId = std::move(id);
  }
  if (n->auth_kind != 0 && n->auth_kind != 6) return CORVEL_INVALID_ARGUMENT;
  out.intro.authKind = n->auth_kind;
  if (n->session_token) {
    if (!sessionTokenValid(n->session_token, static_cast<size_t>(n->session_token_len)))
      return CORVEL_INVALID_ARGUMENT;
    out.intro.sessionToken.emplace(reinterpret_cast<const char*>(n->session_token),
                                   static_cast<size_t>(n->session_token_len));
  } else if (n->session_token_len != 0) {
    // A length without a pointer is refused rather than read as no token.
    return CORVEL_INVALID_ARGUMENT;
  }
  if (n->pin) {
    std::string pin = n->pin;
    if (!pinIsValid(pin)) return CORVEL_INVALID_ARGUMENT;
    out.pin = std::move(pin);
  }
  return CORVEL_OK;
}

QuicClient::QuicClient(ClientConfig config)
    : Object(Kind::quicClient), config_(std::move(config)), rx_(65536) {
  check_.pin = config_.pin;
}

QuicClient::~QuicClient() = default;

void QuicClient::begin() {
  asio::post(Runtime::get().io(),
             [self = shared_from_this()] { self->onIo([&] { self->start(); }); });
}

// Entry for work that touches the endpoint. settle sets announce_ under io_, and it is taken and
// cleared in the same hold, so one run of work fires the notifier at most once.
template <class F>
void QuicClient::onIo(F&& work) {
  bool announce;
  {
    std::lock_guard io(io_);
    work();
    announce = std::exchange(announce_, false);
  }
  // Outside the endpoint lock: the callback may send.
  if (announce) notifier_.fire();
}

// Ends without an event: the closed state is set at once, while the endpoint is wound up on the
// I/O thread.
void QuicClient::shutdown() noexcept {
  notifier_.set(nullptr, nullptr);
  {
    std::lock_guard lock(mutex_);
    sendsClosed_ = true;
    state_ = CORVEL_QUIC_STATE_CLOSED;
  }
  try {
    asio::post(Runtime::get().io(), [self = shared_from_this()] {
      std::lock_guard io(self->io_);
      // The close has to come before stopIo, which sets stopped_ and closes the socket; after that
      // the endpoint's send callback drops its packets.
      if (self->endpoint_ && !self->endpoint_->closed())
        self->endpoint_->closeWithApplicationError(1001, "going away");
      self->stage_ = Stage::closed;
      self->stopIo();
    });
  } catch (...) {
  }
}

// ---- Caller's thread ----

int32_t QuicClient::setNotify(lean_notify_fn fn, void* user) {
  notifier_.set(fn, user);
  // Looked at after the callback is set: an item already queued is found here, and a later one is
  // announced by the I/O thread.
  bool pending;
  {
    std::lock_guard lock(mutex_);
    pending = !events_.empty() || !received_.empty();
  }
  // What came before the registration is announced too, from the I/O thread.
  if (fn && pending) {
    asio::post(Runtime::get().io(), [self = shared_from_this()] { self->notifier_.fire(); });
  }
  return CORVEL_OK;
}

int32_t QuicClient::pollEvent(LeanQuicEventNative* event, uint8_t* payload, size_t capacity) {
  if (!event) return CORVEL_NULL_ARGUMENT;
  if (event->size != sizeof(LeanQuicEventNative)) return CORVEL_INVALID_ARGUMENT;
  // The rearm comes before the look at the queue, so that an item arriving just after an empty
  // look finds the notifier armed.
  notifier_.rearm();
  std::lock_guard lock(mutex_);
  if (events_.empty()) return CORVEL_EMPTY;
  const Event& e = events_.front();
  // The event stays at the front, so the call can be repeated. A 300-byte payload with a capacity
  // of 256 gives CORVEL_BUFFER_TOO_SMALL with payload_len 300 and the other fields untouched. A
  // null buffer passes if the event has no payload.
  if (e.payload.size() > capacity || (!payload && !e.payload.empty())) {
    event->payload_len = static_cast<uint32_t>(e.payload.size());
    return CORVEL_BUFFER_TOO_SMALL;
  }
  event->kind = e.kind;
  event->reserved = 0;
  event->code = e.code;
  event->value = e.value;
  event->payload_len = static_cast<uint32_t>(e.payload.size());
  if (!e.payload.empty()) std::memcpy(payload, e.payload.data(), e.payload.size());
  events_.pop_front();
  return CORVEL_OK;
}

int32_t QuicClient::pollDatagram(uint8_t* buffer, size_t capacity, uint32_t* outLen) {
  if (!outLen) return CORVEL_NULL_ARGUMENT;
  notifier_.rearm();
  std::lock_guard lock(mutex_);
  if (received_.empty()) return CORVEL_EMPTY;
  const std::vector<uint8_t>& d = received_.front();
  if (d.size() > capacity || (!buffer && !d.empty())) {
    *outLen = static_cast<uint32_t>(d.size());
    return CORVEL_BUFFER_TOO_SMALL;
  }
  if (!d.empty()) std::memcpy(buffer, d.data(), d.size());
  *outLen = static_cast<uint32_t>(d.size());
  received_.pop_front();
  return CORVEL_OK;
}

int32_t QuicClient::sendMain(const uint8_t* bytes, size_t len) {
  if (!bytes && len) return CORVEL_NULL_ARGUMENT;
  if (len > kMaxRecord) return CORVEL_TOO_LARGE;
  std::unique_lock lock(mutex_);
  if (sendsClosed_) return CORVEL_CLOSED;
  if (mainQueued_ + len > kStreamBacklogCap) return CORVEL_QUEUE_FULL;
  mainOut_.push_back(recordOf(std::span<const uint8_t>(bytes, len)));
  // A 100-byte message counts as 104 here. Once the main stream is open, publish replaces this sum
  // with the endpoint's own backlog.
  mainQueued_ += len + 4;
  ++framesSent_;
  // writeOrPost takes io_ and then mutex_ again, so mutex_ must be free by now.
  lock.unlock();
  writeOrPost();
  return CORVEL_OK;
}

int32_t QuicClient::sendSafety(const uint8_t* bytes, size_t len) {
  if (!bytes && len) return CORVEL_NULL_ARGUMENT;
  if (len > kMaxRecord) return CORVEL_TOO_LARGE;
  std::unique_lock lock(mutex_);
  if (sendsClosed_) return CORVEL_CLOSED;
  // Lost is asked before open, as onStreamClosed clears safetyOpen_ when it sets safetyLost_; the
  // other order would report a lost stream as one not yet opened.
  if (safetyLost_) return CORVEL_CONTROL_CHANNEL_DOWN;
  if (!safetyOpen_) return CORVEL_NOT_ESTABLISHED;
  safetyOut_.push_back(recordOf(std::span<const uint8_t>(bytes, len)));
  ++framesSent_;
  lock.unlock();
  writeOrPost();
  return CORVEL_OK;
}

int32_t QuicClient::sendDatagram(const uint8_t* bytes, size_t len) {
  if (!bytes && len) return CORVEL_NULL_ARGUMENT;
  if (len > CORVEL_QUIC_MAX_DATAGRAM) return CORVEL_TOO_LARGE;
  std::unique_lock lock(mutex_);
  if (sendsClosed_) return CORVEL_CLOSED;
  // An empty datagram, one too big for the connection now or one over the budget is dropped and
  // counted, not kept for later. The budget covers our queue and the endpoint's backlog together:
  // 3 waiting here and 5 there count as 8.
  if (len == 0 || len > maxDatagram_ ||
      datagramsOut_.size() + datagramsInFlight_ >= kDatagramBudget) {
    ++datagramsDropped_;
    return CORVEL_OVER_BUDGET;
  }
  // Counted on acceptance. One that the endpoint turns down later counts as dropped too, although
  // the caller has had CORVEL_OK.
  ++datagramsSent_;
  if (datagramsOut_.empty()) {
    // Nothing of the caller's waits before it: written from its bytes when
    // the connection is free, without a copy.
    lock.unlock();
    {
      // Only tried, so the caller does not wait for I/O work in progress. If the write does not
      // happen, io_ is released before mutex_ is taken again, which keeps the lock order.
      std::unique_lock io(io_, std::try_to_lock);
      if (io.owns_lock() && writeDatagramNow(std::span<const uint8_t>(bytes, len)))
        return CORVEL_OK;
    }
    lock.lock();
  }
  datagramsOut_.emplace_back(bytes, bytes + len);
  lock.unlock();
  writeOrPost();
  return CORVEL_OK;
}

// Needs io_ held and mutex_ free. False means not attempted, and the caller queues the bytes; a
// datagram the endpoint refuses still gives true, or it would be queued after being counted as
// dropped.
bool QuicClient::writeDatagramNow(std::span<const uint8_t> bytes) {
  if (!canWriteNow()) return false;
  if (!endpoint_->sendDatagram(bytes)) {
    std::lock_guard lock(mutex_);
    ++datagramsDropped_;
  }
  ackHoldUntil_ = 0;
  afterWriteNow();
  return true;
}

// afterHandshake moves the stage and opens the main stream under one hold of io_, so a true answer
// also means that mainId_ is valid.
bool QuicClient::canWriteNow() const {
  return !stopped_ && endpoint_ && !endpoint_->closed() &&
         (stage_ == Stage::handshakeDone || stage_ == Stage::welcomed);
}

void QuicClient::afterWriteNow() {
  publish();
  // The I/O thread settles what the write changed: an end, or work the
  // endpoint deferred. Timers are set here.
  if (endpoint_->closed() || !deferred_.empty()) {
    postToIo([this] { afterIo(); });
    return;
  }
  retime();
}

void QuicClient::writeOrPost() {
  {
    std::unique_lock io(io_, std::try_to_lock);
    if (io.owns_lock() && writeNow()) return;
  }
  std::lock_guard lock(mutex_);
  // One posted takeOutbox serves the records queued before it runs. It clears the flag in the same
  // hold of mutex_ in which it empties the queues, so a record added afterwards posts again.
  if (!std::exchange(outboxPosted_, true)) postToIo([this] { takeOutbox(); });
}

bool QuicClient::writeNow() {
  if (!canWriteNow()) return false;
  Outbox out;
  {
    std::lock_guard lock(mutex_);
    // A pending close is left to takeOutbox, which sends what is queued and then starts the
    // linger.
    if (closeRequest_) return false;
    size_t bytes = 0;
    for (const auto& r : mainOut_) bytes += r.size();
    for (const auto& r : safetyOut_) bytes += r.size();
    if (bytes > kWriteNowBytes) return false;  // a long write is the I/O thread's
    out.main.swap(mainOut_);
    out.safety.swap(safetyOut_);
    out.datagrams.swap(datagramsOut_);
  }
  queueOutbox(out);
  afterWriteNow();
  return true;
}

// self keeps the client alive until work has run, which makes the bare this in the callers'
// lambdas valid. After stopIo the work is dropped.
template <class F>
void QuicClient::postToIo(F work) {
  asio::post(Runtime::get().io(), [self = shared_from_this(), work = std::move(work)] {
    self->onIo([&] {
      if (!self->stopped_) work();
    });
  });
}

// The first call wins. Sends are refused from here on, but what was accepted earlier still goes
// out before the connection ends, as far as lingerMs allows.
int32_t QuicClient::close(uint32_t code, std::string reason, uint32_t lingerMs) {
  std::lock_guard lock(mutex_);
  if (sendsClosed_) return CORVEL_CLOSED;
  sendsClosed_ = true;
  closeRequest_.emplace(code, std::move(reason));
  lingerMs_ = lingerMs;
  if (!std::exchange(outboxPosted_, true)) postToIo([this] { takeOutbox(); });
  return CORVEL_OK;
}

int32_t QuicClient::stats(LeanQuicStatsNative* out) {
  if (!out) return CORVEL_NULL_ARGUMENT;
  if (out->size != sizeof(LeanQuicStatsNative)) return CORVEL_INVALID_ARGUMENT;
  std::lock_guard lock(mutex_);
  std::memset(reinterpret_cast<uint8_t*>(out) + 4, 0, sizeof *out - 4);
  out->state = state_;
  out->max_datagram = state_ == CORVEL_QUIC_STATE_CLOSED ? 0 : maxDatagram_;
  out->srtt_us = srttUs_;
  out->bytes_sent = bytesSent_;
  out->bytes_received = bytesReceived_;
  out->datagrams_sent = datagramsSent_;
  out->datagrams_received = datagramsReceived_;
  out->datagrams_dropped = datagramsDropped_;
  out->frames_sent = framesSent_;
  out->frames_received = framesReceived_;
  return CORVEL_OK;
}

int32_t QuicClient::setSessionToken(const uint8_t* token, size_t len) {
  if (!sessionTokenValid(token, len)) return CORVEL_INVALID_ARGUMENT;
  std::lock_guard lock(mutex_);
  // afterHandshake copies the introduction and sets introSent_ in one hold of mutex_, so a token
  // accepted here is in place before that copy is made.
  if (introSent_) return CORVEL_BUSY;
  config_.intro.sessionToken.emplace(reinterpret_cast<const char*>(token), len);
  return CORVEL_OK;
}

// ---- I/O thread ----

void QuicClient::push(Event e) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
    // A reader that sees the ending event sees the closed state with it.
    if (stage_ == Stage::closed) {
      state_ = CORVEL_QUIC_STATE_CLOSED;
      sendsClosed_ = true;
    }
  }
}

// Copies the endpoint's figures under mutex_, so that sends and stats can read them without io_.
void QuicClient::publish() {
  std::lock_guard lock(mutex_);
  if (endpoint_) {
    maxDatagram_ =
        stage_ == Stage::closed ? 0 : static_cast<uint32_t>(endpoint_->maxDatagramPayload());
    datagramsInFlight_ = endpoint_->datagramBacklog();
    srttUs_ = endpoint_->srttUs();
    bytesSent_ = endpoint_->bytesSent();
    bytesReceived_ = endpoint_->bytesReceived();
    mainQueued_ = mainId_ >= 0 ? endpoint_->streamBacklog(mainId_) : mainQueued_;
  }
  switch (stage_) {
    case Stage::connecting:
      state_ = CORVEL_QUIC_STATE_CONNECTING;
      break;
    case Stage::handshakeDone:
      state_ = CORVEL_QUIC_STATE_HANDSHAKE_DONE;
      break;
    case Stage::welcomed:
      state_ = CORVEL_QUIC_STATE_WELCOMED;
      break;
    case Stage::closed:
      state_ = CORVEL_QUIC_STATE_CLOSED;
      sendsClosed_ = true;
      break;
  }
}

void QuicClient::start() {
  if (stopped_) return;
  asio::error_code ec;
  const asio::ip::address literal = asio::ip::make_address(config_.host, ec);
  if (!ec) {
    onResolved(asio::ip::udp::endpoint(literal, config_.port));
    return;
  }
  resolver_ = std::make_unique<asio::ip::udp::resolver>(Runtime::get().io());
  resolver_->async_resolve(
      config_.host, std::to_string(config_.port),
      [self = shared_from_this()](const asio::error_code& err,
                                  asio::ip::udp::resolver::results_type results) {
        // The handler starts without io_ and must take it before touching the client; a shutdown
        // in the meantime shows in stopped_.
        self->onIo([&] {
          if (self->stopped_) return;
          if (err || results.empty()) {
            self->failWith(CORVEL_QUIC_FAIL_RESOLVE, static_cast<uint32_t>(err.value()),
                           "cannot resolve " + self->config_.host + ": " +
                               (err ? err.message() : std::string("no address")));
            return;
          }
          self->onResolved(results.begin()->endpoint());
        });
      });
}

void QuicClient::onResolved(const asio::ip::udp::endpoint& remote) {
  asio::io_context& io = Runtime::get().io();
  socket_ = std::make_unique<asio::ip::udp::socket>(io);
  asio::error_code ec;
  const int tfd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (tfd < 0) {
    failWith(CORVEL_QUIC_FAIL_CONFIG, static_cast<uint32_t>(errno), "cannot create a timer");
    return;
  }
  timer_ = std::make_unique<asio::posix::stream_descriptor>(io, tfd);
  waitTimer();
  socket_->open(remote.protocol(), ec);
  // Connecting a UDP socket fixes the peer, lets local_endpoint return a concrete address, and
  // makes ICMP refusals appear as receive errors, which refusedBy relies on.
  if (!ec) socket_->connect(remote, ec);
  if (!ec) socket_->non_blocking(true, ec);
  if (!ec) {
    // Room for a burst of datagrams while this thread is busy.
    asio::error_code ignored;
    socket_->set_option(asio::socket_base::receive_buffer_size(1 << 20), ignored);
  }
  if (ec) {
    failWith(CORVEL_QUIC_FAIL_REFUSED, static_cast<uint32_t>(ec.value()),
             "cannot open a socket to " + config_.host + ": " + ec.message());
    return;
  }
  Address local, peer;
  const auto localEp = socket_->local_endpoint(ec);
  std::memcpy(&local.storage, localEp.data(), localEp.size());
  local.len = static_cast<socklen_t>(localEp.size());
  std::memcpy(&peer.storage, remote.data(), remote.size());
  peer.len = static_cast<socklen_t>(remote.size());

  gnutls_session_t tls = makeClientSession(creds_, config_.host, kAlpn, check_);
  if (!tls) {
    failWith(CORVEL_QUIC_FAIL_CONFIG, 0, "cannot set up TLS");
    return;
  }
  // Under the endpoint lock, on whichever thread writes; the socket is
  // closed only under it, and once it is the number may already belong to
  // another socket of the process. A full buffer drops the packet.
  const int fd = socket_->native_handle();
  endpoint_ = QuicEndpoint::client(tls, local, peer, *this, [this, fd](std::span<const uint8_t> p) {
    if (!stopped_) (void)::send(fd, p.data(), p.size(), MSG_DONTWAIT);
  });
  if (!endpoint_) {
    failWith(CORVEL_QUIC_FAIL_CONFIG, 0, "cannot set up QUIC");
    return;
  }
  endpoint_->setTlsOwner(&check_);
  endpoint_->start();
  readLoop();
  afterIo();
}

// One receive is outstanding at a time, as rx_ is the only buffer. onReceived calls this again
// after the endpoint has read the bytes.
void QuicClient::readLoop() {
  if (stopped_ || !socket_) return;
  socket_->async_receive(asio::buffer(rx_),
                         [self = shared_from_this()](const asio::error_code& ec, size_t n) {
                           self->onReceived(ec, n);
                         });
}

// Does by hand what onIo does, because it lets go of io_ in the middle to fire the notifier.
void QuicClient::onReceived(const asio::error_code& ec, size_t n) {
  std::unique_lock io(io_);
  if (stopped_ || ec == asio::error::operation_aborted) return;
  if (ec) {
    refusedBy(ec);
  } else if (endpoint_) {
    endpoint_->read(std::span<const uint8_t>(rx_.data(), n));
    unflushed_ = true;
    // The caller hears of it before this thread re-arms its timer and its
    // read: they can wait, the caller's answer cannot.
    settle();
    if (std::exchange(announce_, false)) {
      io.unlock();
      notifier_.fire();
      io.lock();
    }
  }
  afterIo();
  readLoop();
  // afterIo may have queued more, such as an ending event, after the first announcement.
  if (!std::exchange(announce_, false)) return;
  io.unlock();
  notifier_.fire();
}

bool QuicClient::refusedBy(const asio::error_code& ec) {
  if (ec != asio::error::connection_refused || stage_ != Stage::connecting) return false;
  // Other errors of a connected UDP socket (ICMP) are passing.
  failWith(CORVEL_QUIC_FAIL_REFUSED, static_cast<uint32_t>(ec.value()),
           "connection refused by " + config_.host);
  return true;
}

void QuicClient::setTimer(uint64_t at) {
  // Absolute time in nanoseconds: 2,500,000,000 becomes 2 s and 500,000,000 ns. UINT64_MAX leaves
  // the spec zero, which disarms the descriptor.
  itimerspec spec{};
  if (at != UINT64_MAX) {
    at = std::max<uint64_t>(at, 1);  // zero would disarm it
    spec.it_value.tv_sec = static_cast<time_t>(at / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(at % 1'000'000'000);
  }
  // The monotonic clock is the one nowNs() reads.
  ::timerfd_settime(timer_->native_handle(), TFD_TIMER_ABSTIME, &spec, nullptr);
}

void QuicClient::armTimer() {
  if (stopped_ || !timer_ || !endpoint_) return;
  if (auto at = timerPlan_.afterIo(endpoint_->expiry(), ackHoldUntil_, nowNs())) setTimer(*at);
}

void QuicClient::retime() {
  if (stopped_ || !timer_) return;
  if (auto at = timerPlan_.afterWrite(endpoint_->expiry())) setTimer(*at);
}

void QuicClient::waitTimer() {
  timer_->async_wait(asio::posix::stream_descriptor::wait_read,
                     [self = shared_from_this()](const asio::error_code& ec) {
                       if (!ec) self->onTimer();
                     });
}

void QuicClient::onTimer() {
  onIo([&] {
    if (stopped_ || !endpoint_ || !timer_) return;
    uint64_t expirations = 0;
    (void)::read(timer_->native_handle(), &expirations, sizeof expirations);
    // Waiting again before anything re-arms it, so that no expiry falls
    // between the two (the descriptor is edge-triggered).
    waitTimer();
    // Moved later by a send after it came due, or read early.
    if (!timerPlan_.fired(nowNs())) return;
    // A deadline armed before the hold that runs now: the hold stands
    // (every timer waits for it, as armTimer has it), or the
    // acknowledgement goes in a packet of its own after all.
    if (ackHoldUntil_ > nowNs()) {
      armTimer();
      return;
    }
    ackHoldUntil_ = 0;
    endpoint_->handleExpiry();
    afterIo();
  });
}

// Ends a round of I/O work: first the events, then the writing, then the timer, which comes last
// because both of the others can move the endpoint's expiry.
void QuicClient::afterIo() {
  if (stopped_) return;
  settle();
  if (std::exchange(unflushed_, false) && !stopped_ && stage_ != Stage::closed && endpoint_) {
    if (stage_ == Stage::welcomed && !endpoint_->hasUnsent()) {
      // Only acknowledgements are owed: they wait a moment for the
      // caller's next record, which carries them, rather than cost a
      // packet of their own each (and the peer a wake-up).
      if (ackHoldUntil_ == 0) ackHoldUntil_ = nowNs() + kAckHoldNs;
    } else {
      // Written after the caller was told.
      endpoint_->flush();
      settle();
    }
  }
  if (stopped_) return;
  if (stage_ == Stage::closed) {
    stopIo();
    return;
  }
  armTimer();
}

void QuicClient::settle() {
  while (!deferred_.empty()) {
    // Moved out first because the work may defer more while the list is walked; the outer loop
    // then picks that up.
    auto work = std::move(deferred_);
    deferred_.clear();
    for (auto& fn : work) fn();
  }
  // An end the endpoint came to by itself, such as a timeout or the server's close. The stage
  // check keeps an end already reported from being reported twice.
  if (endpoint_ && endpoint_->closed() && stage_ != Stage::closed) endFromEndpoint();
  if (closing_ && stage_ != Stage::closed && endpoint_ && mainId_ >= 0 &&
      endpoint_->streamBacklog(mainId_) == 0 &&
      (safetyId_ < 0 || endpoint_->streamBacklog(safetyId_) == 0)) {
    finishClose();  // everything was delivered before the linger ran out
  }
  publish();
  std::lock_guard lock(mutex_);
  // Only noted here, as io_ is held; onIo or onReceived fires the notifier after unlocking.
  if (!events_.empty() || !received_.empty()) announce_ = true;
}

void QuicClient::queueOutbox(Outbox& out) {
  for (auto& r : out.main) endpoint_->queueStream(mainId_, std::move(r));
  // sendSafety accepts records only once safetyOpen_ is set, which openSafety does after it has
  // the id.
  if (safetyId_ >= 0) {
    for (auto& r : out.safety) endpoint_->queueStream(safetyId_, std::move(r));
  }
  for (auto& d : out.datagrams) {
    if (!endpoint_->queueDatagram(d)) {
      std::lock_guard lock(mutex_);
      ++datagramsDropped_;
    }
  }
  endpoint_->flush();
  ackHoldUntil_ = 0;  // what was owed went with it
}

void QuicClient::takeOutbox() {
  if (stopped_) return;
  Outbox out;
  std::optional<std::pair<uint32_t, std::string>> closeRequest;
  uint32_t linger = 0;
  {
    std::lock_guard lock(mutex_);
    outboxPosted_ = false;
    // The queues and the close request stay where they are, and afterHandshake posts takeOutbox
    // again. A close asked for while connecting therefore starts its linger after the handshake.
    if (stage_ == Stage::connecting) return;  // taken at the handshake
    out.main.swap(mainOut_);
    out.safety.swap(safetyOut_);
    out.datagrams.swap(datagramsOut_);
    closeRequest = std::move(closeRequest_);
    closeRequest_.reset();
    linger = lingerMs_;
  }
  if (endpoint_ && stage_ != Stage::closed) queueOutbox(out);
  if (closeRequest && stage_ != Stage::closed) {
    // From now on settle may finish before the timer does, as soon as both streams have nothing
    // left.
    closing_ = true;
    // The reason and code wait in the request until the linger is over.
    {
      std::lock_guard lock(mutex_);
      closeRequest_ = std::move(closeRequest);
    }
    linger_ = std::make_unique<asio::steady_timer>(Runtime::get().io());
    linger_->expires_after(std::chrono::milliseconds(linger));
    linger_->async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (ec) return;
      self->onIo([&] {
        if (self->stopped_) return;
        self->finishClose();
        self->afterIo();
      });
    });
  }
  afterIo();
}

// Takes effect once: the stage check stops settle and the linger timer from both ending the
// connection. With no request stored, the code is 1000 with an empty reason.
void QuicClient::finishClose() {
  if (stage_ == Stage::closed) return;
  std::pair<uint32_t, std::string> request{1000, {}};
  {
    std::lock_guard lock(mutex_);
    if (closeRequest_) request = std::move(*closeRequest_);
    closeRequest_.reset();
  }
  if (endpoint_) endpoint_->closeWithApplicationError(request.first, request.second);
  stage_ = Stage::closed;
  push(Event{CORVEL_QUIC_EVENT_CLOSED, request.first, 0, textBytes(request.second)});
}

// The first ending wins. This may run before the socket, timer or endpoint exists, which stopIo
// and publish allow for.
void QuicClient::failWith(uint32_t kind, uint32_t detail, const std::string& message) {
  if (stage_ == Stage::closed) return;
  stage_ = Stage::closed;
  push(Event{CORVEL_QUIC_EVENT_FAILED, kind, detail, textBytes(message)});
  afterIo();
}

// Needs a closed endpoint, as it reads closeInfo unchecked. An application close by the server is
// an orderly end; failures are then sorted with the specific causes ahead of the general ones.
void QuicClient::endFromEndpoint() {
  const CloseInfo info = *endpoint_->closeInfo();
  using By = CloseInfo::By;
  if (info.by == By::peer && info.application) {
    stage_ = Stage::closed;
    push(Event{CORVEL_QUIC_EVENT_CLOSED, static_cast<uint32_t>(info.code), 0,
               textBytes(info.reason)});
    return;
  }
  // Transport code 0 is QUIC's NO_ERROR. After the welcome it passes for a normal end and is
  // reported as 1000; before it, the same close falls through to a failure.
  if (info.by == By::peer && !info.application && info.code == 0 && welcomeSeen_) {
    stage_ = Stage::closed;
    push(Event{CORVEL_QUIC_EVENT_CLOSED, 1000, 0, textBytes(info.reason)});
    return;
  }
  uint32_t kind = CORVEL_QUIC_FAIL_UNKNOWN;
  std::string message;
  uint32_t detail = static_cast<uint32_t>(info.libError < 0 ? -info.libError : info.code);
  if (info.by == By::idle || info.by == By::handshakeTimeout) {
    kind = CORVEL_QUIC_FAIL_TIMEOUT;
    message = info.by == By::idle ? "idle timeout" : "handshake timeout";
  } else if (check_.pinMismatch) {
    // Asked before the alerts: a refused pin can also show as a failed TLS handshake, and the
    // general message would hide the cause.
    kind = CORVEL_QUIC_FAIL_PIN;
    message = "the server's key does not match the pin";
  } else if (info.tlsAlert == kAlertNoApplicationProtocol) {
    // Alert 120 has to be caught before the branch that takes any non-zero alert.
    kind = CORVEL_QUIC_FAIL_ALPN;
    message = "the server does not speak " + std::string(kAlpn);
    detail = info.tlsAlert;
  } else if (info.tlsAlert != 0 || info.libError == NGTCP2_ERR_CRYPTO) {
    kind = CORVEL_QUIC_FAIL_HANDSHAKE;
    message = "TLS handshake failed (alert " + std::to_string(info.tlsAlert) + ")";
    detail = info.tlsAlert;
  } else if (info.by == By::peer && info.code == NGTCP2_CONNECTION_REFUSED) {
    kind = CORVEL_QUIC_FAIL_REFUSED;
    message = "connection refused: " + info.reason;
  } else {
    message = info.by == By::peer ? "closed by the server with transport error " +
                                        std::to_string(info.code) + ": " + info.reason
                                  : "QUIC error " + std::to_string(info.libError);
  }
  stage_ = Stage::closed;
  push(Event{CORVEL_QUIC_EVENT_FAILED, kind, detail, textBytes(message)});
}

// stopped_ is set first, so the handlers these calls cancel find it set. The objects stay
// allocated, and a writer that gets io_ later is turned away by canWriteNow.
void QuicClient::stopIo() {
  if (stopped_) return;
  stopped_ = true;
  asio::error_code ec;
  if (timer_) timer_->close(ec);
  if (linger_) linger_->cancel();
  if (resolver_) resolver_->cancel();
  if (socket_) socket_->close(ec);
}

void QuicClient::onHandshakeDone() {
  // ngtcp2 takes no calls that write from inside its callbacks.
  deferred_.push_back([this] { afterHandshake(); });
}

void QuicClient::afterHandshake() {
  if (stage_ == Stage::closed) return;
  if (selectedAlpn(endpoint_->tls()) != kAlpn) {
    // A server that chose nothing (or something else) does not speak ours.
    endpoint_->closeWithTransportError(NGTCP2_CRYPTO_ERROR + kAlertNoApplicationProtocol,
                                       "no application protocol");
    stage_ = Stage::closed;
    push(Event{CORVEL_QUIC_EVENT_FAILED, CORVEL_QUIC_FAIL_ALPN, kAlertNoApplicationProtocol,
               textBytes("the server does not speak " + std::string(kAlpn))});
    return;
  }
  stage_ = Stage::handshakeDone;
  push(Event{CORVEL_QUIC_EVENT_CONNECTED, 0, 0, {}});
  mainId_ = endpoint_->openStream();
  if (mainId_ < 0) {
    endpoint_->closeWithTransportError(NGTCP2_PROTOCOL_VIOLATION, "no stream allowed");
    stage_ = Stage::closed;
    push(Event{CORVEL_QUIC_EVENT_FAILED, CORVEL_QUIC_FAIL_UNKNOWN, 0,
               textBytes("the server allows no stream")});
    return;
  }
  Introduction intro;
  std::vector<std::vector<uint8_t>> main;
  {
    std::lock_guard lock(mutex_);
    intro = config_.intro;
    introSent_ = true;
    main.swap(mainOut_);
  }
  // The introduction must be the first record on the stream. What the caller sent while connecting
  // waited in mainOut_ and follows it.
  endpoint_->queueStream(mainId_, recordOf(encodeIntroduction(intro)));
  for (auto& r : main) endpoint_->queueStream(mainId_, std::move(r));
  endpoint_->flush();
  // What waited for the handshake (datagrams, a close) goes out now.
  postToIo([this] { takeOutbox(); });
}

void QuicClient::onStreamData(int64_t id, std::span<const uint8_t> data, bool) {
  if (stage_ == Stage::closed) return;
  // Stream data can be cut anywhere, so each stream has a reader of its own; sharing one would mix
  // the pieces of their records.
  RecordReader& reader = id == mainId_ ? mainReader_ : safetyReader_;
  if (id != mainId_ && id != safetyId_) return;
  const bool mainStream = id == mainId_;
  const auto status = reader.feed(data, [&](std::span<const uint8_t> record) {
    if (stage_ == Stage::closed) return;
    Event e;
    e.kind = CORVEL_QUIC_EVENT_FRAME;
    e.payload.assign(record.begin(), record.end());
    if (mainStream && !welcomeSeen_) {
      welcomeSeen_ = true;
      e.kind = CORVEL_QUIC_EVENT_WELCOME;
      e.value = kWelcomeValue;
      stage_ = Stage::welcomed;
    }
    {
      std::lock_guard lock(mutex_);
      ++framesReceived_;
    }
    push(std::move(e));
    // safetyPending_ covers the time until openSafety runs: a welcome and two frames in one read
    // defer it once. It stays set, so an opening that failed is not tried again.
    if (mainStream && stage_ == Stage::welcomed && safetyId_ < 0 && !safetyPending_) {
      safetyPending_ = true;
      deferred_.push_back([this] { openSafety(); });
    }
  });
  if (status == RecordReader::Status::tooLarge) {
    deferred_.push_back([this] {
      if (stage_ == Stage::closed) return;
      endpoint_->closeWithApplicationError(4400, "frame too large");
      stage_ = Stage::closed;
      push(Event{CORVEL_QUIC_EVENT_FAILED, CORVEL_QUIC_FAIL_UNKNOWN, 0,
                 textBytes("the server sent a frame over 70000 bytes")});
    });
  }
}

void QuicClient::openSafety() {
  if (stage_ == Stage::closed) return;
  safetyId_ = endpoint_->openStream();
  // The connection goes on without it, and sendSafety keeps answering CORVEL_NOT_ESTABLISHED.
  if (safetyId_ < 0) return;
  // An empty record opens the stream on the server's side.
  endpoint_->queueStream(safetyId_, recordOf({}));
  {
    // sendSafety reads this flag without io_. A record accepted from now on is written once
    // openSafety has let go of io_, and so behind the empty one.
    std::lock_guard lock(mutex_);
    safetyOpen_ = true;
  }
  push(Event{CORVEL_QUIC_EVENT_SAFETY_OPEN, 0, 0, {}});
  endpoint_->flush();
}

// Losing the safety stream is reported once and leaves the connection up; losing the main stream
// ends it. That end is deferred because closing writes, which must not happen inside an endpoint
// callback.
void QuicClient::onStreamClosed(int64_t id, std::optional<uint64_t>) {
  if (stage_ == Stage::closed) return;
  if (id == safetyId_) {
    bool announce = false;
    {
      std::lock_guard lock(mutex_);
      if (safetyOpen_ && !safetyLost_) {
        safetyLost_ = true;
        safetyOpen_ = false;
        announce = true;
      }
    }
    if (announce) push(Event{CORVEL_QUIC_EVENT_SAFETY_LOST, 0, 0, {}});
  } else if (id == mainId_) {
    deferred_.push_back([this] {
      if (stage_ == Stage::closed) return;
      endpoint_->closeWithApplicationError(4400, "main stream ended");
      stage_ = Stage::closed;
      push(Event{CORVEL_QUIC_EVENT_FAILED, CORVEL_QUIC_FAIL_UNKNOWN, 0,
                 textBytes("the server ended the main stream")});
    });
  }
}

void QuicClient::onDatagram(std::span<const uint8_t> data) {
  std::lock_guard lock(mutex_);
  // At the limit the new datagram is dropped and the waiting ones stay. datagramsDropped_ also
  // counts those lost on the way out.
  if (received_.size() >= kReceivedDatagramCap) {
    ++datagramsDropped_;
    return;
  }
  ++datagramsReceived_;
  received_.emplace_back(data.begin(), data.end());
}

}  // namespace corvel::quic
