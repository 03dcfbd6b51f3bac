#pragma once
// The server half on a thread of its own with a UDP socket on 127.0.0.1:
// welcomes each introduction with the frame "welcome" (or refuses it with a
// close code) and echoes frames, safety frames and datagrams.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quic_server.h"
#include "test_identity.h"

namespace corvel::testing {

class ThreadedQuicServer final : public quic::QuicServer::Handler {
 public:
  explicit ThreadedQuicServer(std::vector<std::string> alpn = {quic::kAlpn});
  ~ThreadedQuicServer() override;

  uint16_t port() const { return port_; }
  const std::string& pin() const { return identity_.pin; }
  void refuseWith(std::optional<uint16_t> code);

  struct Seen {
    std::vector<quic::Introduction> intros;
    std::vector<std::vector<uint8_t>> frames, safetyFrames, datagrams;
    std::vector<quic::CloseInfo> closes;
  };
  Seen seen();
  // Waits until pred(seen) holds.
  bool waitFor(const std::function<bool(const Seen&)>& pred, int ms = 60000);
  // Runs fn on the server thread with every session.
  void withSessions(std::function<void(quic::QuicServer::Session&)> fn);

 private:
  void onIntroduction(quic::QuicServer::Session& s, const quic::Introduction& intro) override;
  void onFrame(quic::QuicServer::Session& s, bool safety, std::span<const uint8_t> f) override;
  void onDatagram(quic::QuicServer::Session& s, std::span<const uint8_t> d) override;
  void onClosed(quic::QuicServer::Session& s, const quic::CloseInfo& info) override;
  void loop();

  Identity identity_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::unique_ptr<quic::QuicServer> server_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  Seen seen_;
  std::optional<uint16_t> refuse_;
  std::vector<std::function<void(quic::QuicServer::Session&)>> work_;
  std::thread thread_;
};

}  // namespace corvel::testing
