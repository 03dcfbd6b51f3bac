/*
 * Runs one QUIC connection, client or server, on ngtcp2 with GnuTLS for the handshake. Received
 * packets go in through read(), which fires the handler's notifications from inside ngtcp2;
 * flush() then turns acknowledgements, queued datagrams and stream bytes into packets for the send
 * function. Queuing a stream's bytes or a datagram sends nothing by itself, so a flush must
 * follow, and the owner also has to call back when expiry() falls due. Once closed_ holds a value
 * the connection is over: reading, writing and queuing stream bytes stop, and the stored value
 * says who ended it and why.
 */
#include "quic_endpoint.h"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace corvel::quic {

// ngtcp2 has no clock of its own, so each timestamp given to it comes from here. The deadline from
// expiry() is on this same steady clock, which changes to the wall clock don't move.
uint64_t nowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// A family other than IPv4 or IPv6 leaves the host empty and the port zero, which gives ":0".
std::string Address::text() const {
  char host[INET6_ADDRSTRLEN] = {};
  uint16_t port = 0;
  if (storage.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
  } else if (storage.ss_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(&storage);
    inet_ntop(AF_INET6, &in->sin6_addr, host, sizeof host);
    port = ntohs(in->sin6_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

// Comparing lengths first means memcmp sees two addresses of equal size. The order is by raw
// bytes, padding included, so it serves as a map key and not as a numeric order of hosts or ports.
bool Address::operator<(const Address& o) const {
  if (len != o.len) return len < o.len;
  return std::memcmp(&storage, &o.storage, len) < 0;
}

namespace {

// Receive credit given to the peer: 1 MiB on each stream and 4 MiB over the whole connection, so
// four streams with full windows use up the connection's share.
constexpr uint64_t kStreamWindow = 1 << 20;
constexpr uint64_t kConnWindow = 4 << 20;
// Sizes packet_ as well as ngtcp2's own limit; the buffer must not become smaller than the limit.
constexpr size_t kMaxUdpPayload = 1452;
// Room a packet must have left to show ngtcp2 had no frame more to put in.
constexpr size_t kRoomLeft = 256;

void randomBytes(uint8_t* out, size_t len) {
  gnutls_rnd(GNUTLS_RND_RANDOM, out, len);
}

// len must stay within NGTCP2_MAX_CIDLEN, the size of the array inside ngtcp2_cid; nothing here
// checks it.
ngtcp2_cid randomCid(size_t len) {
  ngtcp2_cid cid;
  cid.datalen = len;
  randomBytes(cid.data, len);
  return cid;
}

// The path borrows both socket addresses, so they must outlive it. The callers pass the endpoint's
// own members for that reason.
ngtcp2_path pathOf(Address& local, Address& remote) {
  ngtcp2_path p{};
  p.local.addr = local.sa();
  p.local.addrlen = local.len;
  p.remote.addr = remote.sa();
  p.remote.addrlen = remote.len;
  return p;
}

void defaultSettings(ngtcp2_settings& settings) {
  ngtcp2_settings_default(&settings);
  // Must come from the same clock as the later timestamps, since ngtcp2 measures its timeouts from
  // it.
  settings.initial_ts = nowNs();
  settings.max_tx_udp_payload_size = kMaxUdpPayload;
  settings.no_pmtud = 1;
  // Running out of this time shows up in expire() as handshakeTimeout.
  settings.handshake_timeout = 10 * NGTCP2_SECONDS;
}

void defaultParams(ngtcp2_transport_params& params) {
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = kStreamWindow;
  params.initial_max_stream_data_bidi_remote = kStreamWindow;
  params.initial_max_stream_data_uni = kStreamWindow;
  params.initial_max_data = kConnWindow;
  // The peer may start with up to eight bidirectional streams and no unidirectional ones.
  params.initial_max_streams_bidi = 8;
  params.initial_max_streams_uni = 0;
  params.max_idle_timeout = 30 * NGTCP2_SECONDS;
  // A nonzero value is what tells the peer that DATAGRAM frames are accepted here.
  params.max_datagram_frame_size = 65535;
  params.active_connection_id_limit = 4;
}

}  // namespace

// ngtcp2 calls these from within its own read, write and timer calls, with the endpoint as user. A
// handler must therefore not write packets from a notification; it queues, and the flush comes
// after ngtcp2 has returned. The callbacks report success whatever the handler did, so a handler
// ends the connection by closing the endpoint later and not by a return value.
struct EndpointCallbacks {
  static QuicEndpoint& self(void* user) { return *static_cast<QuicEndpoint*>(user); }

  static void rand(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*) { randomBytes(dest, len); }

  static int newConnectionId(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen, void*) {
    cid->datalen = cidlen;
    randomBytes(cid->data, cidlen);
    randomBytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    return 0;
  }

  static int handshakeCompleted(ngtcp2_conn*, void* user) {
    // Set before the handler is told, so that maxDatagramPayload() already gives a real size
    // inside onHandshakeDone().
    self(user).handshakeDone_ = true;
    self(user).handler_.onHandshakeDone();
    return 0;
  }

  static int recvStreamData(ngtcp2_conn* conn, uint32_t flags, int64_t id, uint64_t,
                            const uint8_t* data, size_t len, void* user, void*) {
    // The span points at ngtcp2's data and is good for this call alone; a handler that needs the
    // bytes later copies them. The data may be empty when just the end of the stream arrives.
    self(user).handler_.onStreamData(id, std::span<const uint8_t>(data, len),
                                     (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0);
    // Records are taken out at once, so the window opens again at once.
    ngtcp2_conn_extend_max_stream_offset(conn, id, len);
    // Stream and connection credit are counted apart, so both must be given back. Without this
    // line the peer would stall after 4 MiB in total, even with each stream's own window open.
    ngtcp2_conn_extend_max_offset(conn, len);
    return 0;
  }

  static int ackedStreamData(ngtcp2_conn*, int64_t id, uint64_t offset, uint64_t len, void* user,
                             void*) {
    self(user).noteStreamAcked(id, offset, len);
    return 0;
  }

  static int streamClose(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t appError, void* user,
                         void*) {
    QuicEndpoint& e = self(user);
    auto it = e.streams_.find(id);
    // The entry stays in streams_ and is marked shut, so queueStream() refuses the id instead of
    // starting it afresh at offset 0.
    if (it != e.streams_.end()) it->second.shut = true;
    std::optional<uint64_t> code;
    // Without the flag appError carries no meaning, so the handler gets an empty code, which tells
    // a plain end from an aborted one.
    if (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) code = appError;
    e.handler_.onStreamClosed(id, code);
    return 0;
  }

  // The handler hears of the stream here and may hear again from streamClose once ngtcp2 lets go
  // of it, so onStreamClosed() has to bear repeats for one id.
  static int streamReset(ngtcp2_conn* conn, int64_t id, uint64_t, uint64_t appError, void* user,
                         void*) {
    QuicEndpoint& e = self(user);
    auto it = e.streams_.find(id);
    if (it != e.streams_.end()) it->second.shut = true;
    // Stop our side too, so the stream ends in both directions.
    ngtcp2_conn_shutdown_stream(conn, id, appError);
    e.handler_.onStreamClosed(id, appError);
    return 0;
  }

  static int stopSending(ngtcp2_conn* conn, int64_t id, uint64_t appError, void* user, void*) {
    return streamReset(conn, id, 0, appError, user, nullptr);
  }

  static int recvDatagram(ngtcp2_conn*, uint32_t, const uint8_t* data, size_t len, void* user) {
    self(user).handler_.onDatagram(std::span<const uint8_t>(data, len));
    return 0;
  }

  static int extendMaxStreamData(ngtcp2_conn*, int64_t id, uint64_t, void* user, void*) {
    QuicEndpoint& e = self(user);
    auto it = e.streams_.find(id);
    // The peer granted more credit. This just makes the stream eligible again; its bytes leave
    // with the next writePackets().
    if (it != e.streams_.end()) it->second.blocked = false;
    return 0;
  }
};

// Starts from an empty table, so callbacks not set here stay null. The two roles differ in how the
// Initial keys are set up, and only a client can be sent a Retry.
void QuicEndpoint::fillCallbacks(ngtcp2_callbacks& cb, bool server) {
  cb = ngtcp2_callbacks{};
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = EndpointCallbacks::rand;
  cb.get_new_connection_id = EndpointCallbacks::newConnectionId;
  cb.handshake_completed = EndpointCallbacks::handshakeCompleted;
  cb.recv_stream_data = EndpointCallbacks::recvStreamData;
  cb.acked_stream_data_offset = EndpointCallbacks::ackedStreamData;
  cb.stream_close = EndpointCallbacks::streamClose;
  cb.stream_reset = EndpointCallbacks::streamReset;
  cb.stream_stop_sending = EndpointCallbacks::stopSending;
  cb.recv_datagram = EndpointCallbacks::recvDatagram;
  cb.extend_max_stream_data = EndpointCallbacks::extendMaxStreamData;
}

// Looks conn_ up at the time of the call, which lets the constructor register the reference before
// the connection exists.
ngtcp2_conn* QuicEndpoint::connOf(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<QuicEndpoint*>(ref->user_data)->conn_;
}

// Valid for sessions whose pointer was set by the constructor below, as the cast relies on finding
// a SessionRef there.
void* QuicEndpoint::tlsOwner(gnutls_session_t session) noexcept {
  auto* sref = static_cast<SessionRef*>(gnutls_session_get_ptr(session));
  return sref ? sref->owner : nullptr;
}

// Takes over the session, which the destructor frees. GnuTLS keeps the address of sref_, so the
// endpoint must not move in memory. ngtcp2's GnuTLS helper reads that same pointer as an
// ngtcp2_crypto_conn_ref, so ref has to remain the first member of SessionRef.
QuicEndpoint::QuicEndpoint(gnutls_session_t session, Handler& handler, SendFn send)
    : tls_(session), handler_(handler), send_(std::move(send)), packet_(kMaxUdpPayload) {
  sref_.ref.get_conn = &QuicEndpoint::connOf;
  sref_.ref.user_data = this;
  gnutls_session_set_ptr(tls_, &sref_);
}

QuicEndpoint::~QuicEndpoint() {
  // The connection refers to the session as its TLS handle, so it goes first.
  if (conn_) ngtcp2_conn_del(conn_);
  if (tls_) gnutls_deinit(tls_);
}

// Returns null on failure, and the session is freed then too, because the endpoint already owns
// it; the caller must not free it again. Nothing is sent before start().
std::unique_ptr<QuicEndpoint> QuicEndpoint::client(gnutls_session_t session, const Address& local,
                                                   const Address& remote, Handler& handler,
                                                   SendFn send) {
  std::unique_ptr<QuicEndpoint> e(new QuicEndpoint(session, handler, std::move(send)));
  e->local_ = local;
  e->remote_ = remote;
  if (ngtcp2_crypto_gnutls_configure_client_session(session) != 0) return nullptr;
  ngtcp2_callbacks cb;
  fillCallbacks(cb, false);
  ngtcp2_settings settings;
  defaultSettings(settings);
  ngtcp2_transport_params params;
  defaultParams(params);
  // A placeholder the client makes up for its first packets; the server's own choice of ID
  // replaces it during the handshake.
  const ngtcp2_cid dcid = randomCid(18);
  const ngtcp2_cid scid = randomCid(17);
  const ngtcp2_path path = pathOf(e->local_, e->remote_);
  if (ngtcp2_conn_client_new(&e->conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings,
                             &params, nullptr, e.get()) != 0) {
    e->conn_ = nullptr;
    return nullptr;
  }
  ngtcp2_conn_set_tls_native_handle(e->conn_, session);
  return e;
}

// firstPacket is parsed here for its header alone. The caller still has to pass it to read() or
// receive(), or the handshake never begins. As with client(), failure returns null and frees the
// session.
std::unique_ptr<QuicEndpoint> QuicEndpoint::server(gnutls_session_t session, const Address& local,
                                                   const Address& remote,
                                                   std::span<const uint8_t> firstPacket,
                                                   Handler& handler, SendFn send) {
  std::unique_ptr<QuicEndpoint> e(new QuicEndpoint(session, handler, std::move(send)));
  e->local_ = local;
  e->remote_ = remote;
  ngtcp2_pkt_hd hd;
  if (ngtcp2_accept(&hd, firstPacket.data(), firstPacket.size()) != 0) return nullptr;
  if (ngtcp2_crypto_gnutls_configure_server_session(session) != 0) return nullptr;
  ngtcp2_callbacks cb;
  fillCallbacks(cb, true);
  ngtcp2_settings settings;
  defaultSettings(settings);
  // The server writes after its handlers ran, so an acknowledgement owed
  // at once rides with the answer instead of a packet of its own later.
  settings.ack_thresh = 1;
  ngtcp2_transport_params params;
  defaultParams(params);
  // The client checks that this matches the destination ID it first used and gives up the
  // handshake if it doesn't.
  params.original_dcid = hd.dcid;
  params.stateless_reset_token_present = 1;
  randomBytes(params.stateless_reset_token, sizeof params.stateless_reset_token);
  const ngtcp2_cid scid = randomCid(18);
  const ngtcp2_path path = pathOf(e->local_, e->remote_);
  // The client's source ID becomes the destination ID of what the server sends.
  if (ngtcp2_conn_server_new(&e->conn_, &hd.scid, &scid, &path, hd.version, &cb, &settings, &params,
                             nullptr, e.get()) != 0) {
    e->conn_ = nullptr;
    return nullptr;
  }
  ngtcp2_conn_set_tls_native_handle(e->conn_, session);
  return e;
}

void QuicEndpoint::start() {
  flush();
}

void QuicEndpoint::receive(std::span<const uint8_t> packet) {
  read(packet);
  flush();
}

// Takes in a packet without answering it, so several can be read before one flush() answers them
// together. The byte count includes packets that ngtcp2 then discards.
void QuicEndpoint::read(std::span<const uint8_t> packet) {
  if (closed_) return;
  bytesReceived_ += packet.size();
  const ngtcp2_path path = pathOf(local_, remote_);
  const ngtcp2_pkt_info pi{};
  const int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, packet.data(), packet.size(), nowNs());
  if (rv == 0) return;
  // The peer has closed the connection. QUIC forbids sending anything while draining, so the
  // reason is recorded and no close goes back.
  if (rv == NGTCP2_ERR_DRAINING) {
    CloseInfo info;
    info.by = CloseInfo::By::peer;
    ngtcp2_connection_close_error ccerr;
    ngtcp2_conn_get_connection_close_error(conn_, &ccerr);
    info.application = ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
    info.code = ccerr.error_code;
    if (ccerr.reason && ccerr.reasonlen)
      info.reason.assign(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
    // Transport codes from 0x100 to 0x1ff carry a TLS alert in their low byte: 0x178 gives alert
    // 0x78, which is 120.
    if (!info.application && ccerr.error_code >= NGTCP2_CRYPTO_ERROR &&
        ccerr.error_code < NGTCP2_CRYPTO_ERROR + 0x100)
      info.tlsAlert = static_cast<uint8_t>(ccerr.error_code - NGTCP2_CRYPTO_ERROR);
    closed_ = info;
    return;
  }
  // ngtcp2 asks for the connection to be dropped silently, so this skips fail() and its close
  // packet.
  if (rv == NGTCP2_ERR_DROP_CONN) {
    CloseInfo info;
    info.by = CloseInfo::By::error;
    info.libError = rv;
    closed_ = info;
    return;
  }
  // A packet that can't be used is ignored and the connection lives on.
  if (rv == NGTCP2_ERR_DISCARD_PKT) return;
  fail(rv);
}

void QuicEndpoint::fail(int libError) {
  if (closed_) return;
  ngtcp2_connection_close_error ccerr;
  CloseInfo info;
  info.by = CloseInfo::By::error;
  info.libError = libError;
  // A failed handshake step has its alert sent to the peer, which then learns more than a general
  // crypto error would say.
  if (libError == NGTCP2_ERR_CRYPTO) {
    info.tlsAlert = ngtcp2_conn_get_tls_alert(conn_);
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, info.tlsAlert, nullptr, 0);
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, libError, nullptr, 0);
  }
  writeClose(ccerr, info);
}

// Sends at most one close packet and then ends the connection, even when ngtcp2 produced no
// packet. The first recorded reason stands, since later calls return at the top.
void QuicEndpoint::writeClose(const ngtcp2_connection_close_error& ccerr, CloseInfo info) {
  if (closed_) return;
  if (!ngtcp2_conn_is_in_closing_period(conn_) && !ngtcp2_conn_is_in_draining_period(conn_)) {
    const ngtcp2_path path = pathOf(local_, remote_);
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, packet_.data(),
                                                              packet_.size(), &ccerr, nowNs());
    (void)path;
    if (n > 0) {
      bytesSent_ += static_cast<uint64_t>(n);
      send_(std::span<const uint8_t>(packet_.data(), static_cast<size_t>(n)));
    }
  }
  closed_ = std::move(info);
}

// Bytes still queued are given up, because flush() does nothing once closed_ is set. A caller that
// wants them delivered waits for its backlog to drain first.
void QuicEndpoint::closeWithApplicationError(uint64_t code, std::string_view reason) {
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_set_application_error(
      &ccerr, code, reinterpret_cast<const uint8_t*>(reason.data()), reason.size());
  CloseInfo info;
  info.by = CloseInfo::By::local;
  info.application = true;
  info.code = code;
  info.reason = std::string(reason);
  writeClose(ccerr, std::move(info));
}

void QuicEndpoint::closeWithTransportError(uint64_t code, std::string_view reason) {
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_set_transport_error(
      &ccerr, code, reinterpret_cast<const uint8_t*>(reason.data()), reason.size());
  CloseInfo info;
  info.by = CloseInfo::By::local;
  info.code = code;
  info.reason = std::string(reason);
  writeClose(ccerr, std::move(info));
}

// Ends the connection without telling the peer, and keeps an earlier reason if there is one.
void QuicEndpoint::abandon(CloseInfo info) {
  if (!closed_) closed_ = std::move(info);
}

// UINT64_MAX means no timer is needed.
uint64_t QuicEndpoint::expiry() const {
  if (closed_ || !conn_) return UINT64_MAX;
  return ngtcp2_conn_get_expiry(conn_);
}

void QuicEndpoint::handleExpiry() {
  if (closed_) return;
  if (expire(nowNs())) flush();
}

// True means the connection lives and may now have packets to write, such as a probe or a delayed
// acknowledgement. The two timeouts end it silently; another error goes through fail(), which
// tries to tell the peer.
bool QuicEndpoint::expire(uint64_t now) {
  const int rv = ngtcp2_conn_handle_expiry(conn_, now);
  if (rv == NGTCP2_ERR_IDLE_CLOSE || rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
    CloseInfo info;
    info.by = rv == NGTCP2_ERR_IDLE_CLOSE ? CloseInfo::By::idle : CloseInfo::By::handshakeTimeout;
    info.libError = rv;
    closed_ = info;
    return false;
  }
  if (rv != 0) {
    fail(rv);
    return false;
  }
  return true;
}

// Gives -1 when closed or when the peer's stream limit is reached. The peer learns of the stream
// when its first bytes are written.
int64_t QuicEndpoint::openStream() {
  if (closed_) return -1;
  int64_t id = -1;
  if (ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr) != 0) return -1;
  streams_[id];
  return id;
}

// Chunks keep their offset in the stream: 100 bytes and then 50 make chunks at 0 and 100, with end
// at 150. An id not seen before gets an entry here, which is how streams opened by the peer are
// answered.
bool QuicEndpoint::queueStream(int64_t id, std::vector<uint8_t> bytes) {
  if (closed_) return false;
  Stream& s = streams_[id];
  if (s.shut) return false;
  if (bytes.empty()) return true;
  const uint64_t offset = s.end;
  s.end += bytes.size();
  s.chunks.push_back(Chunk{offset, std::move(bytes)});
  return true;
}

// Counts bytes until they are acknowledged, not just until they are sent: with end at 150 and
// acked at 100 the backlog is 50.
size_t QuicEndpoint::streamBacklog(int64_t id) const {
  auto it = streams_.find(id);
  return it == streams_.end() ? 0 : static_cast<size_t>(it->second.end - it->second.acked);
}

// Leaves out blocked streams, since they can't fill a packet now; hasUnsent() counts them, as
// their bytes are still owed.
bool QuicEndpoint::streamWaits() const noexcept {
  for (const auto& [id, s] : streams_)
    if (!s.shut && !s.blocked && s.sent < s.end) return true;
  return false;
}

bool QuicEndpoint::hasUnsent() const noexcept {
  if (!datagrams_.empty()) return true;
  for (const auto& [id, s] : streams_)
    if (!s.shut && s.sent < s.end) return true;
  return false;
}

void QuicEndpoint::resetStream(int64_t id, uint64_t appError) {
  if (closed_) return;
  auto it = streams_.find(id);
  // Marked before the flush below, so that writePackets() doesn't pick the stream again.
  if (it != streams_.end()) it->second.shut = true;
  ngtcp2_conn_shutdown_stream(conn_, id, appError);
  flush();
}

void QuicEndpoint::noteStreamAcked(int64_t id, uint64_t offset, uint64_t len) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  Stream& s = it->second;
  s.acked = std::max(s.acked, offset + len);
  // ngtcp2 keeps pointers into the chunks for retransmission, so a chunk may be freed only when
  // wholly acknowledged. With chunks 0 to 100 and 100 to 150, acked at 120 frees the first and
  // keeps the second.
  while (!s.chunks.empty() && s.chunks.front().offset + s.chunks.front().data.size() <= s.acked)
    s.chunks.pop_front();
}

// Gathers unsent bytes without copying them. With sent at 120, the chunk ending at 100 is passed
// over and the one from 100 to 150 gives its last 30 bytes.
size_t QuicEndpoint::streamVecs(Stream& s, ngtcp2_vec* vecs, size_t max) {
  size_t n = 0;
  for (Chunk& c : s.chunks) {
    const uint64_t end = c.offset + c.data.size();
    if (end <= s.sent) continue;
    const size_t skip = static_cast<size_t>(s.sent > c.offset ? s.sent - c.offset : 0);
    vecs[n].base = c.data.data() + skip;
    vecs[n].len = c.data.size() - skip;
    if (++n == max) break;
  }
  return n;
}

size_t QuicEndpoint::maxDatagramPayload() const {
  if (closed_ || !handshakeDone_) return 0;
  const ngtcp2_transport_params* remote = ngtcp2_conn_get_remote_transport_params(conn_);
  // A limit of 4 or less leaves no payload, and returning here also keeps the subtraction at the
  // end from wrapping.
  if (!remote || remote->max_datagram_frame_size <= 4) return 0;
  const size_t udp = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_);
  const size_t dcid = ngtcp2_conn_get_dcid(conn_)->datalen;
  // Short header, packet number, AEAD tag, DATAGRAM type and length.
  const size_t overhead = 1 + dcid + 4 + 16 + 1 + 2;
  // With a 1200-byte UDP payload and an 18-byte connection ID the overhead is 42, which leaves
  // 1158.
  const size_t fits = udp > overhead ? udp - overhead : 0;
  return std::min<size_t>(fits, static_cast<size_t>(remote->max_datagram_frame_size) - 4);
}

bool QuicEndpoint::queueDatagram(std::span<const uint8_t> bytes) {
  if (bytes.size() > maxDatagramPayload()) return false;
  datagrams_.emplace_back(bytes.begin(), bytes.end());
  return true;
}

// Tries to write the caller's bytes without copying them. True means taken, either written or
// queued, and not that the peer got them.
bool QuicEndpoint::sendDatagram(std::span<const uint8_t> bytes) {
  if (bytes.size() > maxDatagramPayload()) return false;
  // Earlier datagrams go first, so behind them, or during a write, this one is copied to the back
  // of the queue.
  if (writing_ || !datagrams_.empty()) {
    datagrams_.emplace_back(bytes.begin(), bytes.end());
  } else {
    direct_ = bytes;
  }
  flush();
  // The write ended before reaching this datagram. direct_ borrows the caller's memory, so it must
  // be copied and cleared before returning.
  if (!direct_.empty()) {
    datagrams_.emplace_back(direct_.begin(), direct_.end());
    direct_ = {};
  }
  return true;
}

void QuicEndpoint::flush() {
  if (closed_ || writing_ || !conn_) return;
  writePackets();
  // A few rounds at most: a timer that stays due is left to the owner's.
  for (int round = 0; round < 4 && !closed_; ++round) {
    const uint64_t now = nowNs();
    // Writing can leave a deadline that is already due; handling it here spares the owner a timer
    // wakeup.
    if (ngtcp2_conn_get_expiry(conn_) > now || !expire(now)) break;
    writePackets();
  }
}

// Fills and sends packets until ngtcp2 has nothing more or may not send yet. Datagrams go ahead of
// stream bytes, and a packet left open by a MORE flag is continued by the next call on the same
// buffer. writing_ keeps a flush made from within send_ from entering the loop again.
void QuicEndpoint::writePackets() {
  if (closed_ || writing_ || !conn_) return;
  writing_ = true;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  const uint64_t ts = nowNs();
  // Blocking can also come from the connection's credit, whose growth has no callback here, so
  // each call tries the streams anew.
  for (auto& [id, s] : streams_) s.blocked = false;
  int rv = 0;
  for (;;) {
    ngtcp2_ssize n = 0;
    if ((!direct_.empty() || !datagrams_.empty()) && handshakeDone_) {
      const bool direct = !direct_.empty();
      const std::span<const uint8_t> d =
          direct ? direct_ : std::span<const uint8_t>(datagrams_.front());
      ngtcp2_vec v{const_cast<uint8_t*>(d.data()), d.size()};
      // Counts what could share the packet after this datagram; if there is nothing, ngtcp2 is
      // told to finish the packet at once.
      const bool others = (direct ? !datagrams_.empty() : datagrams_.size() > 1) || streamWaits();
      int accepted = 0;
      n = ngtcp2_conn_writev_datagram(
          conn_, &ps.path, &pi, packet_.data(), packet_.size(), &accepted,
          others ? NGTCP2_WRITE_DATAGRAM_FLAG_MORE : NGTCP2_WRITE_DATAGRAM_FLAG_NONE, 0, &v, 1, ts);
      // Accepted datagrams are done with. The two errors mean this one can't be sent at all, so it
      // is dropped and the loop goes on, without ending the connection over it.
      if (accepted || n == NGTCP2_ERR_INVALID_ARGUMENT || n == NGTCP2_ERR_INVALID_STATE) {
        if (direct) {
          direct_ = {};
        } else {
          datagrams_.pop_front();
        }
        if (!accepted) continue;
      } else if (direct) {
        // Not now (congestion, pacing, its room taken by other frames): a
        // copy waits with the others.
        datagrams_.emplace_back(d.begin(), d.end());
        direct_ = {};
      } else if (n > 0 && d.size() > maxDatagramPayload()) {
        // The path shrank under it: it will never fit, so drop it rather
        // than stall. One that still fits an empty packet only lost its
        // room to other frames and goes in a later packet.
        datagrams_.pop_front();
      }
      if (n == NGTCP2_ERR_WRITE_MORE) continue;
    } else {
      Stream* pick = nullptr;
      int64_t pickId = -1;
      // Asking ngtcp2 for room after the frame costs a call of its own per
      // packet; worth it only when another stream has bytes to fill it.
      bool others = false;
      for (auto& [id, s] : streams_) {
        if (s.shut || s.blocked || s.sent >= s.end) continue;
        if (pick) {
          others = true;
          break;
        }
        pick = &s;
        pickId = id;
      }
      ngtcp2_vec vecs[16];
      // With no stream ready the call is still made, with id -1 and no data, so that ngtcp2 can
      // write acknowledgements, handshake data and retransmissions.
      const size_t nv = pick ? streamVecs(*pick, vecs, 16) : 0;
      ngtcp2_ssize written = -1;
      n = ngtcp2_conn_writev_stream(
          conn_, &ps.path, &pi, packet_.data(), packet_.size(), &written,
          others ? NGTCP2_WRITE_STREAM_FLAG_MORE : NGTCP2_WRITE_STREAM_FLAG_NONE, pickId,
          pick ? vecs : nullptr, nv, ts);
      // Must precede the WRITE_MORE check: the bytes are already in the open packet then, and
      // would be offered twice otherwise.
      if (pick && written > 0) pick->sent += static_cast<uint64_t>(written);
      if (n == NGTCP2_ERR_WRITE_MORE) continue;
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        // Takes the stream out of the running, so the next round tries another stream or control
        // frames and the loop can't spin on this one.
        pick->blocked = true;
        continue;
      }
      if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        pick->shut = true;
        continue;
      }
    }
    if (n < 0) {
      rv = static_cast<int>(n);
      break;
    }
    // Nothing to send, or congestion control or pacing holds it back; what is queued waits for a
    // later flush.
    if (n == 0) break;
    bytesSent_ += static_cast<uint64_t>(n);
    send_(std::span<const uint8_t>(packet_.data(), static_cast<size_t>(n)));
    // The send function may have ended the connection through abandon().
    if (closed_) break;
    // Once connected, a packet with room to spare took all ngtcp2 had to
    // say, and ours is out: the call that would find nothing is skipped.
    // Anything it still keeps goes at the pacing mark this write sets,
    // which the owner's timer or flush() handles.
    if (handshakeDone_ && direct_.empty() && datagrams_.empty() && !streamWaits() &&
        static_cast<size_t>(n) + kRoomLeft <= packet_.size())
      break;
  }
  // Sets the pacing mark for the next burst, once for all packets written above and with their
  // shared timestamp.
  ngtcp2_conn_update_pkt_tx_time(conn_, ts);
  writing_ = false;
  // Left until the loop is over, when packet_ is free to hold the close packet.
  if (rv != 0) fail(rv);
}

uint64_t QuicEndpoint::srttUs() const {
  if (!conn_) return 0;
  ngtcp2_conn_stat st;
  ngtcp2_conn_get_conn_stat(conn_, &st);
  // Before the first sample smoothed_rtt is just ngtcp2's starting guess, so 0 is reported for
  // unknown. After it, 25,000,000 ns gives 25,000.
  if (st.first_rtt_sample_ts == UINT64_MAX || st.first_rtt_sample_ts == 0) return 0;
  return st.smoothed_rtt / 1000;
}

}  // namespace corvel::quic
