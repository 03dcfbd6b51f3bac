/*
 * Turns the events of one QUIC client into the callbacks of a server connection, and splits
 * outgoing frames over two streams. Received frames go to the listener, or into early_ until
 * listen() installs one. Outgoing frames gather in outbox_, which the safety-open event flushes;
 * once the welcome has come as well, send() writes directly. Close events, failures and close()
 * itself all end in finish(), which takes effect once, and from then on finished_ makes later
 * events and sends do nothing.
 */
#include "v2_client/quic/quic_v2_socket.h"

#include <utility>

#include "lean/lean_exception.h"

namespace qv::v2 {

QuicV2Socket::QuicV2Socket(std::unique_ptr<lean::QuicClientPort> client, base::Scheduler& scheduler)
    : client_(std::move(client)), scheduler_(scheduler) {
  sub_ = client_->events().listen([this](const lean::LeanQuicEvent& e) { onEvent(e); });
}

// The subscription goes first, so disposing the client cannot call back into a carrier being
// destroyed. Closers still waiting are completed with false, and the listener gets no ended call
// on this path.
QuicV2Socket::~QuicV2Socket() {
  sub_.cancel();
  finished_ = true;
  for (auto& w : doneWaiters_) w.complete(false);
  if (!client_->disposed()) client_->dispose();
}

bool QuicV2Socket::isSafetyFrame(std::span<const uint8_t> frame) noexcept {
  if (frame.size() < 4) return false;
  // Little-endian: bytes 06 00 02 00 give flags 2, a safety frame, while 06 00 01 00 give 1 and go
  // to the main stream.
  const uint16_t flags = static_cast<uint16_t>(frame[2] | (frame[3] << 8));
  return frame[0] == 5 || (frame[0] == 6 && (flags & 2) != 0);
}

void QuicV2Socket::listen(V2SocketEvents events) {
  events_ = std::move(events);
  // events_ is already set here, so a frame that arrives during the replay is delivered directly
  // and not appended to the list being walked.
  auto early = std::exchange(early_, {});
  for (const QByteArray& frame : early) {
    if (events_->message) events_->message(frame);
  }
  if (finished_ && events_->ended) events_->ended();
}

bool QuicV2Socket::clientClosed() noexcept {
  try {
    return client_->disposed() || client_->isClosed();
  } catch (...) {
    return true;
  }
}

void QuicV2Socket::send(const QByteArray& frame) {
  send(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(frame.constData()),
                                static_cast<size_t>(frame.size())));
}

void QuicV2Socket::send(std::span<const uint8_t> frame) {
  if (finished_ || clientClosed()) return;
  const bool safety = isSafetyFrame(frame);
  if (welcomed_ && safetyOpen_) {
    write(safety, frame);
    return;
  }
  // Each kind has its own cap, so a backlog of main frames cannot use up the room for safety
  // frames. With 512 main and 10 safety frames queued, 522 - 10 reaches the main cap: the next
  // main frame is dropped silently, a safety frame still enters.
  if (safety) {
    if (queuedSafety_ >= kMaxQueuedSafety) return;
    ++queuedSafety_;
  } else if (outbox_.size() - queuedSafety_ >= kMaxQueuedMain) {
    return;
  }
  outbox_.push_back(Queued{safety, std::vector<uint8_t>(frame.begin(), frame.end())});
}

void QuicV2Socket::write(bool safety, std::span<const uint8_t> frame) {
  try {
    if (safety) {
      client_->sendSafety(frame);
    } else {
      client_->sendMain(frame);
    }
  } catch (const lean::LeanException&) {
    // Lost; the close event follows through the client's drain.
  }
}

void QuicV2Socket::deliver(const std::vector<uint8_t>& frame) {
  QByteArray bytes(reinterpret_cast<const char*>(frame.data()),
                   static_cast<qsizetype>(frame.size()));
  if (!events_) {
    early_.push_back(std::move(bytes));
    return;
  }
  if (events_->message) events_->message(bytes);
}

void QuicV2Socket::onEvent(const lean::LeanQuicEvent& event) {
  if (finished_) return;
  if (const auto* welcome = std::get_if<lean::QuicWelcome>(&event)) {
    welcomed_ = true;
    deliver(welcome->frame);
  } else if (const auto* frame = std::get_if<lean::QuicFrame>(&event)) {
    deliver(frame->frame);
  } else if (std::holds_alternative<lean::QuicSafetyOpen>(event)) {
    safetyOpen_ = true;
    // Both kinds share one queue and leave in the order they were sent. finished_ is tested before
    // each write, so a carrier that ends midway leaves the rest unsent.
    auto outbox = std::exchange(outbox_, {});
    queuedSafety_ = 0;
    for (const Queued& q : outbox) {
      if (finished_) break;
      write(q.safety, q.frame);
    }
  } else if (std::holds_alternative<lean::QuicSafetyLost>(event)) {
    safetyLost_ = true;
  } else if (const auto* closed = std::get_if<lean::QuicClosed>(&event)) {
    // A nonzero code is kept as it came. Code 0 leaves closeCode_ empty unless the safety stream
    // was lost earlier.
    if (closed->code != 0) {
      closeCode_ = static_cast<int>(closed->code);
    } else if (safetyLost_) {
      closeCode_ = 4432;  // a broken session, not a clean end
    }
    finish();
  } else if (const auto* failed = std::get_if<lean::QuicFailed>(&event)) {
    failure_ = *failed;
    if (failed->detail != 0) closeCode_ = static_cast<int>(failed->detail);
    finish();
  }
}

void QuicV2Socket::finish() {
  if (finished_) return;
  finished_ = true;
  outbox_.clear();
  queuedSafety_ = 0;
  auto waiters = std::exchange(doneWaiters_, {});
  for (auto& w : waiters) w.complete(true);
  if (events_ && events_->ended) events_->ended();
}

QCoro::Task<> QuicV2Socket::close(int code, QString reason) {
  if (closing_) co_return;
  closing_ = true;
  // Taken before the wait, because the carrier may be destroyed during it; after that no member
  // may be touched.
  auto alive = guard_.token();
  if (!clientClosed()) {
    try {
      client_->close(static_cast<uint32_t>(code),
                     code == 1000 ? kLinger : std::chrono::milliseconds(0), reason.toStdString());
    } catch (const lean::LeanException&) {
    }
    // The close call may already have led to finish(), in which case nothing would complete a new
    // waiter before the time limit.
    if (!finished_) {
      base::Completer<bool> done(scheduler_);
      doneWaiters_.push_back(done);
      base::TimerHandle limit = scheduler_.after(kCloseWait, [done]() mutable {
        done.complete(false);  // silent: the client is released anyway
      });
      co_await done;
      if (!alive) co_return;
    }
  }
  // Ends the carrier when the wait timed out or the client was closed beforehand; does nothing if
  // the close event came first.
  finish();
  sub_.cancel();
  client_->dispose();
}

bool QuicV2Socket::datagramsReady() {
  return welcomed_ && safetyOpen_ && !clientClosed();
}

size_t QuicV2Socket::maxDatagramSize() {
  // Calls 1, 51, 101 and so on read the client's statistics, the others return the last value. A
  // failed read therefore holds the size at 0 until the next reading is due.
  if (sizeCalls_++ % kSizeReadEvery == 0) {
    try {
      lastMaxDatagram_ = client_->disposed() ? 0 : client_->stats().maxDatagramSize;
    } catch (...) {
      lastMaxDatagram_ = 0;
    }
  }
  return lastMaxDatagram_;
}

bool QuicV2Socket::sendDatagram(std::span<const uint8_t> bytes) {
  if (!datagramsReady()) return false;
  try {
    return client_->sendDatagram(bytes);
  } catch (const lean::LeanException&) {
    return false;
  }
}

bool QuicV2Socket::setDatagramViewSink(std::function<void(std::span<const uint8_t>)> sink) {
  client_->setOnDatagramView(std::move(sink));
  return true;
}

std::optional<std::chrono::microseconds> QuicV2Socket::rtt() {
  try {
    if (client_->disposed()) return std::nullopt;
    return client_->stats().rtt;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace qv::v2
