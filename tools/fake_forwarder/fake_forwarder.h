#pragma once
// The group forwarder for tests: UDP and a TLS stream (the test identity)
// on 127.0.0.1, speaking the group wire. It seats the slots it is given,
// answers binds with a cookie challenge and then an acknowledgement,
// forwards data to the group's other bound slots with the sender's slot
// byte, and records binds and keep-alives. Runs on the thread of the Qt
// event loop.
//
//   FakeForwarder fwd;
//   fwd.start();
//   fwd.addSeat(0x123456, 2, token);
//   fwd.faults().ignoreUdpBinds = true;   // the stream must carry it
//   seat.relayAddr = "127.0.0.1:" + fwd.udpPort(); ...
#include <QByteArray>
#include <QHostAddress>
#include <QSslCertificate>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace qv::tools {

using SeatToken = std::array<uint8_t, 16>;

struct ForwarderFaults {
  bool silent = false;          // answers nothing at all
  bool ignoreUdpBinds = false;  // only the stream gets answers
  int ignoreProbes = 0;         // cookie-less binds of bound slots left unanswered
  bool wrongPreface = false;    // the stream opens with another 5-byte frame
  bool oversizedFrame = false;  // after its preface the stream announces 1,537 bytes
  int tamperData = 0;           // data datagrams left to forward with byte 3 of the payload flipped
  bool duplicateData = false;   // every data datagram is forwarded twice
};

// A data datagram the forwarder took from a bound sender.
struct ForwarderData {
  uint32_t group = 0;
  uint8_t slot = 0;
  QByteArray payload;
};

struct ForwarderKeepAlive {
  uint32_t group = 0;
  uint8_t slot = 0;
  std::optional<uint32_t> pins;
};

class FakeForwarder {
 public:
  FakeForwarder();
  ~FakeForwarder();
  FakeForwarder(const FakeForwarder&) = delete;
  FakeForwarder& operator=(const FakeForwarder&) = delete;

  // Ports 0: ephemeral.
  bool start(quint16 udpPort = 0, quint16 streamPort = 0);
  // The stream's certificate and key (PEM) instead of an identity made at
  // start; before start(). pin() is then empty.
  void setIdentity(QByteArray certPem, QByteArray keyPem);
  quint16 udpPort() const;
  quint16 streamPort() const;
  // The stream's certificate, for the client to trust.
  QSslCertificate certificate() const;
  QString pin() const;

  void addSeat(uint32_t group, uint8_t slot, const SeatToken& token);
  ForwarderFaults& faults() { return faults_; }
  // Ends every stream connection at once.
  void dropStreams();
  // A data datagram to the UDP peer bound to (group, slot), sent from
  // another port than the forwarder's.
  bool sendFromOtherPort(uint32_t group, uint8_t slot, const QByteArray& payload);

  int udpBinds() const { return udpBinds_; }
  int streamBinds() const { return streamBinds_; }
  int forwarded() const { return forwarded_; }
  bool isBound(uint32_t group, uint8_t slot) const;
  bool boundOverStream(uint32_t group, uint8_t slot) const;
  const std::vector<ForwarderKeepAlive>& keepAlives() const { return keepAlives_; }
  const std::vector<ForwarderData>& data() const { return data_; }

  // Runs the event loop until done() holds or the time is up.
  static bool waitUntil(const std::function<bool()>& done, int ms = 5000);

  class Impl;

 private:
  friend class Impl;
  std::unique_ptr<Impl> impl_;
  ForwarderFaults faults_;
  int udpBinds_ = 0;
  int streamBinds_ = 0;
  int forwarded_ = 0;
  std::vector<ForwarderKeepAlive> keepAlives_;
  std::vector<ForwarderData> data_;
};

}  // namespace qv::tools
