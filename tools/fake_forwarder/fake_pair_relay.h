#pragma once
// The pair relay for tests: the transport library's relay wire over UDP on
// 127.0.0.1, on a thread of its own (no Qt), built on the library's server
// half. Allocations are added by the test (as the origin's relay answers
// grant them); faults refuse tokens, ignore binds, stop forwarding, expire
// an allocation or refuse a move.
//
//   FakePairRelay relay;
//   relay.start();
//   relay.addAllocation(7, token0, token1);
//   grant.address = relay.address();
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "relay_server.h"

namespace qv::tools {

class FakePairRelay {
 public:
  using Token = std::array<uint8_t, 16>;
  FakePairRelay();
  ~FakePairRelay();
  FakePairRelay(const FakePairRelay&) = delete;
  FakePairRelay& operator=(const FakePairRelay&) = delete;

  // Port 0: ephemeral.
  bool start(uint16_t port = 0);
  void stop();
  uint16_t port() const noexcept { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  void addAllocation(uint32_t id, const Token& leg0, const Token& leg1);
  void expire(uint32_t id);
  void setFaults(const corvel::relay::ServerFaults& faults);
  int binds() const;
  int forwarded() const;
  bool bound(uint32_t id, uint8_t leg) const;

 private:
  void run();
  mutable std::mutex mutex_;
  std::unique_ptr<corvel::relay::RelayServer> server_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qv::tools
