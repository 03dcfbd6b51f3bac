// The carriers that a group link drives: datagrams to and from the
// forwarder over UDP, or over a TLS stream that can also end by itself.
#pragma once

#include <QByteArray>
#include <QCoroTask>

#include <cstdint>
#include <span>

#include "base/broadcast.h"

namespace qv::group {

class GroupDatagramSocket {
 public:
  virtual ~GroupDatagramSocket() = default;
  // One event per received datagram; nothing after close().
  virtual base::Broadcast<QByteArray>& incoming() = 0;
  // True when the carrier took the datagram whole.
  virtual bool send(std::span<const uint8_t> datagram) = 0;
  virtual QCoro::Task<> close() = 0;
};

// A carrier that ends by itself: `done` fires once, when it has failed or
// been closed.
class GroupClosableSocket : public GroupDatagramSocket {
 public:
  virtual base::Broadcast<>& done() = 0;
  virtual bool isDone() const = 0;
};

}  // namespace qv::group
