#pragma once
// One QUIC connection of the transport library for the server connection:
// the library's notifications become drains on the main loop, which turn
// its events into LeanQuicEvent values and its datagrams into deliveries.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "base/broadcast.h"
#include "lean/lean_drain_scheduler.h"
#include "lean/lean_event_stream.h"
#include "lean/lean_handle_guard.h"

namespace qv::base {
class ThreadSafePoster;
}

namespace qv::lean {

class LeanLibrary;
class LeanQuicConfig;
struct LeanBindings;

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
};

class LeanQuicClient {
 public:
  static constexpr size_t kMaxFrame = 70000;
  static constexpr size_t kMaxDatagram = 1500;
  static constexpr size_t kDatagramsPerDrain = 4096;

  // Raises LeanException "quicNew". poster must outlive the client.
  LeanQuicClient(std::shared_ptr<const LeanLibrary> library, const LeanQuicConfig& config,
                 base::ThreadSafePoster& poster);
  // Without dispose(), the handle guard hands the handle back to the library.
  ~LeanQuicClient();
  LeanQuicClient(const LeanQuicClient&) = delete;
  LeanQuicClient& operator=(const LeanQuicClient&) = delete;

  LeanEventStream<LeanQuicEvent>& events() noexcept { return events_; }
  base::Broadcast<LeanBytes>& datagrams() noexcept { return datagrams_; }
  // Each datagram as a view of a reused buffer, valid during the call.
  void setOnDatagramView(std::function<void(std::span<const uint8_t>)> view);

  void sendMain(std::span<const uint8_t> frame);
  void sendSafety(std::span<const uint8_t> frame);
  // False when the library did not take it now.
  bool sendDatagram(std::span<const uint8_t> bytes);
  std::optional<LeanBytes> pollDatagram();
  size_t pollDatagramInto(const std::function<void(std::span<const uint8_t>)>& sink);
  LeanQuicStats stats();
  bool isClosed();
  void close(uint32_t code, std::chrono::milliseconds linger, std::string_view reason);
  // Once; later calls do nothing.
  void dispose();
  bool disposed() const noexcept { return disposed_; }

 private:
  void scheduleDrain() { drains_.schedule(); }
  void drain();
  void checkLive(const char* operation) const;
  void sendFrame(int32_t (*fn)(uint64_t, const uint8_t*, size_t), std::span<const uint8_t> frame,
                 const char* operation);
  void freeNative() noexcept;

  std::shared_ptr<const LeanLibrary> library_;
  const LeanBindings& b_;
  base::ThreadSafePoster& poster_;
  uint64_t handle_ = 0;
  LeanHandleGuard guard_;
  bool disposed_ = false;
  bool drainScheduled_ = false;
  LeanEventStream<LeanQuicEvent> events_;
  base::Broadcast<LeanBytes> datagrams_;
  std::function<void(std::span<const uint8_t>)> onDatagramView_;
  std::span<const uint8_t> dgView_;
  uint8_t* payload_ = nullptr;
  uint8_t* dg_ = nullptr;
  uint32_t* dgLen_ = nullptr;
  uint8_t* event_ = nullptr;
  uint8_t* stats_ = nullptr;
  uint8_t* send_ = nullptr;
  LeanDrainScheduler drains_;
};

}  // namespace qv::lean
