#pragma once
// One QUIC v1 connection over ngtcp2 with TLS 1.3 from GnuTLS, without I/O
// of its own: packets come in through receive(), go out through the send
// function, and the owner runs handleExpiry() at expiry(). Used by the
// client on the library's I/O thread and by the test server on its thread;
// one thread per endpoint.
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <gnutls/gnutls.h>
#include <sys/socket.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvel::quic {

uint64_t nowNs();

struct Address {
  sockaddr_storage storage{};
  socklen_t len = 0;
  const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* sa() { return reinterpret_cast<sockaddr*>(&storage); }
  std::string text() const;
  bool operator<(const Address& o) const;
};

// How a connection ended, as far as the endpoint can tell.
struct CloseInfo {
  enum class By { local, peer, idle, handshakeTimeout, error };
  By by = By::local;
  bool application = false;  // error code is an application code
  uint64_t code = 0;
  std::string reason;
  int libError = 0;      // ngtcp2 error that ended it, if any
  uint8_t tlsAlert = 0;  // TLS alert received or sent, if any
};

class QuicEndpoint {
 public:
  class Handler {
   public:
    virtual ~Handler() = default;
    virtual void onHandshakeDone() {}
    virtual void onStreamData(int64_t /*id*/, std::span<const uint8_t> /*data*/, bool /*fin*/) {}
    // The stream was reset or stopped by the peer, or closed with an error.
    virtual void onStreamClosed(int64_t /*id*/, std::optional<uint64_t> /*appError*/) {}
    virtual void onDatagram(std::span<const uint8_t> /*data*/) {}
    // The connection can take datagrams or stream data again.
    virtual void onWritable() {}
  };
  using SendFn = std::function<void(std::span<const uint8_t> packet)>;

  // session: a GnuTLS session set up by the caller (credentials, ALPN,
  // verification); the endpoint takes ownership.
  static std::unique_ptr<QuicEndpoint> client(gnutls_session_t session, const Address& local,
                                              const Address& remote, Handler& handler, SendFn send);
  // First packet of a client: none when it is no valid Initial.
  static std::unique_ptr<QuicEndpoint> server(gnutls_session_t session, const Address& local,
                                              const Address& remote,
                                              std::span<const uint8_t> firstPacket,
                                              Handler& handler, SendFn send);
  ~QuicEndpoint();
  QuicEndpoint(const QuicEndpoint&) = delete;
  QuicEndpoint& operator=(const QuicEndpoint&) = delete;

  gnutls_session_t tls() const noexcept { return tls_; }
  // What GnuTLS callbacks of this session find through tlsOwner().
  void setTlsOwner(void* owner) noexcept { sref_.owner = owner; }
  static void* tlsOwner(gnutls_session_t session) noexcept;

  // Starts the handshake (client) or answers the first packet (server).
  void start();
  // Reads a packet and writes what it calls for at once.
  void receive(std::span<const uint8_t> packet);
  // Reads a packet without writing: the owner flushes once after the
  // packets it has and their handlers, so that acknowledgements ride with
  // the answers they provoked.
  void read(std::span<const uint8_t> packet);
  // Monotonic nanoseconds of the next timer, or UINT64_MAX.
  uint64_t expiry() const;
  void handleExpiry();
  // Writes whatever can go out now, and handles the timers that are already
  // due (the pacing mark of what was just written) so that none costs its
  // owner a timer turn of its own.
  void flush();

  bool handshakeDone() const noexcept { return handshakeDone_; }
  bool closed() const noexcept { return closed_.has_value(); }
  const std::optional<CloseInfo>& closeInfo() const noexcept { return closed_; }

  // Local bidirectional stream; -1 when the peer allows none yet.
  int64_t openStream();
  // Queues bytes on a stream; false once the stream is shut or the
  // connection is closing.
  bool queueStream(int64_t id, std::vector<uint8_t> bytes);
  size_t streamBacklog(int64_t id) const;
  // Stream bytes or datagrams queued and not yet written.
  bool hasUnsent() const noexcept;
  // Resets the stream in both directions with the application code.
  void resetStream(int64_t id, uint64_t appError);

  // The largest datagram payload that fits a packet now (0: none).
  size_t maxDatagramPayload() const;
  bool queueDatagram(std::span<const uint8_t> bytes);
  // Writes the datagram from the caller's bytes when nothing waits before
  // it, else queues a copy; false when it cannot fit a packet.
  bool sendDatagram(std::span<const uint8_t> bytes);
  size_t datagramBacklog() const noexcept { return datagrams_.size(); }

  // Sends CONNECTION_CLOSE with an application error; the endpoint is
  // closed afterwards.
  void closeWithApplicationError(uint64_t code, std::string_view reason);
  // The same for a transport-level error (e.g. a protocol violation).
  void closeWithTransportError(uint64_t code, std::string_view reason);
  // Marks the connection failed without sending anything more.
  void abandon(CloseInfo info);

  uint64_t srttUs() const;
  uint64_t bytesSent() const noexcept { return bytesSent_; }
  uint64_t bytesReceived() const noexcept { return bytesReceived_; }

 private:
  struct Chunk {
    uint64_t offset;
    std::vector<uint8_t> data;
  };
  struct Stream {
    std::deque<Chunk> chunks;
    uint64_t end = 0;   // offset after the last queued byte
    uint64_t sent = 0;  // offset of the next byte to send
    uint64_t acked = 0;
    bool shut = false;
    bool blocked = false;
  };

  QuicEndpoint(gnutls_session_t session, Handler& handler, SendFn send);
  void writePackets();
  // A stream has bytes that can go now.
  bool streamWaits() const noexcept;
  // Runs ngtcp2's due timers; false once the connection is over.
  bool expire(uint64_t now);
  void fail(int libError);
  void writeClose(const ngtcp2_connection_close_error& ccerr, CloseInfo info);
  void noteStreamAcked(int64_t id, uint64_t offset, uint64_t len);
  size_t streamVecs(Stream& s, ngtcp2_vec* vecs, size_t max);
  static ngtcp2_conn* connOf(ngtcp2_crypto_conn_ref* ref);
  static void fillCallbacks(ngtcp2_callbacks& cb, bool server);

  friend struct EndpointCallbacks;

  // The session's pointer: ngtcp2 reads the first member, our callbacks the
  // second.
  struct SessionRef {
    ngtcp2_crypto_conn_ref ref;
    void* owner;
  };
  SessionRef sref_{};
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t tls_ = nullptr;
  Handler& handler_;
  SendFn send_;
  Address local_, remote_;
  std::map<int64_t, Stream> streams_;
  std::deque<std::vector<uint8_t>> datagrams_;
  std::span<const uint8_t> direct_;  // sendDatagram's bytes while it writes
  bool handshakeDone_ = false;
  bool writing_ = false;
  std::optional<CloseInfo> closed_;
  uint64_t bytesSent_ = 0;
  uint64_t bytesReceived_ = 0;
  std::vector<uint8_t> packet_;
};

}  // namespace corvel::quic
