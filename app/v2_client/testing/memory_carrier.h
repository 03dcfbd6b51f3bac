// An in-memory carrier: what the connection writes is decoded and kept,
// and the test (or a fuzzer) plays the server through its events.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "base/virtual_scheduler.h"
#include "proto_v2/any_message.h"
#include "proto_v2/frame.h"
#include "proto_v2/registry.h"
#include "v2_client/v2_connection.h"
#include "v2_client/v2_socket.h"

namespace qv::v2::testing {

// What both the connection's carrier and the test see of one carrier.
struct CarrierState {
  V2SocketEvents events;
  std::vector<proto::Header> headers;  // of every frame the client sent
  std::vector<proto::AnyMessage> sent;
  std::vector<QByteArray> raw;
  std::optional<int> closeCode;  // what closeCode() reports
  std::optional<int> closedWith;
  QString closedReason;
  bool ended = false;

  template <class T>
  std::vector<T> sentOf() const {
    std::vector<T> out;
    for (const auto& m : sent) {
      if (const T* t = m.as<T>()) out.push_back(*t);
    }
    return out;
  }
  // The last frame's header of a message type.
  template <class T>
  std::vector<proto::Header> headersOf() const {
    std::vector<proto::Header> out;
    for (size_t i = 0; i < sent.size(); ++i) {
      if (sent[i].is<T>()) out.push_back(headers[i]);
    }
    return out;
  }
};

class MemoryCarrier final : public V2Socket {
 public:
  explicit MemoryCarrier(std::shared_ptr<CarrierState> state) : state_(std::move(state)) {}
  void listen(V2SocketEvents events) override { state_->events = std::move(events); }
  void send(const QByteArray& frame) override {
    state_->raw.push_back(frame);
    auto bytes = proto::Bytes::copyOf(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(frame.constData()), static_cast<size_t>(frame.size())));
    for (const proto::Frame& f : proto::frames(bytes)) {
      state_->headers.push_back(f.header);
      state_->sent.push_back(proto::parseFrame(f));
    }
  }
  QCoro::Task<> close(int code, QString reason) override {
    if (!state_->closedWith) {
      state_->closedWith = code;
      state_->closedReason = reason;
    }
    co_return;
  }
  std::optional<int> closeCode() const override { return state_->closeCode; }

 private:
  std::shared_ptr<CarrierState> state_;
};

// A connector's answer: a new in-memory carrier, kept in `carriers`.
inline QCoro::Task<V2OpenedCarrier> openMemoryCarrier(
    std::vector<std::shared_ptr<CarrierState>>* carriers) {
  auto state = std::make_shared<CarrierState>();
  carriers->push_back(state);
  V2OpenedCarrier opened;
  opened.socket = std::make_unique<MemoryCarrier>(state);
  co_return opened;
}

inline QByteArray frameBytes(const std::vector<uint8_t>& v) {
  return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// A connection to ws://127.0.0.1:1 whose carriers are in-memory ones.
inline V2ConnectionConfig memoryConnectionConfig(
    base::VirtualScheduler& scheduler, app::MemberCredentials& credentials,
    std::vector<std::shared_ptr<CarrierState>>& carriers) {
  V2ConnectionConfig config;
  config.credentials = &credentials;
  config.endpoint = [] {
    V2Endpoint e;
    e.url = QUrl("ws://127.0.0.1:1");
    return e;
  };
  config.connector = [&carriers](QUrl, std::optional<std::string>) {
    return openMemoryCarrier(&carriers);
  };
  config.scheduler = &scheduler;
  config.clock = &scheduler.clock();
  config.jitterSeed = 1;
  return config;
}

}  // namespace qv::v2::testing
