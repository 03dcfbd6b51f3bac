// A QUIC client that the test plays: it records what the carrier sends and
// delivers the events and datagrams the test pushes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "lean/lean_exception.h"
#include "lean/quic/lean_quic_config.h"
#include "lean/quic/quic_client_port.h"
#include "proto_v2/frame.h"

namespace qv::v2::testing {

// Stands in for the QUIC library with two linked halves: the client that the code under test
// drives, and a shared state that the test inspects and pushes through. Sends are copied into the
// state, while pushed events travel through its client pointer into the event stream. The client
// sets that pointer on construction and clears it on destruction, so recorded data remains
// readable afterwards and later pushes are dropped. Once the client is closed or disposed, sends
// throw.
class FakeQuicClient;

// What the test sees of one client; outlives it.
struct FakeQuicState {
  std::optional<lean::LeanQuicConfig> config;
  std::vector<std::vector<uint8_t>> main;
  std::vector<std::vector<uint8_t>> safety;
  std::vector<std::vector<uint8_t>> datagramsSent;
  struct Close {
    uint32_t code;
    std::chrono::milliseconds linger;
    std::string reason;
  };
  std::optional<Close> closedWith;
  bool disposed = false;
  uint32_t maxDatagram = 1200;
  int statsReads = 0;
  std::optional<std::chrono::microseconds> rtt;
  // When false, sendDatagram returns false and records nothing, without throwing.
  bool takeDatagrams = true;
  // Makes all three kinds of send throw as if closed, while isClosed can still be false.
  bool throwOnSend = false;
  FakeQuicClient* client = nullptr;  // while it lives

  void push(lean::LeanQuicEvent event);
  // The server's frames.
  void welcome(const proto::Message& w) { push(lean::QuicWelcome{1, proto::encodeFrame(w, 0)}); }
  void frame(const proto::Message& m, uint32_t seq = 0) {
    push(lean::QuicFrame{proto::encodeFrame(m, seq)});
  }
  void datagram(const std::vector<uint8_t>& bytes);
};

class FakeQuicClient final : public lean::QuicClientPort {
 public:
  // With a scheduler, close() ends with QuicClosed a turn later, as the
  // library does once the close is out.
  FakeQuicClient(std::shared_ptr<FakeQuicState> state, base::Scheduler* scheduler)
      : state_(std::move(state)), scheduler_(scheduler) {
    state_->client = this;
  }
  ~FakeQuicClient() override {
    // A newer client built on the same state has already taken over the pointer, and destroying
    // the older one must not clear it.
    if (state_->client == this) state_->client = nullptr;
  }

  lean::LeanEventStream<lean::LeanQuicEvent>& events() noexcept override { return events_; }
  base::Broadcast<lean::LeanBytes>& datagrams() noexcept override { return datagrams_; }
  void setOnDatagramView(std::function<void(std::span<const uint8_t>)> view) override {
    if (state_->disposed) throw lean::LeanException(lean::LeanStatus::invalidHandle, "view");
    view_ = std::move(view);
  }
  void sendMain(std::span<const uint8_t> frame) override {
    checkSend();
    state_->main.emplace_back(frame.begin(), frame.end());
  }
  void sendSafety(std::span<const uint8_t> frame) override {
    checkSend();
    state_->safety.emplace_back(frame.begin(), frame.end());
  }
  bool sendDatagram(std::span<const uint8_t> bytes) override {
    checkSend();
    if (!state_->takeDatagrams) return false;
    state_->datagramsSent.emplace_back(bytes.begin(), bytes.end());
    return true;
  }
  lean::LeanQuicStats stats() override {
    ++state_->statsReads;
    return lean::LeanQuicStats{closed_ ? 3u : 2u, state_->maxDatagram, state_->rtt};
  }
  bool isClosed() override { return closed_ || state_->disposed; }
  void close(uint32_t code, std::chrono::milliseconds linger, std::string_view reason) override {
    // Only the first close is recorded; a second one throws, as does closing after a pushed
    // QuicClosed or QuicFailed.
    if (closed_) throw lean::LeanException(lean::LeanStatus::closed, "close");
    state_->closedWith = FakeQuicState::Close{code, linger, std::string(reason)};
    closed_ = true;
    if (scheduler_) {
      // The callback keeps the state alive rather than the client, and finds client null if the
      // fake was destroyed in the meantime. Without a scheduler no QuicClosed follows, and the
      // test pushes it itself if needed.
      auto state = state_;
      closing_ = scheduler_->after(base::Millis(0), [state, code] {
        if (state->client) state->client->events_.add(lean::QuicClosed{code});
      });
    }
  }
  void dispose() override {
    if (state_->disposed) return;
    // The flag lives in the shared state, so the test can still see it once the client is gone.
    state_->disposed = true;
    view_ = nullptr;
    events_.close();
  }
  bool disposed() const noexcept override { return state_->disposed; }

  void markClosed() { closed_ = true; }
  void deliver(const std::vector<uint8_t>& bytes) {
    // An installed view takes the datagram instead of the broadcast; listeners of datagrams() then
    // hear nothing.
    if (view_) {
      view_(bytes);
    } else {
      datagrams_.emit(bytes);
    }
  }

 private:
  friend struct FakeQuicState;
  void checkSend() {
    if (state_->disposed || closed_) throw lean::LeanException(lean::LeanStatus::closed, "send");
    if (state_->throwOnSend) throw lean::LeanException(lean::LeanStatus::closed, "send");
  }

  std::shared_ptr<FakeQuicState> state_;
  base::Scheduler* scheduler_;
  lean::LeanEventStream<lean::LeanQuicEvent> events_;
  base::Broadcast<lean::LeanBytes> datagrams_;
  std::function<void(std::span<const uint8_t>)> view_;
  bool closed_ = false;
  base::TimerHandle closing_;
};

inline void FakeQuicState::push(lean::LeanQuicEvent event) {
  if (!client) return;
  if (std::holds_alternative<lean::QuicClosed>(event) ||
      std::holds_alternative<lean::QuicFailed>(event)) {
    // Marked before the event is added, so whoever handles it already finds isClosed true and
    // cannot send.
    client->markClosed();
  }
  client->events_.add(std::move(event));
}

inline void FakeQuicState::datagram(const std::vector<uint8_t>& bytes) {
  if (client) client->deliver(bytes);
}

}  // namespace qv::v2::testing
