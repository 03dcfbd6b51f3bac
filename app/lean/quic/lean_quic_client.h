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
#include "lean/quic/quic_client_port.h"

namespace qv::base {
class ThreadSafePoster;
}

namespace qv::lean {

class LeanLibrary;
class LeanQuicConfig;
struct LeanBindings;

class LeanQuicClient final : public QuicClientPort {
 public:
  static constexpr size_t kMaxFrame = 70000;
  static constexpr size_t kMaxDatagram = 1500;
  static constexpr size_t kDatagramsPerDrain = 4096;

  // Raises LeanException "quicNew". poster must outlive the client.
  LeanQuicClient(std::shared_ptr<const LeanLibrary> library, const LeanQuicConfig& config,
                 base::ThreadSafePoster& poster);
  // Without dispose(), the handle guard hands the handle back to the library.
  ~LeanQuicClient() override;
  LeanQuicClient(const LeanQuicClient&) = delete;
  LeanQuicClient& operator=(const LeanQuicClient&) = delete;

  LeanEventStream<LeanQuicEvent>& events() noexcept override { return events_; }
  base::Broadcast<LeanBytes>& datagrams() noexcept override { return datagrams_; }
  // Each datagram as a view of a reused buffer, valid during the call.
  void setOnDatagramView(std::function<void(std::span<const uint8_t>)> view) override;

  void sendMain(std::span<const uint8_t> frame) override;
  void sendSafety(std::span<const uint8_t> frame) override;
  // False when the library did not take it now.
  bool sendDatagram(std::span<const uint8_t> bytes) override;
  std::optional<LeanBytes> pollDatagram();
  size_t pollDatagramInto(const std::function<void(std::span<const uint8_t>)>& sink);
  LeanQuicStats stats() override;
  bool isClosed() override;
  void close(uint32_t code, std::chrono::milliseconds linger, std::string_view reason) override;
  // Once; later calls do nothing.
  void dispose() override;
  bool disposed() const noexcept override { return disposed_; }

 private:
  void scheduleDrain() { drains_.schedule(); }
  void drain();
  void checkLive(const char* operation) const;
  void sendFrame(int32_t (*fn)(uint64_t, const uint8_t*, size_t), std::span<const uint8_t> frame,
                 const char* operation);
  void freeNative() noexcept;

  std::shared_ptr<const LeanLibrary> library_;
  const LeanBindings& b_;
  uint64_t handle_ = 0;
  LeanHandleGuard guard_;
  bool disposed_ = false;
  LeanEventStream<LeanQuicEvent> events_;
  base::Broadcast<LeanBytes> datagrams_;
  // Shared, so that a drain keeps the sink it calls alive while the sink
  // replaces itself.
  std::shared_ptr<const std::function<void(std::span<const uint8_t>)>> onDatagramView_;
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
