// A signalling transport for tests: records what is sent, fails on request,
// and lets the test push inbound signals and readiness changes.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "feature_api/signaling_transport.h"

namespace qv::feature::testing {

class FakeTransport final : public SignalingTransport {
 public:
  struct Sent {
    Json message;
    bool lossy = false;
    std::optional<std::string> target;
  };

  bool isReady = true;
  std::vector<Sent> sent;
  std::vector<std::string> accepted;
  // Targets whose send throws.
  std::vector<std::string> failFor;

  bool ready() const override { return isReady; }
  base::Broadcast<>& readyChanges() override { return readyChanges_; }
  base::Broadcast<RawSignal>& incoming() override { return incoming_; }
  QCoro::Task<> send(Json message, bool lossy, std::optional<std::string> target) override {
    for (const auto& f : failFor) {
      if (target && *target == f) throw std::runtime_error("send to " + f + " failed");
    }
    sent.push_back({std::move(message), lossy, std::move(target)});
    co_return;
  }
  void setAcceptedKinds(const std::vector<std::string>& kinds) override { accepted = kinds; }

  void receive(const std::string& from, Json payload) {
    incoming_.emit({from, std::move(payload)});
  }
  void announceReady() { readyChanges_.emit(); }

 private:
  base::Broadcast<> readyChanges_;
  base::Broadcast<RawSignal> incoming_;
};

}  // namespace qv::feature::testing
