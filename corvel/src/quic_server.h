#pragma once
// The server half of the QUIC wire, for test peers: accepts clients on one
// UDP socket that the owner runs (packets in through receive(), out through
// the send function, timers through nextExpiry()/handleExpiry()). Handler
// calls come after the endpoint has returned, so handlers may send or close;
// what they send while a packet or a timer is handled goes out in one write
// after the last of them, with the acknowledgement. One thread.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quic_endpoint.h"
#include "quic_tls.h"
#include "quic_wire.h"

namespace corvel::quic {

class QuicServer {
 public:
  // How long acknowledgements owed alone wait for an answer to carry them;
  // well inside the 25 ms the client allows for it.
  static constexpr uint64_t kAckHoldNs = 1'000'000;

  struct Options {
    std::string certPem;
    std::string keyPem;
    std::vector<std::string> alpn{std::string(kAlpn)};
  };

  class Session;
  class Handler {
   public:
    virtual ~Handler() = default;
    virtual void onIntroduction(Session& s, const Introduction& intro) = 0;
    // A first main-stream record that is no introduction: the session is
    // closed with 4400 after this returns.
    virtual void onBadIntroduction(Session&) {}
    virtual void onFrame(Session& s, bool safety, std::span<const uint8_t> frame) = 0;
    virtual void onSafetyOpen(Session&) {}
    virtual void onDatagram(Session&, std::span<const uint8_t>) {}
    virtual void onClosed(Session&, const CloseInfo&) {}
  };

  class Session final : public QuicEndpoint::Handler {
   public:
    uint64_t id() const noexcept { return id_; }
    const Address& peer() const noexcept { return peer_; }
    bool closed() const noexcept { return endpoint_->closed(); }
    bool introduced() const noexcept { return introduced_; }
    bool safetyOpen() const noexcept { return safetyId_ >= 0 && !safetyLost_; }
    // One record on the main or the safety stream.
    bool sendFrame(std::span<const uint8_t> frame);
    bool sendSafety(std::span<const uint8_t> frame);
    // Bytes on the main stream as they are, e.g. half a record.
    bool sendRaw(std::span<const uint8_t> bytes);
    bool sendDatagram(std::span<const uint8_t> bytes);
    size_t maxDatagram() const { return endpoint_->maxDatagramPayload(); }
    void resetSafety(uint64_t appError);
    void close(uint64_t code, std::string_view reason);

   private:
    friend class QuicServer;
    struct Note {
      enum class Kind { intro, badIntro, frame, safetyOpen, datagram } kind;
      bool safety = false;
      std::vector<uint8_t> bytes;
      Introduction intro;
    };
    Session(uint64_t id, const Address& peer) : id_(id), peer_(peer) {}
    void onStreamData(int64_t id, std::span<const uint8_t> data, bool fin) override;
    void onStreamClosed(int64_t id, std::optional<uint64_t> appError) override;
    void onDatagram(std::span<const uint8_t> data) override;
    // Writes at once, unless the server writes after the handlers.
    void write();

    uint64_t id_;
    Address peer_;
    std::unique_ptr<QuicEndpoint> endpoint_;
    int64_t mainId_ = -1, safetyId_ = -1;
    bool safetyLost_ = false;
    bool introduced_ = false;
    RecordReader main_, safety_;
    std::deque<Note> notes_;
    bool batched_ = false;       // handlers run: the server writes after them
    uint64_t ackHoldUntil_ = 0;  // acknowledgements owed alone wait until then
  };

  using SendTo = std::function<void(const Address& to, std::span<const uint8_t> packet)>;

  QuicServer(Options options, Handler& handler, const Address& local, SendTo send);
  ~QuicServer();
  QuicServer(const QuicServer&) = delete;
  QuicServer& operator=(const QuicServer&) = delete;
  bool ok() const noexcept { return creds_ != nullptr; }

  void receive(const Address& from, std::span<const uint8_t> packet);
  uint64_t nextExpiry() const;
  void handleExpiry();
  std::vector<Session*> sessions() const;

 private:
  void deliver(Session& s);
  // Runs the handlers, then writes what they sent, or holds what is owed
  // when that is only acknowledgements.
  void deliverAndWrite(Session& s);
  void reap();

  Options options_;
  Handler& handler_;
  Address local_;
  SendTo send_;
  std::shared_ptr<Credentials> creds_;
  std::map<Address, std::unique_ptr<Session>> sessions_;
  uint64_t nextId_ = 1;
};

}  // namespace corvel::quic
