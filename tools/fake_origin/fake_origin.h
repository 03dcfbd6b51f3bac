#pragma once
// A server origin for tests: HTTPS with a self-signed certificate made at
// start (and its pin) plus plain HTTP, both on loopback. It answers the
// relay API, "/api/terms" and "/api/reports", and plays scripted replies and faults: any
// status and headers, bodies of a given size produced as the client reads,
// slow-drip bodies, delayed status lines and connections dropped mid-body.
#include <QByteArray>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace qv::tools {

struct FakeHttpRequest {
  QByteArray method;
  QByteArray path;
  QByteArray query;
  std::map<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
  bool tls = false;
  // Body bytes of the reply handed to the socket so far.
  std::int64_t replyBodyBytesSent = 0;

  QByteArray header(const QByteArray& lowerCaseName) const;
};

struct FakeResponse {
  enum class Framing { contentLength, chunked, closeDelimited };

  int status = 200;
  std::vector<std::pair<QByteArray, QByteArray>> headers;
  QByteArray body;
  // When >= 0: a body of that many bytes ('x'), produced as the client
  // reads it rather than held in memory.
  std::int64_t generatedBytes = -1;
  Framing framing = Framing::contentLength;
  // Slow drip: one piece of dripBytes every dripIntervalMs.
  int dripBytes = 0;
  int dripIntervalMs = 0;
  // When >= 0: the connection is closed after that many body bytes.
  std::int64_t dropAfterBytes = -1;
  // Wait before the status line.
  int headerDelayMs = 0;
  // When set, the reply is held: the route is handed a function that sends
  // the real reply later (nothing happens once the client went away).
  std::function<void(std::function<void(FakeResponse)>)> hold;

  static FakeResponse json(int status, QByteArray text);
  static FakeResponse redirect(int status, QByteArray location);
  static FakeResponse tooManyRequests(int retryAfterSeconds);
  static FakeResponse ofSize(std::int64_t bytes, Framing framing = Framing::contentLength);
};

// Hex text of n random bytes, for nonces and tokens the fakes hand out.
QByteArray randomHex(int bytes);

class FakeOrigin {
 public:
  using Handler = std::function<FakeResponse(const FakeHttpRequest&)>;

  FakeOrigin();
  ~FakeOrigin();
  FakeOrigin(const FakeOrigin&) = delete;
  FakeOrigin& operator=(const FakeOrigin&) = delete;

  // Makes the certificate and listens on two free ports of a loopback
  // address (another than 127.0.0.1 gives a test a host of its own).
  bool start(const QString& address = QStringLiteral("127.0.0.1"));
  const QString& address() const { return address_; }

  quint16 httpsPort() const;
  quint16 httpPort() const;
  QUrl httpsUrl(const QString& path = "/") const;
  QUrl httpUrl(const QString& path = "/") const;
  // "sha256:" + unpadded base64url SHA-256 of the certificate's SPKI.
  QString pin() const { return pin_; }
  QSslCertificate certificate() const { return certificate_; }

  // Replies for a path, used once each in order before any other route.
  void script(const QByteArray& path, FakeResponse response);
  // A route of the test's own; replaces a built-in one.
  void setHandler(const QByteArray& path, Handler handler);
  // A route for every path that starts with the prefix (after exact routes;
  // the longest matching prefix wins).
  void setPrefixHandler(const QByteArray& prefix, Handler handler);
  void removeHandler(const QByteArray& path) { handlers_.erase(path); }
  // Off: requests are not kept (a long-running server).
  void setRecording(bool on) { recording_ = on; }
  // Sees every request with the status of its reply (a server's access log).
  void setObserver(std::function<void(const FakeHttpRequest&, int status)> observer) {
    observer_ = std::move(observer);
  }
  void noteReply(const FakeHttpRequest& request, int status) const {
    if (observer_) observer_(request, status);
  }
  bool recording() const { return recording_; }

  // When not empty, the relay API and "/api/terms" answer 401 unless the
  // request carries "authorization: Bearer <one of these>". Otherwise any
  // bearer is accepted and a request without one gets 401.
  void setAcceptedBearers(std::set<QByteArray> tokens) { acceptedBearers_ = std::move(tokens); }
  void setTermsVersion(QByteArray version) { termsVersion_ = std::move(version); }
  // Pair allocations name this relay ("ip:port") instead of the origin's
  // own port, and its stream port as the "stream" member's "endpoint" when
  // given; each new one is told to onAllocate (id, leg tokens as
  // hexadecimal) so that the test's pair relay knows it.
  using AllocationSink = std::function<void(std::int64_t, const std::string&, const std::string&)>;
  void setPairRelay(std::string address, AllocationSink onAllocate, std::string stream = {}) {
    pairRelay_ = std::move(address);
    pairStream_ = std::move(stream);
    onAllocate_ = std::move(onAllocate);
  }
  // Group seats name this forwarder ("ip:port") as their UDP and stream
  // endpoints, and each seat handed out is told to onSeat (group id, slot,
  // token as hexadecimal) so that the test's forwarder seats it.
  using SeatSink = std::function<void(std::int64_t, int, const std::string&)>;
  void setGroupForwarder(std::string udp, std::string stream, SeatSink onSeat) {
    groupUdp_ = std::move(udp);
    groupStream_ = std::move(stream);
    onSeat_ = std::move(onSeat);
  }
  // Seats carry this room profile ("audioClass", "selection") when set.
  void setGroupProfile(std::optional<std::string> audioClass,
                       std::optional<std::string> selection) {
    groupClass_ = std::move(audioClass);
    groupSelection_ = std::move(selection);
  }
  // The bodies "/api/relay/group/leave" was asked with: the group ids.
  const std::vector<std::int64_t>& leaveRequests() const { return leaveRequests_; }
  // Pair allocations carry a "stream" member (the stream carrier) unless
  // turned off here.
  void setAllocationStream(bool advertised) { allocationStream_ = advertised; }
  // The allocation ids "/api/relay/release" was asked for, in order.
  const std::vector<std::int64_t>& releaseRequests() const { return releaseRequests_; }
  // Allocations handed out and not released.
  std::size_t liveAllocations() const { return allocations_.size(); }
  // The bodies of the reports "/api/reports" accepted, in order.
  const std::vector<QByteArray>& reports() const { return reports_; }

  // Every request received so far, in order.
  std::vector<FakeHttpRequest> requests() const;
  int countFor(const QByteArray& path) const;
  void clearRequests() { requests_.clear(); }

  // For the connection objects.
  FakeResponse answer(FakeHttpRequest& request);
  std::shared_ptr<FakeHttpRequest> record(FakeHttpRequest request);

 private:
  class Server;
  FakeResponse relay(const FakeHttpRequest& request);
  FakeResponse report(const FakeHttpRequest& request);
  bool authorized(const FakeHttpRequest& request) const;

  std::unique_ptr<Server> https_;
  std::unique_ptr<Server> http_;
  QString address_ = QStringLiteral("127.0.0.1");
  QSslCertificate certificate_;
  QByteArray keyPem_;
  QString pin_;
  std::map<QByteArray, std::deque<FakeResponse>> scripts_;
  std::map<QByteArray, Handler> handlers_;
  std::map<QByteArray, Handler> prefixHandlers_;
  std::set<QByteArray> acceptedBearers_;
  QByteArray termsVersion_ = "2024-01-01";
  std::deque<std::shared_ptr<FakeHttpRequest>> requests_;
  bool recording_ = true;
  std::function<void(const FakeHttpRequest&, int)> observer_;
  std::vector<QByteArray> reports_;
  std::int64_t nextAllocId_ = 1;
  std::string pairRelay_, pairStream_;
  AllocationSink onAllocate_;
  std::set<std::int64_t> allocations_;
  std::vector<std::int64_t> releaseRequests_;
  bool allocationStream_ = true;
  std::map<std::string, std::int64_t> groups_;
  std::string groupUdp_, groupStream_;
  SeatSink onSeat_;
  std::optional<std::string> groupClass_, groupSelection_;
  std::vector<std::int64_t> leaveRequests_;
  std::int64_t nextGroupId_ = 1;
  int nextSlot_ = 0;
};

}  // namespace qv::tools
