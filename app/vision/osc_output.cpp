/*
 * Sends ball packets as encoded UDP datagrams and keeps the socket behind them open. send() writes
 * when a socket and target exist; otherwise it drops the packet and may start an open in the
 * background. sendReliably() joins an open already under way through the shared pendingOpen_
 * result, then writes or tries again. open() resolves the host, binds a socket and publishes it
 * with its target, or has failed() set the time before which send() starts no new open. Both
 * coroutines take a lifetime token first and check it after a wait, before touching members again.
 */
#include "vision/osc_output.h"

#include <QHostInfo>
#include <QObject>
#include <QUdpSocket>
#include <algorithm>

#include "base/completer.h"
#include "base/detached_task.h"

namespace qv::tracking {

namespace {

constexpr std::int64_t kFirstBackoffMs = 500;
constexpr std::int64_t kLongestBackoffMs = 10000;

// host is taken by value so that the coroutine frame owns it across the wait. context lives in
// that frame too: if the frame goes first, Qt does not run the callback.
QCoro::Task<QList<QHostAddress>> lookUp(QString host, base::Scheduler* scheduler) {
  base::Completer<QList<QHostAddress>> found(*scheduler);
  QObject context;
  QHostInfo::lookupHost(host, &context, [found](const QHostInfo& info) mutable {
    // A failed lookup becomes an empty list, which open() treats as an unknown host.
    found.complete(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>{});
  });
  co_return co_await found;
}

}  // namespace

HostResolver systemHostResolver(base::Scheduler& scheduler) {
  return [scheduler = &scheduler](QString host) { return lookUp(std::move(host), scheduler); };
}

OscOutput::OscOutput(std::string host, int port, base::Clock& clock, base::Scheduler& scheduler,
                     HostResolver resolver)
    : host_(std::move(host)),
      port_(port),
      clock_(clock),
      scheduler_(scheduler),
      resolver_(resolver ? std::move(resolver) : systemHostResolver(scheduler)) {}

OscOutput::~OscOutput() = default;

void OscOutput::send(const BallPacket& packet) {
  if (closed_) return;
  if (ready()) {
    write(packet);
    return;
  }
  if (pendingOpen_) return;
  // After a first failure at 1000 ms the limit is 1500: a call at 1499 is dropped here, one at
  // 1500 starts a new open.
  if (retryAtMs_ && clock_.monotonicMs() < *retryAtMs_) return;
  retryAtMs_.reset();
  startOpen();
}

QCoro::Task<bool> OscOutput::sendReliably(BallPacket packet) {
  auto alive = guard_.token();
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (closed_) co_return false;
    if (!ready()) {
      retryAtMs_.reset();
      if (!pendingOpen_) startOpen();
      // With a numeric or empty host open() finishes without suspending, so pendingOpen_ can
      // already be empty again here.
      if (pendingOpen_) {
        // The copy keeps the shared result usable after open() has reset pendingOpen_.
        base::SharedResult<> opening = *pendingOpen_;
        co_await opening;
        if (!alive) co_return false;
      }
    }
    if (!closed_ && ready() && write(packet)) co_return true;
    if (attempt < 2) {
      co_await scheduler_.delay(base::Millis(100));
      if (!alive) co_return false;
    }
  }
  co_return false;
}

void OscOutput::close() {
  closed_ = true;
  if (socket_) socket_->close();
  socket_.reset();
  target_.reset();
}

void OscOutput::startOpen() {
  base::SharedResult<> done(scheduler_);
  // Set before open() runs, because open() may clear it before runDetached returns.
  pendingOpen_ = done;
  base::runDetached(open(done), "OSC output open");
}

QCoro::Task<> OscOutput::open(base::SharedResult<> done) {
  auto alive = guard_.token();
  const QString host = QString::fromStdString(host_).trimmed();
  QList<QHostAddress> found;
  if (host.isEmpty()) {
    lastError_ = kOscHostEmpty;
  } else if (QHostAddress literal(host); !literal.isNull()) {
    found.push_back(literal);
  } else {
    try {
      found = co_await resolver_(host);
    } catch (...) {
      found.clear();
    }
    if (!alive) {
      done.complete();
      co_return;
    }
  }
  bool opened = false;
  if (!host.isEmpty() && found.isEmpty()) lastError_ = "cannot resolve the OSC host";
  if (!found.isEmpty()) {
    const QHostAddress target = found.front();
    auto socket = std::make_unique<QUdpSocket>();
    // The local address must be of the target's family; port 0 lets the system choose a free one.
    const QHostAddress any = target.protocol() == QAbstractSocket::IPv6Protocol
                                 ? QHostAddress(QHostAddress::AnyIPv6)
                                 : QHostAddress(QHostAddress::AnyIPv4);
    if (socket->bind(any, 0)) {
      if (closed_) {
        socket->close();
      } else {
        socket_ = std::move(socket);
        target_ = target;
        backoffMs_ = kFirstBackoffMs;
        opened = true;
        lastError_.clear();
      }
    } else {
      lastError_ = "cannot bind the OSC socket";
    }
  }
  if (!opened && !closed_) failed();
  // Cleared before the waiters are completed, so a resumed sendReliably() that still finds no
  // socket can start a fresh open.
  pendingOpen_.reset();
  done.complete();
}

void OscOutput::failed() {
  // The current delay is used before it doubles; 8000 would become 16000 and is capped at 10000.
  retryAtMs_ = clock_.monotonicMs() + backoffMs_;
  backoffMs_ = std::min(backoffMs_ * 2, kLongestBackoffMs);
}

bool OscOutput::write(const BallPacket& packet) {
  try {
    const auto bytes = encodeBallOsc(packet);
    const qint64 n = socket_->writeDatagram(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<qint64>(bytes.size()), *target_,
                                            static_cast<quint16>(port_));
    return n > 0;
  } catch (...) {
    return false;  // the packet is dropped; the socket stays
  }
}

}  // namespace qv::tracking
