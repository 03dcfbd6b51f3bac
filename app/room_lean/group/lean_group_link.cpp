/*
 * Keeps one seat bound to the forwarder. connect() and recover() both run attempt(), which opens a
 * socket, sends bind steps and sleeps until onDatagram() has stored a cookie or seen the ack.
 * bound() then starts the timers for keep-alives and for the watch on silence and addresses, whose
 * findings lead back into recover(). A coroutine that uses members after a suspension takes a
 * lifetime token first and checks it on waking, because the link may be gone by then. Socket
 * handlers carry a serial number, so those of a replaced socket have no effect.
 */
#include "room_lean/group/lean_group_link.h"

#include <QNetworkInterface>

#include <algorithm>
#include <utility>

#include "base/detached_task.h"
#include "room_lean/group/raw_udp_group_socket.h"
#include "room_lean/group/sr1.h"
#include "room_lean/group/stream_group_socket.h"

namespace qv::group {

namespace {

std::span<const uint8_t> spanOf(const QByteArray& b) {
  return {reinterpret_cast<const uint8_t*>(b.constData()), static_cast<size_t>(b.size())};
}

// Closed and then released a turn later, never inside one of its own events.
QCoro::Task<> retire(base::Scheduler& scheduler, std::shared_ptr<GroupDatagramSocket> socket) {
  // A close that throws must not skip the delay below, which holds the socket until the current
  // event has returned.
  try {
    co_await socket->close();
  } catch (...) {
  }
  co_await scheduler.delay(base::Millis(0));
}

}  // namespace

std::string toString(GroupLinkState state) {
  switch (state) {
    case GroupLinkState::idle:
      return "GroupLinkState.idle";
    case GroupLinkState::binding:
      return "GroupLinkState.binding";
    case GroupLinkState::bound:
      return "GroupLinkState.bound";
    case GroupLinkState::recovering:
      return "GroupLinkState.recovering";
    case GroupLinkState::failed:
      return "GroupLinkState.failed";
    case GroupLinkState::closed:
      return "GroupLinkState.closed";
  }
  return "GroupLinkState.idle";
}

std::set<std::string> LeanGroupLink::interfaceAddresses() {
  std::set<std::string> out;
  for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
    if (a.protocol() != QAbstractSocket::IPv4Protocol || a.isLoopback() || a.isLinkLocal()) {
      continue;
    }
    out.insert(a.toString().toStdString());
  }
  return out;
}

LeanGroupLink::LeanGroupLink(app::GroupSeat seat, base::Clock& clock, base::Scheduler& scheduler)
    : LeanGroupLink(std::move(seat), clock, scheduler, Options{}) {}

LeanGroupLink::LeanGroupLink(app::GroupSeat seat, base::Clock& clock, base::Scheduler& scheduler,
                             Options options)
    : seat_(std::move(seat)),
      clock_(clock),
      scheduler_(scheduler),
      options_(std::move(options)),
      startedAt_(clock.monotonicMs()) {
  if (!options_.openUdp) {
    options_.openUdp = [s = &scheduler_](
                           std::string host,
                           uint16_t port) -> QCoro::Task<std::unique_ptr<GroupDatagramSocket>> {
      auto task = RawUdpGroupSocket::open(QString::fromStdString(host), port, *s);
      co_return co_await std::move(task);
    };
  }
  if (!options_.openStream) {
    options_.openStream = [s = &scheduler_, tls = options_.tls](
                              std::string host,
                              uint16_t port) -> QCoro::Task<std::unique_ptr<GroupDatagramSocket>> {
      auto task = StreamGroupSocket::open(QString::fromStdString(host), port, *s, tls);
      co_return co_await std::move(task);
    };
  }
  if (!options_.addresses) {
    options_.addresses = &LeanGroupLink::interfaceAddresses;
    if (!options_.watchAddresses) options_.watchAddresses = &base::watchInterfaceAddresses;
  }
}

LeanGroupLink::~LeanGroupLink() {
  // Invalidated first, so that suspended coroutines find the link gone. The socket is handed to a
  // detached task because a destructor cannot wait; that task still uses the scheduler, which must
  // therefore outlive the link.
  guard_.invalidate();
  inboundClosed_ = true;
  incomingSub_ = {};
  doneSub_ = {};
  if (socket_) {
    base::runDetached(retire(scheduler_, std::shared_ptr<GroupDatagramSocket>(std::move(socket_))),
                      "group socket close");
  }
}

// ---- Binding ------------------------------------------------------------------

QCoro::Task<bool> LeanGroupLink::connect() {
  if (state_ == GroupLinkState::closed) co_return false;
  if (!seat_.endpoint()) {
    state_ = GroupLinkState::failed;
    co_return false;
  }
  auto alive = guard_.token();
  state_ = GroupLinkState::binding;
  auto binding = attempt(false);
  const bool ok = co_await std::move(binding);
  if (!alive) co_return false;
  // close() may have run during the attempt, so only a link that is still binding becomes bound or
  // failed.
  if (ok && state_ == GroupLinkState::binding) {
    bound();
    co_return true;
  }
  if (state_ == GroupLinkState::binding) state_ = GroupLinkState::failed;
  co_return false;
}

// Runs the handshake until an ack, a failure or close(). At least two binds are needed: the first
// draws a challenge, which wakes the loop, and the second carries the cookie and draws the ack.
// Each wake without an ack counts as a bind, whether by challenge or by time. With no answer at
// all, UDP gets 4 * 500 ms = 2 s, and the stream then gets the other 12 binds, 6 s more.
QCoro::Task<bool> LeanGroupLink::attempt(bool recovering) {
  auto alive = guard_.token();
  const bool streamAvailable = seat_.streamHostPort().has_value();
  if (recovering) {
    auto closing = closeSocket();
    co_await std::move(closing);
    if (!alive) co_return false;
  }
  cookie_.reset();
  boundAck_ = false;
  // Starts on the carrier used last, provided the seat still offers a stream.
  bool stream = useStream_ && streamAvailable;
  int binds = 0;
  for (;;) {
    if (binds >= kMaxBinds || state_ == GroupLinkState::closed) {
      awaitingBind_ = false;
      co_return false;
    }
    if (!socket_ || stream != useStream_) {
      auto closing = closeSocket();
      co_await std::move(closing);
      if (!alive) co_return false;
      auto opening = open(stream);
      std::unique_ptr<GroupDatagramSocket> opened = co_await std::move(opening);
      if (!alive) co_return false;
      // close() could not see a socket that was still being opened, so it is retired here.
      if (state_ == GroupLinkState::closed) {
        if (opened) {
          base::runDetached(retire(scheduler_, std::move(opened)), "group socket close");
        }
        co_return false;
      }
      if (!opened) {
        // An opening error only switches carriers.
        if (stream || !streamAvailable) co_return false;
        // No bind has been counted yet, so the stream gets all 16 instead of the 12 left after a
        // silent UDP carrier.
        stream = true;
        continue;
      }
      adopt(std::move(opened), stream);
    }
    if (stream || !streamAvailable || binds < kUdpBindsBeforeStream) {
      // Set before sending, because onDatagram() ignores challenges and acks while no bind is
      // awaited.
      awaitingBind_ = true;
      sendBindStep();
      wake_.emplace(scheduler_);
      // A local copy, because the link and its wake_ may be destroyed during the wait. The timer
      // completes the same wait, so a lost datagram costs 500 ms at most.
      base::Completer<bool> woken = *wake_;
      base::TimerHandle limit =
          scheduler_.after(kBindWait, [woken]() mutable { woken.complete(false); });
      co_await woken;
      if (!alive) co_return false;
      // The wake may also come from a challenge, the timer or close(); only this flag marks an
      // ack.
      if (boundAck_) {
        boundAck_ = false;
        awaitingBind_ = false;
        co_return true;
      }
      ++binds;
    } else {
      stream = true;  // four binds over UDP went unanswered
    }
  }
}

QCoro::Task<std::unique_ptr<GroupDatagramSocket>> LeanGroupLink::open(bool stream) {
  // A missing address and an opener that throws both give null, so attempt() handles them alike.
  const auto where = stream ? seat_.streamHostPort() : seat_.endpoint();
  if (!where) co_return std::unique_ptr<GroupDatagramSocket>();
  const Opener& opener = stream ? options_.openStream : options_.openUdp;
  try {
    auto opening = opener(where->host, where->port);
    co_return co_await std::move(opening);
  } catch (...) {
  }
  co_return std::unique_ptr<GroupDatagramSocket>();
}

void LeanGroupLink::adopt(std::unique_ptr<GroupDatagramSocket> socket, bool stream) {
  socket_ = std::move(socket);
  const uint64_t serial = ++socketSerial_;
  useStream_ = stream;
  incomingSub_ = socket_->incoming().subscribe(
      [this, serial](const QByteArray& bytes) { onDatagram(serial, bytes); });
  if (auto* closable = dynamic_cast<GroupClosableSocket*>(socket_.get())) {
    // Only sockets that can end by themselves report this. recover() acts only on a bound link, so
    // a stream that ends during an attempt starts no second one.
    doneSub_ = closable->done().subscribe([this, serial] {
      if (serial != socketSerial_ || !socket_ || state_ == GroupLinkState::closed) return;
      base::runDetached(recover("stream closed"), "group recovery");
    });
  }
  // A cookie obtained over an earlier socket is not sent over the new one.
  cookie_.reset();
}

QCoro::Task<> LeanGroupLink::closeSocket() {
  if (!socket_) co_return;
  incomingSub_ = {};
  doneSub_ = {};
  socketSerial_ += 1;  // handlers of the old socket find it replaced
  // socket_ is null before the first suspension, so a send during the wait is refused instead of
  // reaching a closing socket.
  std::shared_ptr<GroupDatagramSocket> old(std::move(socket_));
  auto closing = retire(scheduler_, std::move(old));
  co_await std::move(closing);
}

void LeanGroupLink::wake() {
  if (wake_) wake_->complete(true);
}

void LeanGroupLink::sendBindStep() {
  if (!socket_) return;
  // The same call serves both steps: without a cookie it asks for a challenge, with one it asks
  // for the ack.
  std::optional<std::span<const uint8_t>> cookie;
  if (cookie_) cookie = std::span<const uint8_t>(*cookie_);
  socket_->send(Sr1::gbind(cookie, seat_.groupId, seat_.slot, seat_.token));
}

// ---- Receiving ------------------------------------------------------------------

void LeanGroupLink::onDatagram(uint64_t serial, const QByteArray& bytes) {
  if (serial != socketSerial_) return;
  const auto view = spanOf(bytes);
  const int kind = Sr1::kindOf(view);
  if (kind < 0 || Sr1::idOf(view) != seat_.groupId) {
    ++invalid_;
    return;
  }
  // A datagram of a known kind for this group ends the silence, even if it is dropped below. It
  // does not end a running probe, which needs an ack.
  lastRx_ = now();
  switch (kind) {
    case Sr1::kChallengeKind: {
      if (view.size() != Sr1::kChallengeSize || !awaitingBind_) return;
      std::array<uint8_t, 16> cookie{};
      std::copy_n(view.begin() + 4, 16, cookie.begin());
      cookie_ = cookie;
      // During a probe no attempt() loop is running, so the next step is sent from here. In an
      // attempt, the woken loop sends it.
      if (probeStart_ >= 0) sendBindStep();
      wake();
      return;
    }
    case Sr1::kAckKind: {
      // An ack counts only after a challenge, so one that arrives before any cookie is ignored.
      if (view.size() != Sr1::kAckSize || !cookie_ || !awaitingBind_) return;
      awaitingBind_ = false;
      // The link stays bound during a probe, so its ack only ends the probe. In an attempt the
      // flag tells the waiting loop that it has succeeded.
      if (probeStart_ >= 0) {
        probeStart_ = -1;
      } else {
        boundAck_ = true;
      }
      wake();
      return;
    }
    case Sr1::kDataKind:
      // GroupInbound::payload() subtracts 5 from the size and relies on this minimum. Data that
      // arrives before the link is bound counts as invalid.
      if (state_ == GroupLinkState::bound && view.size() >= Sr1::kMinData) {
        ++received_;
        if (!inboundClosed_) inbound_.emit(GroupInbound{bytes, view[4]});
      } else {
        ++invalid_;
      }
      return;
    default:
      ++invalid_;
  }
}

// ---- Bound ------------------------------------------------------------------------

void LeanGroupLink::bound() {
  // Both times start afresh, so the first probe comes no sooner than 8 s after binding.
  lastRx_ = now();
  lastProbe_ = lastRx_;
  probeStart_ = -1;
  state_ = GroupLinkState::bound;
  // recover() cancels the keep-alive timer, so each binding starts it again. The watch timer runs
  // on through a recovery, where its ticks do nothing.
  keepTimer_ = scheduler_.every(kKeepAliveEvery, [this] { sendKeep(); });
  if (!watchTimer_.active()) watchTimer_ = scheduler_.every(kWatchEvery, [this] { watch(); });
  // The watcher is tried once; if it gives no watch, watch() reads the addresses on its ticks.
  if (!addressWatchTried_ && options_.watchAddresses) {
    addressWatchTried_ = true;
    addressWatch_ = options_.watchAddresses([this] { addressesMayHaveChanged(); });
  }
  // Notified, the set is read here (the baseline, or a change made while
  // the link was away) and then only when the kernel says it may have
  // changed.
  if (addressWatch_) addressesMayHaveChanged();
}

void LeanGroupLink::sendKeep() {
  if (state_ != GroupLinkState::bound || !socket_) return;
  socket_->send(Sr1::gkeep(seat_.groupId, pinsSet_ ? std::optional<uint32_t>(pins_) : std::nullopt,
                           seat_.slot));
}

void LeanGroupLink::setPins(uint32_t mask) {
  // A first mask of 0 says nothing new and is skipped, but 0 after a mask of 5 is sent, to clear
  // it. While the link is not bound the mask is only stored, and the next keep-alive carries it.
  if (mask == pins_ && (pinsSet_ || mask == 0)) return;
  pins_ = mask;
  pinsSet_ = true;
  sendKeep();
}

void LeanGroupLink::watch() {
  if (state_ != GroupLinkState::bound) return;
  const int64_t t = now();
  // With the last datagram at 0 ms and ticks on whole seconds, the probe starts at 9,000, since
  // 8,000 is not above the limit. The bind step is repeated at 10,000 and 11,000, and at 12,000
  // the 2,500 ms are over and recovery starts.
  if (probeStart_ >= 0) {
    if (t - probeStart_ > kProbeAnswerMs) {
      probeStart_ = -1;
      base::runDetached(recover("the relay did not answer a bind"), "group recovery");
    } else {
      sendBindStep();
    }
  } else if (t - lastRx_ > kSilenceMs && t - lastProbe_ > kSilenceMs) {
    probeStart_ = t;
    lastProbe_ = t;
    // The probe runs the whole handshake again over the present socket, while data still flows in
    // both directions.
    cookie_.reset();
    awaitingBind_ = true;
    sendBindStep();
  }
  if (!addressWatch_) pollAddresses(t);
}

void LeanGroupLink::addressesMayHaveChanged() {
  pollAddresses(now());
  if (addressChangeSince_ < 0 || settleTimer_.active()) return;
  settleTimer_ = scheduler_.after(base::Millis(kAddressSettleMs), [this] {
    // Cancelled first, so that the call below does not take this timer for a pending one and can
    // set it again.
    settleTimer_.cancel();
    addressesMayHaveChanged();
  });
}

void LeanGroupLink::pollAddresses(int64_t t) {
  // Turns away a call that comes in while the lister is running.
  if (polling_) return;
  polling_ = true;
  std::set<std::string> addresses;
  try {
    addresses = options_.addresses();
  } catch (...) {
    polling_ = false;
    return;
  }
  polling_ = false;
  if (state_ != GroupLinkState::bound) return;
  if (!lastAddresses_) {
    lastAddresses_ = std::move(addresses);
    return;
  }
  // The old set stays the reference while a change settles, so an address that goes and returns in
  // time causes no recovery. A further change does not restart the time: one at 0 ms and another
  // at 400 still count at 500.
  if (addresses == *lastAddresses_) {
    addressChangeSince_ = -1;
    return;
  }
  if (addressChangeSince_ < 0) {
    addressChangeSince_ = t;  // it must last before it counts
    return;
  }
  if (t - addressChangeSince_ >= kAddressSettleMs) {
    // Stored before recovering, so that the same change is not acted on twice.
    lastAddresses_ = std::move(addresses);
    addressChangeSince_ = -1;
    base::runDetached(recover("address change"), "group recovery");
  }
}

// Has an effect only on a bound link; one that has failed stays failed.
void LeanGroupLink::networkChanged() {
  base::runDetached(recover("signalling restored"), "group recovery");
}

// ---- Recovery -----------------------------------------------------------------------

QCoro::Task<> LeanGroupLink::recover(std::string reason) {
  // Several causes may arise together; the first one takes the link out of bound and the others
  // end here.
  if (state_ != GroupLinkState::bound || recovering_) co_return;
  auto alive = guard_.token();
  recovering_ = true;
  ++recoveries_;
  lastReason_ = std::move(reason);
  keepTimer_.cancel();
  probeStart_ = -1;
  state_ = GroupLinkState::recovering;
  const int64_t start = now();
  base::Millis wait{200};
  bool first = true;
  // The limit is checked only between attempts, so one begun just before 170 s may finish after
  // it.
  while (state_ != GroupLinkState::closed && now() - start < kRecoveryLimitMs) {
    bool ok = false;
    try {
      auto binding = attempt(true);
      ok = co_await std::move(binding);
    } catch (...) {
      if (alive) recovering_ = false;
      throw;
    }
    if (!alive) co_return;
    if (ok) {
      if (state_ != GroupLinkState::closed) bound();
      recovering_ = false;
      co_return;
    }
    if (first) {
      useStream_ = false;  // later attempts start over UDP again
      first = false;
    }
    if (state_ == GroupLinkState::closed) break;
    co_await scheduler_.delay(wait);
    if (!alive) co_return;
    // The waits are 200, 400, 800, 1,600 and 3,200 ms, then 4,000 each time.
    wait = std::min(wait * 2, base::Millis(4000));
  }
  if (state_ != GroupLinkState::closed) state_ = GroupLinkState::failed;
  recovering_ = false;
}

// ---- Sending and closing --------------------------------------------------------------

bool LeanGroupLink::sendPayload(std::span<const uint8_t> frame) {
  if (state_ != GroupLinkState::bound || !socket_) return false;
  // True means that the socket took the datagram, not that it arrived.
  const bool taken = socket_->send(Sr1::gdata(seat_.groupId, frame, seat_.slot));
  if (taken) ++sent_;
  return taken;
}

QCoro::Task<> LeanGroupLink::close() {
  if (state_ == GroupLinkState::closed) co_return;
  auto alive = guard_.token();
  // Set before wake(), so that a waiting attempt() finds the link closed and gives up instead of
  // binding again.
  state_ = GroupLinkState::closed;
  keepTimer_.cancel();
  watchTimer_.cancel();
  settleTimer_.cancel();
  addressWatch_.reset();
  wake();
  auto closing = closeSocket();
  co_await std::move(closing);
  if (!alive) co_return;
  inboundClosed_ = true;
}

}  // namespace qv::group
