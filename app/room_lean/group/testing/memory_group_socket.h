#pragma once
// In-memory group carriers for tests on virtual time: every socket an
// opener makes joins a hub, which records what the link sent (with the
// virtual time) and lets the test play the forwarder.
#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "room_lean/group/lean_group_link.h"

namespace qv::group::testing {

struct SentDatagram {
  int socket = 0;  // 1, 2, ... in order of opening
  bool stream = false;
  int64_t atMs = 0;
  std::vector<uint8_t> bytes;
};

class MemoryGroupHub;

class MemoryGroupSocket final : public GroupClosableSocket {
 public:
  MemoryGroupSocket(MemoryGroupHub& hub, int id, bool stream)
      : hub_(hub), id_(id), stream_(stream) {}
  ~MemoryGroupSocket() override;
  base::Broadcast<QByteArray>& incoming() override { return incoming_; }
  bool send(std::span<const uint8_t> datagram) override;
  QCoro::Task<> close() override {
    end();
    co_return;
  }
  base::Broadcast<>& done() override { return done_; }
  bool isDone() const override { return ended_; }

  // The forwarder's side.
  void deliver(std::span<const uint8_t> datagram) {
    if (!ended_) {
      incoming_.emit(QByteArray(reinterpret_cast<const char*>(datagram.data()),
                                static_cast<qsizetype>(datagram.size())));
    }
  }
  void end() {
    if (ended_) return;
    ended_ = true;
    if (stream_) done_.emit();
  }
  int id() const noexcept { return id_; }
  bool stream() const noexcept { return stream_; }

 private:
  MemoryGroupHub& hub_;
  int id_;
  bool stream_;
  bool ended_ = false;
  base::Broadcast<QByteArray> incoming_;
  base::Broadcast<> done_;
};

class MemoryGroupHub {
 public:
  explicit MemoryGroupHub(const base::Clock& clock) : clock_(clock) {}

  // The link's openers; failing ones throw as a real opener would.
  LeanGroupLink::Options options(std::function<std::set<std::string>()> addresses = {}) {
    LeanGroupLink::Options o;
    o.openUdp = [this](std::string, uint16_t) { return openSocket(false); };
    o.openStream = [this](std::string, uint16_t) { return openSocket(true); };
    o.addresses = addresses ? std::move(addresses) : std::function<std::set<std::string>()>([] {
      return std::set<std::string>{"10.0.0.2"};
    });
    return o;
  }
  // Answers every datagram the link sends, as the forwarder would.
  std::function<void(MemoryGroupSocket&, const std::vector<uint8_t>&)> onSend;
  bool failUdpOpen = false;
  bool failStreamOpen = false;

  std::vector<SentDatagram> sent;
  std::vector<MemoryGroupSocket*> open;  // sockets not yet destroyed
  int opened = 0;

  MemoryGroupSocket* latest() const { return open.empty() ? nullptr : open.back(); }

 private:
  friend class MemoryGroupSocket;
  QCoro::Task<std::unique_ptr<GroupDatagramSocket>> openSocket(bool stream) {
    if (stream ? failStreamOpen : failUdpOpen) throw std::runtime_error("cannot open");
    auto s = std::make_unique<MemoryGroupSocket>(*this, ++opened, stream);
    open.push_back(s.get());
    co_return s;
  }
  const base::Clock& clock_;
};

inline MemoryGroupSocket::~MemoryGroupSocket() {
  std::erase(hub_.open, this);
}

inline bool MemoryGroupSocket::send(std::span<const uint8_t> datagram) {
  if (ended_) return false;
  hub_.sent.push_back(
      {id_, stream_, hub_.clock_.monotonicMs(), {datagram.begin(), datagram.end()}});
  if (hub_.onSend) hub_.onSend(*this, hub_.sent.back().bytes);
  return true;
}

}  // namespace qv::group::testing
