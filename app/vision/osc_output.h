#pragma once
// Ball packets as OSC datagrams to one host and port. send() never waits:
// without a ready socket it drops the packet and reopens in the background,
// backing off 500 ms, 1 s, 2 s, ... up to 10 s after failed opens.

#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async_result.h"
#include "base/clock.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "vision/model/ball_packet.h"

class QUdpSocket;

namespace qv::tracking {

// Host name (or numeric address) to addresses; an empty list when unknown.
using HostResolver = std::function<QCoro::Task<QList<QHostAddress>>(QString host)>;

// The system resolver (QHostInfo).
HostResolver systemHostResolver(base::Scheduler& scheduler);

inline constexpr const char* kOscHostEmpty = "OSC host is empty";

class OscOutput {
 public:
  OscOutput(std::string host, int port, base::Clock& clock, base::Scheduler& scheduler,
            HostResolver resolver = {});
  ~OscOutput();
  OscOutput(const OscOutput&) = delete;
  OscOutput& operator=(const OscOutput&) = delete;

  void send(const BallPacket& packet);
  // Up to three tries 100 ms apart, opening at once when needed (ignoring
  // the back-off); true when a datagram went out.
  QCoro::Task<bool> sendReliably(BallPacket packet);
  // For good; an open still under way closes what it binds.
  void close();

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  bool closed() const { return closed_; }
  bool ready() const { return socket_ && target_; }
  std::int64_t backoffMs() const { return backoffMs_; }
  // Why the last open failed (empty after a successful one); never shown.
  const std::string& lastError() const { return lastError_; }

 private:
  void startOpen();
  QCoro::Task<> open(base::SharedResult<> done);
  bool write(const BallPacket& packet);
  void failed();

  std::string host_;
  int port_;
  base::Clock& clock_;
  base::Scheduler& scheduler_;
  HostResolver resolver_;
  std::unique_ptr<QUdpSocket> socket_;
  std::optional<QHostAddress> target_;
  std::optional<base::SharedResult<>> pendingOpen_;
  std::int64_t backoffMs_ = 500;
  std::optional<std::int64_t> retryAtMs_;
  bool closed_ = false;
  std::string lastError_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::tracking
