#pragma once
// The QUIC carrier of a server connection over one QUIC client: safety
// frames on the safety stream, every other frame on the main stream, and
// the datagram side for live-room audio. Frames wait in an outbox until the
// welcome has come and the safety stream is open. Main loop only.
#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/broadcast.h"
#include "base/completer.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "lean/quic/quic_client_port.h"
#include "v2_client/v2_socket.h"

namespace qv::v2 {

// What the connection uses of a carrier that also carries datagrams.
class V2DatagramSocket {
 public:
  virtual ~V2DatagramSocket() = default;
  virtual bool datagramsReady() = 0;
  virtual size_t maxDatagramSize() = 0;
  virtual bool sendDatagram(std::span<const uint8_t> bytes) = 0;
  // Each datagram as a view valid during the call; false when the carrier
  // cannot hand out views (then `datagrams` delivers copies).
  virtual bool setDatagramViewSink(std::function<void(std::span<const uint8_t>)> sink) = 0;
  virtual base::Broadcast<std::vector<uint8_t>>& datagrams() = 0;
  virtual std::optional<std::chrono::microseconds> rtt() = 0;
};

class QuicV2Socket final : public V2Socket, public V2DatagramSocket {
 public:
  static constexpr size_t kMaxQueuedSafety = 256;
  static constexpr size_t kMaxQueuedMain = 512;
  static constexpr std::chrono::milliseconds kLinger{300};
  static constexpr base::Millis kCloseWait{2000};
  static constexpr int kSizeReadEvery = 50;

  // scheduler must outlive the carrier.
  QuicV2Socket(std::unique_ptr<lean::QuicClientPort> client, base::Scheduler& scheduler);
  ~QuicV2Socket() override;
  QuicV2Socket(const QuicV2Socket&) = delete;
  QuicV2Socket& operator=(const QuicV2Socket&) = delete;

  // Frame bytes 0..3: family 5, or family 6 with flag bit value 2.
  static bool isSafetyFrame(std::span<const uint8_t> frame) noexcept;

  void listen(V2SocketEvents events) override;
  void send(const QByteArray& frame) override;
  void send(std::span<const uint8_t> frame);
  QCoro::Task<> close(int code = 1000, QString reason = {}) override;
  std::optional<int> closeCode() const override { return closeCode_; }

  bool datagramsReady() override;
  size_t maxDatagramSize() override;
  bool sendDatagram(std::span<const uint8_t> bytes) override;
  bool setDatagramViewSink(std::function<void(std::span<const uint8_t>)> sink) override;
  base::Broadcast<std::vector<uint8_t>>& datagrams() override { return client_->datagrams(); }
  std::optional<std::chrono::microseconds> rtt() override;

  // The failure the client ended with, kept after finishing.
  const std::optional<lean::QuicFailed>& failure() const noexcept { return failure_; }
  bool finished() const noexcept { return finished_; }
  bool welcomed() const noexcept { return welcomed_; }
  bool safetyOpen() const noexcept { return safetyOpen_; }
  size_t queuedSafety() const noexcept { return queuedSafety_; }
  size_t queuedMain() const noexcept { return outbox_.size() - queuedSafety_; }

 private:
  void onEvent(const lean::LeanQuicEvent& event);
  void deliver(const std::vector<uint8_t>& frame);
  void write(bool safety, std::span<const uint8_t> frame);
  void finish();
  bool clientClosed() noexcept;

  std::unique_ptr<lean::QuicClientPort> client_;
  base::Scheduler& scheduler_;
  base::Subscription sub_;
  std::optional<V2SocketEvents> events_;
  std::vector<QByteArray> early_;  // delivered before listen()
  struct Queued {
    bool safety;
    std::vector<uint8_t> frame;
  };
  std::deque<Queued> outbox_;
  size_t queuedSafety_ = 0;
  bool welcomed_ = false;
  bool safetyOpen_ = false;
  bool safetyLost_ = false;
  bool finished_ = false;
  bool closing_ = false;
  std::optional<int> closeCode_;
  std::optional<lean::QuicFailed> failure_;
  std::vector<base::Completer<bool>> doneWaiters_;
  int sizeCalls_ = 0;
  size_t lastMaxDatagram_ = 0;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::v2
