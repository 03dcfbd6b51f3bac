#pragma once
// What the server connection's QUIC carrier needs of one QUIC client: the
// library's client (LeanQuicClient) in the product, a scripted one in tests.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "base/broadcast.h"
#include "lean/lean_event_stream.h"

namespace qv::lean {

using LeanBytes = std::vector<uint8_t>;

enum class QuicFailKind { unknown = 0, resolve, handshake, pin, timeout, refused, alpn, config };
QuicFailKind quicFailKindFromCode(uint32_t code) noexcept;

struct QuicConnected {
  bool operator==(const QuicConnected&) const = default;
};
struct QuicWelcome {
  uint32_t value = 0;
  LeanBytes frame;
  bool operator==(const QuicWelcome&) const = default;
};
struct QuicFrame {
  LeanBytes frame;
  bool operator==(const QuicFrame&) const = default;
};
struct QuicSafetyOpen {
  bool operator==(const QuicSafetyOpen&) const = default;
};
struct QuicSafetyLost {
  bool operator==(const QuicSafetyLost&) const = default;
};
struct QuicClosed {
  uint32_t code = 0;
  bool operator==(const QuicClosed&) const = default;
};
struct QuicFailed {
  QuicFailKind kind = QuicFailKind::unknown;
  uint32_t detail = 0;
  bool operator==(const QuicFailed&) const = default;
};
using LeanQuicEvent = std::variant<QuicConnected, QuicWelcome, QuicFrame, QuicSafetyOpen,
                                   QuicSafetyLost, QuicClosed, QuicFailed>;

struct LeanQuicStats {
  uint32_t state = 0;  // 3: closed
  uint32_t maxDatagramSize = 0;
  std::optional<std::chrono::microseconds> rtt;
  uint64_t datagramsReceived = 0;  // taken in by the library so far
};

class QuicClientPort {
 public:
  virtual ~QuicClientPort() = default;

  virtual LeanEventStream<LeanQuicEvent>& events() noexcept = 0;
  virtual base::Broadcast<LeanBytes>& datagrams() noexcept = 0;
  // Each datagram as a view of a reused buffer, valid during the call.
  virtual void setOnDatagramView(std::function<void(std::span<const uint8_t>)> view) = 0;

  // Raise LeanException when the frame cannot be taken.
  virtual void sendMain(std::span<const uint8_t> frame) = 0;
  virtual void sendSafety(std::span<const uint8_t> frame) = 0;
  // False when it cannot be taken now.
  virtual bool sendDatagram(std::span<const uint8_t> bytes) = 0;
  virtual LeanQuicStats stats() = 0;
  virtual bool isClosed() = 0;
  virtual void close(uint32_t code, std::chrono::milliseconds linger, std::string_view reason) = 0;
  // Once; later calls do nothing.
  virtual void dispose() = 0;
  virtual bool disposed() const noexcept = 0;
};

}  // namespace qv::lean
