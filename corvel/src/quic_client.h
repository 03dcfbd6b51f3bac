#pragma once
// One QUIC client connection for the server connection. The caller's
// thread queues under a short lock; the library's I/O thread owns the
// socket's reads, the timers and the notifications, and fills the event and
// datagram queues that the caller polls. The endpoint is used under its own
// lock, which the I/O thread holds while it works and a caller's send only
// tries: when it is free, the send writes its packet at once rather than
// wait for the I/O thread to wake. The connection's timer is a timerfd that
// whichever thread holds the endpoint lock sets, so a send that carried
// what a timer waited for moves it without waking the I/O thread.
#include <asio/ip/udp.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvel/corvel_ffi.h"
#include "notifier.h"
#include "quic_endpoint.h"
#include "quic_timer_plan.h"
#include "quic_tls.h"
#include "quic_wire.h"
#include "runtime.h"

namespace corvel::quic {

struct ClientConfig {
  std::string host;
  uint16_t port = 0;
  Introduction intro;
  std::optional<std::string> pin;
};

// Checks a configuration record; CORVEL_OK fills out.
int32_t readClientConfig(const LeanQuicConfigNative* native, ClientConfig& out);
// 1..256 visible ASCII characters.
bool sessionTokenValid(const uint8_t* token, size_t len);

class QuicClient final : public Object,
                         public QuicEndpoint::Handler,
                         public std::enable_shared_from_this<QuicClient> {
 public:
  // Outgoing datagrams waiting for the I/O thread, and received ones kept
  // for polling.
  static constexpr size_t kDatagramBudget = 256;
  static constexpr size_t kReceivedDatagramCap = 16384;
  static constexpr size_t kStreamBacklogCap = 16u << 20;
  // Records up to this size are written on the caller's thread.
  static constexpr size_t kWriteNowBytes = 16384;
  // How long an acknowledgement may wait for something of ours to ride
  // with; well inside the 25 ms the peer allows for it.
  static constexpr uint64_t kAckHoldNs = 1'000'000;

  explicit QuicClient(ClientConfig config);
  ~QuicClient() override;
  void begin();
  void shutdown() noexcept override;

  int32_t setNotify(lean_notify_fn fn, void* user);
  int32_t pollEvent(LeanQuicEventNative* event, uint8_t* payload, size_t capacity);
  int32_t pollDatagram(uint8_t* buffer, size_t capacity, uint32_t* outLen);
  int32_t sendMain(const uint8_t* bytes, size_t len);
  int32_t sendSafety(const uint8_t* bytes, size_t len);
  int32_t sendDatagram(const uint8_t* bytes, size_t len);
  int32_t close(uint32_t code, std::string reason, uint32_t lingerMs);
  int32_t stats(LeanQuicStatsNative* out);
  int32_t setSessionToken(const uint8_t* token, size_t len);

  // QuicEndpoint::Handler, on the I/O thread.
  void onHandshakeDone() override;
  void onStreamData(int64_t id, std::span<const uint8_t> data, bool fin) override;
  void onStreamClosed(int64_t id, std::optional<uint64_t> appError) override;
  void onDatagram(std::span<const uint8_t> data) override;

 private:
  struct Event {
    uint32_t kind = 0;
    uint32_t code = 0;
    uint32_t value = 0;
    std::vector<uint8_t> payload;
  };
  enum class Stage { connecting, handshakeDone, welcomed, closed };
  struct Outbox {
    std::vector<std::vector<uint8_t>> main, safety, datagrams;
  };

  // Runs work on the I/O thread under the endpoint lock, then tells the
  // caller what it announced.
  template <class F>
  void onIo(F&& work);
  template <class F>
  void postToIo(F work);
  // Caller's thread: writes what is queued when the endpoint is free, else
  // hands it to the I/O thread.
  void writeOrPost();
  // Under the endpoint lock; false when the I/O thread must do it.
  bool writeNow();
  bool writeDatagramNow(std::span<const uint8_t> bytes);
  bool canWriteNow() const;
  void afterWriteNow();
  void queueOutbox(Outbox& out);

  // I/O thread.
  void start();
  void afterHandshake();
  void openSafety();
  void onResolved(const asio::ip::udp::endpoint& remote);
  void readLoop();
  void onReceived(const asio::error_code& ec, size_t n);
  // A refusal while connecting ends the connection (true).
  bool refusedBy(const asio::error_code& ec);
  void armTimer();
  void waitTimer();
  void onTimer();
  // Sets the timerfd to a monotonic deadline in ns (UINT64_MAX: none).
  void setTimer(uint64_t at);
  // Caller's thread, after its write: the deadline the endpoint has now.
  void retime();
  // After any work on the I/O thread: runs what the endpoint deferred,
  // publishes the state, tells the caller and re-arms the timer.
  void afterIo();
  void settle();
  void takeOutbox();
  void finishClose();
  void failWith(uint32_t kind, uint32_t detail, const std::string& message);
  void endFromEndpoint();
  void stopIo();
  void push(Event e);
  void publish();

  ClientConfig config_;
  Notifier notifier_;

  // Shared with the caller's thread.
  std::mutex mutex_;
  std::deque<Event> events_;
  std::deque<std::vector<uint8_t>> received_;
  std::vector<std::vector<uint8_t>> mainOut_, safetyOut_, datagramsOut_;
  size_t mainQueued_ = 0;
  bool outboxPosted_ = false;
  std::optional<std::pair<uint32_t, std::string>> closeRequest_;
  uint32_t lingerMs_ = 0;
  bool sendsClosed_ = false;  // close requested or connection over
  bool safetyOpen_ = false;
  bool safetyLost_ = false;
  bool introSent_ = false;
  uint32_t state_ = CORVEL_QUIC_STATE_CONNECTING;
  uint32_t maxDatagram_ = 0;
  size_t datagramsInFlight_ = 0;
  uint64_t srttUs_ = 0, bytesSent_ = 0, bytesReceived_ = 0, datagramsSent_ = 0,
           datagramsReceived_ = 0, datagramsDropped_ = 0, framesSent_ = 0, framesReceived_ = 0;

  // Under io_: the I/O thread, or a caller's send that took it.
  std::mutex io_;
  bool announce_ = false;  // the caller is told once io_ is let go
  TimerPlan timerPlan_;
  Stage stage_ = Stage::connecting;
  bool stopped_ = false;
  Credentials creds_;
  PeerCheck check_;
  std::unique_ptr<asio::ip::udp::socket> socket_;
  std::unique_ptr<asio::ip::udp::resolver> resolver_;
  std::unique_ptr<asio::posix::stream_descriptor> timer_;  // a timerfd
  std::unique_ptr<asio::steady_timer> linger_;
  std::unique_ptr<QuicEndpoint> endpoint_;
  std::vector<uint8_t> rx_;
  int64_t mainId_ = -1, safetyId_ = -1;
  RecordReader mainReader_, safetyReader_;
  bool welcomeSeen_ = false;
  bool safetyPending_ = false;
  std::vector<std::function<void()>> deferred_;  // run after the endpoint returns
  bool closing_ = false;
  bool unflushed_ = false;     // packets read, their answers not yet written
  uint64_t ackHoldUntil_ = 0;  // no timer before this while answers wait
};

}  // namespace corvel::quic
