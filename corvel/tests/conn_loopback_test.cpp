// Two peer connections of the library in one process over loopback UDP,
// through the C interface, with the test impairment.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "corvel/corvel_ffi.h"
#include "fake_forwarder/fake_pair_relay.h"
#include "patience.h"
#include "stun.h"
#include "test_device_key.h"
#include "test_identity.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// One end of a call, with everything the library has reported about it so far. The library is
// polled, not listened to: nothing reaches the vectors until a test calls drain, which must also
// happen during the handshake.
struct Conn {
  Conn(uint32_t role, uint64_t kill, uint64_t deny, const uint8_t* psk,
       std::vector<std::string> stun = {}) {
    LeanSessionConfigNative s{};
    s.size = sizeof s;
    s.role = role;
    // Both ends get the same session id; what differs between them is the role, the device key
    // and, in some tests, the secret or the guards.
    std::memset(s.session_id, 3, 16);
    std::memcpy(s.psk, psk, 32);
    std::memcpy(s.device_key, pub, 32);
    static const char* const protocols[] = {"lean1"};
    s.protocols = protocols;
    s.protocol_count = 1;
    s.kill_switch = kill;
    s.deny_list = deny;
    static const char* const local[] = {"127.0.0.1"};
    LeanConnConfigNative c{};
    c.size = sizeof c;
    c.session = &s;
    c.local_addresses = local;
    c.local_address_count = 1;
    std::vector<const char*> servers;
    // Only pointers are stored here. They stay valid through lean_conn_new because the strings
    // belong to the stun parameter, which lives until the constructor returns.
    for (const auto& s : stun) servers.push_back(s.c_str());
    c.stun_servers = servers.data();
    c.stun_server_count = servers.size();
    // The result is kept rather than asserted, so a test can expect a refusal. The destructor then
    // leaves the handle alone.
    status = lean_conn_new(&c, &handle);
    if (status == CORVEL_OK)
      lean_conn_set_notify(
          handle, [](void* u) { ++*static_cast<std::atomic<int>*>(u); }, &notified);
  }
  ~Conn() {
    if (status == CORVEL_OK) {
      // The callback holds a pointer to notified, which dies with this object, so it is detached
      // before the connection is destroyed.
      lean_conn_set_notify(handle, nullptr, nullptr);
      lean_conn_destroy(handle);
    }
  }
  // Asks twice: the 16-byte buffer is normally too small, the call then reports the needed size in
  // len, and the second call fills a buffer of that size.
  std::string signal() {
    std::vector<uint8_t> buf(16);
    size_t len = 0;
    if (lean_conn_local_signal(handle, buf.data(), buf.size(), &len) == CORVEL_BUFFER_TOO_SMALL) {
      buf.resize(len);
      EXPECT_EQ(lean_conn_local_signal(handle, buf.data(), buf.size(), &len), CORVEL_OK);
    }
    return std::string(buf.begin(), buf.begin() + len);
  }
  // Empties both of the library's queues without blocking, events first and then media. It also
  // answers signature requests, so a connection that nobody drains cannot finish its handshake.
  void drain() {
    // One buffer serves all events, so only the first payload_len bytes belong to the current one;
    // the rest may be left over from an earlier event.
    Bytes payload(70000);
    for (;;) {
      LeanEventNative e{};
      e.size = sizeof e;
      if (lean_conn_poll_event(handle, &e, payload.data(), payload.size()) != CORVEL_OK) break;
      // The library asks the application to sign with the device key, which never goes into the
      // configuration; only its public half does.
      if (e.kind == 19) {
        const Bytes sig = key.sign(std::span<const uint8_t>(payload.data(), e.payload_len));
        lean_conn_provide_signature(handle, sig.data(), 64);
      }
      // Event 1 means established and carries the key the peer has proved. Tests compare it with
      // the other end's pub.
      if (e.kind == 1) std::memcpy(peer, e.key, 32);
      if (e.kind == 2) failure = e.number;
      if (e.kind == 3) closeCode = e.number;
      if (e.kind == 5) messages.emplace_back(payload.begin(), payload.begin() + e.payload_len);
      // Each new signal replaces the one before, so lastSignal is the latest and not a history.
      if (e.kind == 39) lastSignal.assign(payload.begin(), payload.begin() + e.payload_len);
      kinds.push_back(e.kind);
      events.push_back(e);
    }
    uint8_t media[1500];
    // For audio only the number of frames and their sequence numbers are kept, enough to check
    // loss, order and duplicates. Tactile messages are stored whole.
    for (;;) {
      LeanIncomingNative in{};
      in.size = sizeof in;
      if (lean_conn_poll_incoming(handle, &in, media, sizeof media) != CORVEL_OK) break;
      if (in.kind == 1) {
        ++audio;
        audioTicks.push_back(in.seq);
      }
      if (in.kind == 2) tactile.push_back(in);
    }
  }
  // True once the event has been seen at any time, since kinds is never cleared. To wait for a
  // second occurrence, use count.
  bool has(uint32_t kind) const {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  }
  size_t count(uint32_t kind) const { return std::count(kinds.begin(), kinds.end(), kind); }
  // Flag 1 cuts the direct path between the two ends. The stream test passes 3, which cuts UDP to
  // the relay as well. The other impairments stay at zero.
  void blockDirect(uint8_t flags = 1) {
    const LeanImpairNative impair{0, 0, 0, flags, 0, 0};
    lean_conn_set_impair(handle, reinterpret_cast<const uint8_t*>(&impair));
  }
  // tokens points at 32 bytes, leg 0's token followed by leg 1's, and both ends are handed the
  // same block.
  int32_t grant(const std::string& relay, uint32_t allocation, const uint8_t* tokens) {
    return lean_conn_set_relay_grant(
        handle, nullptr, reinterpret_cast<const uint8_t*>(relay.c_str()), allocation, tokens);
  }
  bool relayed() {
    LeanConnStatsNative s{};
    s.size = sizeof s;
    lean_conn_get_stats(handle, &s);
    return s.flags & 1;
  }

  corvel::testing::TestDeviceKey key;
  // Points into key, so it must stay declared after it: members are initialised in declaration
  // order, and the constructor body reads pub.
  const uint8_t* pub = key.pub;
  uint8_t peer[32] = {};
  uint64_t handle = 0;
  int32_t status = 0;
  // Atomic because the library may call back on another thread while the test reads the count.
  std::atomic<int> notified{0};
  std::vector<uint32_t> kinds;
  std::vector<LeanEventNative> events;
  std::vector<LeanIncomingNative> tactile;
  std::string lastSignal;
  std::vector<std::string> messages;
  uint32_t failure = 0;
  // Starts at 99 so that a close with code 0 can be told from no close at all.
  uint32_t closeCode = 99;
  int audio = 0;
  std::vector<int64_t> audioTicks;
};

// Reads both signals before handing either over, so each end gets what the other had gathered
// before it knew its peer. Results are ignored here; a refused signal shows up later as a wait
// that times out.
void exchangeSignals(Conn& a, Conn& b) {
  const std::string sa = a.signal(), sb = b.signal();
  lean_conn_remote_signal(a.handle, reinterpret_cast<const uint8_t*>(sb.data()), sb.size());
  lean_conn_remote_signal(b.handle, reinterpret_cast<const uint8_t*>(sa.data()), sa.size());
}

// Drains both ends on each round, which keeps a handshake moving while the test waits. A test with
// a single connection passes it twice. The predicate is tried once more after the deadline, for
// conditions that change without a drain, such as a relay's counters.
template <class Pred>
bool waitFor(Conn& a, Conn& b, Pred done,
             std::chrono::milliseconds limit = corvel::testing::kPatience) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    a.drain();
    b.drain();
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

// Declare this before the connections that use it: their constructors need both handles.
struct Guards {
  Guards() {
    lean_kill_switch_new(&kill);
    lean_deny_list_new(&deny);
  }
  uint64_t kill = 0, deny = 0;
};

// The remaining 30 bytes are zero. What matters is that both ends share it; the mismatch test
// gives one end a different array.
const uint8_t kPsk[32] = {4, 2};

TEST(PeerConnection, EstablishesOverLoopbackAndCarriesMessagesAndAudio) {
  Guards g;
  Conn a(0, g.kill, g.deny, kPsk), b(1, g.kill, g.deny, kPsk);
  ASSERT_EQ(a.status, CORVEL_OK);
  ASSERT_EQ(b.status, CORVEL_OK);
  const std::string sa = a.signal(), sb = b.signal();
  EXPECT_NE(sa.find("\"candidates\""), std::string::npos);
  ASSERT_EQ(
      lean_conn_remote_signal(a.handle, reinterpret_cast<const uint8_t*>(sb.data()), sb.size()),
      CORVEL_OK);
  ASSERT_EQ(
      lean_conn_remote_signal(b.handle, reinterpret_cast<const uint8_t*>(sa.data()), sa.size()),
      CORVEL_OK);
  // Event 1 at both ends comes first, because messages and audio need an established session.
  ASSERT_TRUE(waitFor(a, b, [&] { return a.has(1) && b.has(1); }));
  EXPECT_EQ(std::memcmp(a.peer, b.pub, 32), 0);
  EXPECT_EQ(std::memcmp(b.peer, a.pub, 32), 0);
  EXPECT_GT(a.notified.load(), 0);

  // 20 % loss with reordering and duplicates: every message once, in order.
  const LeanImpairNative impair{20, 5, 20, 0, 2, 3};
  // Set only now, so that the handshake itself runs without loss and the test measures reliable
  // delivery alone.
  lean_conn_set_impair(a.handle, reinterpret_cast<const uint8_t*>(&impair));
  lean_conn_set_impair(b.handle, reinterpret_cast<const uint8_t*>(&impair));
  for (int i = 0; i < 100; ++i) {
    const std::string m = "m" + std::to_string(i);
    ASSERT_EQ(
        lean_conn_send_control_json(a.handle, reinterpret_cast<const uint8_t*>(m.data()), m.size()),
        CORVEL_OK);
  }
  // What is streamed after the assertion, the statistics lambda included, runs only when the wait
  // fails.
  ASSERT_TRUE(waitFor(
      a, b, [&] { return b.messages.size() >= 100; }, corvel::testing::kPatience))
      << b.messages.size() << " closed a=" << a.has(3) << "/" << a.closeCode << " " <<
      [&] {
        LeanConnStatsNative sa{}, sb{};
        sa.size = sb.size = sizeof sa;
        lean_conn_get_stats(a.handle, &sa);
        lean_conn_get_stats(b.handle, &sb);
        return "a: sent " + std::to_string(sa.datagrams_sent) + " recv " +
               std::to_string(sa.datagrams_received) + " retx " +
               std::to_string(sa.retransmissions) + " replay " + std::to_string(sa.counters[0]) +
               " auth " + std::to_string(sa.counters[1]) + "; b: sent " +
               std::to_string(sb.datagrams_sent) + " recv " +
               std::to_string(sb.datagrams_received) + " replay " + std::to_string(sb.counters[0]) +
               " auth " + std::to_string(sb.counters[1]);
      }()
      << " b=" << b.has(3);
  // The wait ends at 100 or more, so this exact count catches a duplicate that came in with the
  // last drain.
  ASSERT_EQ(b.messages.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(b.messages[i], "m" + std::to_string(i));
  LeanImpairStatsNative st{};
  st.size = sizeof st;
  lean_conn_impair_stats(a.handle, reinterpret_cast<uint64_t*>(&st));
  // Shows that the impairment really dropped datagrams; without it the ordering check could pass
  // on a perfect link.
  EXPECT_GT(st.dropped, 0u);

  // 50 frames a second both ways for one second, without impairment.
  lean_conn_set_impair(a.handle, nullptr);
  lean_conn_set_impair(b.handle, nullptr);
  const uint8_t frame[60] = {1};
  // 50 ticks at 20 ms make the second. Audio is lossy, so the exact 50 expected below depends on
  // the impairment being off at both ends.
  for (uint64_t tick = 0; tick < 50; ++tick) {
    size_t out = 0;
    ASSERT_EQ(lean_conn_send_audio(a.handle, tick, 0, nullptr, 0, frame, sizeof frame, &out),
              CORVEL_OK);
    ASSERT_EQ(lean_conn_send_audio(b.handle, tick, 2, nullptr, 0, frame, sizeof frame, &out),
              CORVEL_OK);
    std::this_thread::sleep_for(20ms);
    a.drain();
    b.drain();
  }
  ASSERT_TRUE(waitFor(a, b, [&] { return a.audio == 50 && b.audio == 50; }));

  LeanInfoNative info{};
  info.size = sizeof info;
  ASSERT_EQ(lean_conn_info(a.handle, &info), CORVEL_OK);
  EXPECT_EQ(std::memcmp(info.peer_key, b.pub, 32), 0);
  ASSERT_EQ(lean_conn_block(b.handle), CORVEL_OK);
  // A block looks different from the two sides: the blocking end gets event 4, the other end an
  // ordinary close, event 3. After that the blocking end can no longer send.
  ASSERT_TRUE(waitFor(a, b, [&] { return b.has(4) && a.has(3); }));
  uint8_t sent = 9;
  EXPECT_EQ(lean_conn_send_lossy_json(b.handle, frame, 1, &sent), CORVEL_CLOSED);
}

TEST(PeerConnection, APskMismatchFailsTheHandshake) {
  Guards g;
  const uint8_t other[32] = {9};
  Conn a(0, g.kill, g.deny, kPsk), b(1, g.kill, g.deny, other);
  const std::string sa = a.signal(), sb = b.signal();
  lean_conn_remote_signal(a.handle, reinterpret_cast<const uint8_t*>(sb.data()), sb.size());
  lean_conn_remote_signal(b.handle, reinterpret_cast<const uint8_t*>(sa.data()), sa.size());
  // The wait is on b, the responder, which reports the failure; a is only required never to become
  // established.
  ASSERT_TRUE(waitFor(a, b, [&] { return b.failure != 0; }));
  EXPECT_EQ(b.failure, 1u);  // noise
  EXPECT_FALSE(a.has(1));
  // A lone brace is cut-off JSON. It is refused as a wire error in the call itself, not through an
  // event.
  EXPECT_EQ(lean_conn_remote_signal(a.handle, reinterpret_cast<const uint8_t*>("{"), 1),
            CORVEL_WIRE);
}

// A STUN server on loopback that answers binding requests with a fixed
// mapped address (what a NAT in front of the client would show), or not
// at all.
class FakeStunServer {
 public:
  // The port is left at 0, so the system picks a free one, and getsockname reads it back. Tests
  // can then run side by side without clashing.
  FakeStunServer(bool answer, const char* mappedIp, uint16_t mappedPort) : answer_(answer) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    mapped_.ss_family = AF_INET;
    auto* m = reinterpret_cast<sockaddr_in*>(&mapped_);
    ::inet_pton(AF_INET, mappedIp, &m->sin_addr);
    m->sin_port = htons(mappedPort);
    // Started last: run reads the socket, the mapped address and the answer flag without a lock,
    // so they must be final by now.
    thread_ = std::thread([this] { run(); });
  }
  // The order matters: the thread has to be gone before its socket is closed. The join takes about
  // 20 ms at most, the poll timeout in run.
  ~FakeStunServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }

 private:
  void run() {
    uint8_t buf[1500];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      // A failed receive gives n = -1, which becomes an empty span; parse refuses anything under
      // 20 bytes, so it is skipped like any stray datagram.
      const auto m = corvel::stun::parse(std::span<const uint8_t>(buf, n > 0 ? size_t(n) : 0));
      if (!m || m->type != corvel::stun::kBindingRequest) continue;
      // Counted before the silent case leaves, so a test can see how often the client retried.
      ++requests_;
      if (!answer_) continue;
      corvel::stun::Message reply;
      reply.type = corvel::stun::kBindingSuccess;
      // The client recognises the answer by the transaction id, so it is copied from the request.
      reply.transaction = m->transaction;
      reply.add(corvel::stun::kXorMappedAddress, corvel::stun::xorAddress(mapped_, m->transaction));
      // An empty key leaves MESSAGE-INTEGRITY out; the reply carries the mapped address and a
      // FINGERPRINT.
      const auto out = corvel::stun::encode(reply, {}, true);
      ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  bool answer_;
  sockaddr_storage mapped_{};
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

TEST(PeerConnection, GathersServerReflexiveCandidatesFromItsStunServers) {
  Guards g;
  // The first server reports an address that no host candidate here has, so finding it in the
  // signal proves it came from STUN. The second one's mapped address is never sent.
  FakeStunServer stun(true, "127.0.0.9", 4242), silent(false, "0.0.0.0", 1);
  Conn a(0, g.kill, g.deny, kPsk, {stun.address()}), b(1, g.kill, g.deny, kPsk);
  ASSERT_EQ(a.status, CORVEL_OK);
  // Event 35 ends a successful gathering and 36 a failed one. Each is checked together with the
  // absence of the other.
  ASSERT_TRUE(waitFor(a, b, [&] { return a.has(35); }));
  EXPECT_FALSE(a.has(36));
  EXPECT_NE(a.lastSignal.find(R"("ip":"127.0.0.9","port":4242,"prio")"), std::string::npos)
      << a.lastSignal;
  EXPECT_NE(a.lastSignal.find(R"("type":"srflx")"), std::string::npos);
  // The signal read on request must match the one delivered with the event, now that gathering is
  // over.
  EXPECT_EQ(a.signal(), a.lastSignal);
  // The candidate that leads nowhere does not keep the host pair from working.
  const std::string sa = a.signal(), sb = b.signal();
  lean_conn_remote_signal(a.handle, reinterpret_cast<const uint8_t*>(sb.data()), sb.size());
  lean_conn_remote_signal(b.handle, reinterpret_cast<const uint8_t*>(sa.data()), sa.size());
  ASSERT_TRUE(waitFor(a, b, [&] { return a.has(1) && b.has(1); }));

  // A server that never answers: gathering fails after its retries, with
  // host candidates only; a malformed server address is refused up front.
  Conn c(0, g.kill, g.deny, kPsk, {silent.address()});
  Conn d(0, g.kill, g.deny, kPsk, {"no port here"});
  EXPECT_EQ(d.status, CORVEL_INVALID_ARGUMENT);
  ASSERT_TRUE(waitFor(
      c, c, [&] { return c.has(36); }, corvel::testing::kPatience));
  EXPECT_FALSE(c.has(35));
  // Five requests in all, the first one and four retries, before the client gives up.
  EXPECT_EQ(silent.requests(), 5);
  EXPECT_EQ(c.signal().find("srflx"), std::string::npos);
}

TEST(PeerConnection, TactileRecordingsAndRekeyingOverLoopback) {
  // Each end has its own guards. Engaging g.kill later silences a alone, and b stays active to
  // notice it.
  Guards g, gb;
  Conn a(0, g.kill, g.deny, kPsk), b(1, gb.kill, gb.deny, kPsk);
  const std::string sa = a.signal(), sb = b.signal();
  lean_conn_remote_signal(a.handle, reinterpret_cast<const uint8_t*>(sb.data()), sb.size());
  lean_conn_remote_signal(b.handle, reinterpret_cast<const uint8_t*>(sa.data()), sa.size());
  ASSERT_TRUE(waitFor(a, b, [&] { return a.has(1) && b.has(1); }));

  LeanTactileMsgNative ball{};
  ball.size = sizeof ball;
  ball.kind = 1;
  ball.ball_active = 1;
  ball.amp = 0.75f;
  size_t out = 0;
  ASSERT_EQ(lean_conn_send_tactile(a.handle, &ball, &out), CORVEL_OK);
  // Tactile messages come through the media queue, not as events, so the wait looks at b.tactile.
  ASSERT_TRUE(waitFor(a, b, [&] { return !b.tactile.empty(); }));
  EXPECT_EQ(b.tactile[0].tactile_kind, 1);
  EXPECT_FLOAT_EQ(b.tactile[0].ball_amp, 0.75f);
  // The library refreshes the live ball by itself: no watchdog at b.
  std::this_thread::sleep_for(1000ms);
  b.drain();
  EXPECT_FALSE(b.has(8));
  // Only one ball was sent. More than two arrivals within the second can only be the library's own
  // repeats, and those are what keeps b's watchdog, event 8, quiet.
  EXPECT_GT(b.tactile.size(), 2u);
  ball.kind = 9;
  EXPECT_EQ(lean_conn_send_tactile(a.handle, &ball, &out), CORVEL_INVALID_ARGUMENT);

  ASSERT_EQ(lean_conn_begin_recording(a.handle, 7, 1), CORVEL_OK);
  // Recording is a two-sided step: b learns of it through event 10 and a gets event 11. Only then
  // is a asked whether it may record.
  ASSERT_TRUE(waitFor(a, b, [&] { return a.has(11) && b.has(10); }));
  uint8_t permitted = 0;
  ASSERT_EQ(lean_conn_recording_permitted(a.handle, 7, &permitted), CORVEL_OK);
  EXPECT_EQ(permitted, 1);
  LeanCaptureNative rec[4];
  size_t count = 0;
  ASSERT_EQ(lean_conn_peer_recordings(b.handle, rec, 4, &count), CORVEL_OK);
  ASSERT_EQ(count, 1u);
  // The number and the mask are those a gave to begin_recording, so b sees which recording it is
  // and what it covers.
  EXPECT_EQ(rec[0].recording, 7u);
  EXPECT_EQ(rec[0].kind_mask, 1);

  ASSERT_EQ(lean_conn_request_rekey(a.handle), CORVEL_OK);
  // Event 15 is awaited at both ends, so the message that follows is sent after the key change and
  // not during it.
  ASSERT_TRUE(waitFor(a, b, [&] { return a.has(15) && b.has(15); }));
  const std::string m = "after";
  ASSERT_EQ(
      lean_conn_send_control_json(b.handle, reinterpret_cast<const uint8_t*>(m.data()), m.size()),
      CORVEL_OK);
  ASSERT_TRUE(waitFor(a, b, [&] { return !a.messages.empty(); }));
  EXPECT_EQ(a.messages.back(), m);

  // The kill switch mutes tactile output: the info flag says so, sends are refused.
  LeanInfoNative info{};
  info.size = sizeof info;
  ASSERT_EQ(lean_conn_info(a.handle, &info), CORVEL_OK);
  // The same bit is read before and after the switch is engaged, so the second check shows a
  // change and not a bit that was set all along.
  EXPECT_EQ(info.flags & 8, 0u);
  lean_kill_switch_engage(g.kill);
  ASSERT_EQ(lean_conn_info(a.handle, &info), CORVEL_OK);
  EXPECT_EQ(info.flags & 8, 8u);
  ball.kind = 1;
  EXPECT_EQ(lean_conn_send_tactile(a.handle, &ball, &out), CORVEL_MUTED);
  // Starts at 1 so that the expected 0 must have been written by the call.
  uint8_t allowed = 1;
  ASSERT_EQ(lean_conn_capture_started(a.handle, 3, 1, &allowed), CORVEL_OK);
  EXPECT_EQ(allowed, 0);
  // b's watchdog sees the ball go silent.
  ASSERT_TRUE(waitFor(a, b, [&] { return b.has(8); }));
  LeanChannelNative stale[4];
  uint8_t all = 9;
  // Exactly one channel, the ball, has gone stale. The 0 in all says that this is not a general
  // silence; it starts at 9 so that an unwritten value would show.
  ASSERT_EQ(lean_conn_take_stale(b.handle, stale, 4, &count, &all), CORVEL_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(stale[0].kind, 0);
  EXPECT_EQ(all, 0);
}

using qv::tools::FakePairRelay;
// The two legs need different tokens, so that a bind with the wrong one can be told apart.
const FakePairRelay::Token kLeg0 = {1, 1, 1}, kLeg1 = {2, 2, 2};

// Two connections that cannot reach each other directly, and a relay that already knows their
// allocation. No grant is given here: each test hands them out itself, after setting its faults or
// streams.
struct RelayedPair {
  RelayedPair() : a(0, g.kill, g.deny, kPsk), b(1, g.kill, g.deny, kPsk) {
    std::memcpy(tokens, kLeg0.data(), 16);
    std::memcpy(tokens + 16, kLeg1.data(), 16);
    relay.start();
    relay.addAllocation(7, kLeg0, kLeg1);
    // The direct path is blocked before the signals are exchanged. The other way round, the ends
    // could connect directly before the block took hold.
    a.blockDirect();
    b.blockDirect();
    exchangeSignals(a, b);
  }
  // 50 audio frames a second from a, and a reliable message with each.
  void flow(int frames) {
    // tick and sent are members and carry on from call to call, so several flows form one numbered
    // sequence that expectFlowedOnce checks as a whole.
    const uint8_t frame[40] = {5};
    for (int i = 0; i < frames; ++i, ++tick) {
      size_t out = 0;
      lean_conn_send_audio(a.handle, tick, 0, nullptr, 0, frame, sizeof frame, &out);
      const std::string m = "m" + std::to_string(sent);
      // Only accepted messages advance the number. A refused one is tried again under the same
      // number with the next frame, so the expected sequence has no gaps.
      if (lean_conn_send_control_json(a.handle, reinterpret_cast<const uint8_t*>(m.data()),
                                      m.size()) == CORVEL_OK)
        ++sent;
      std::this_thread::sleep_for(20ms);
      a.drain();
      b.drain();
    }
  }
  // Used in failure messages only, where the order of the events tells how far a connection came.
  static std::string kindsOf(const Conn& c) {
    std::string out;
    for (uint32_t k : c.kinds)
      if (k != 5 && k != 17) out += std::to_string(k) + " ";  // not messages and RTTs
    return out;
  }
  // Everything reached b in order, once, over one handshake.
  void expectFlowedOnce(int minAudio) {
    ASSERT_TRUE(waitFor(
        a, b, [&] { return b.messages.size() >= size_t(sent); }, corvel::testing::kPatience))
        << b.messages.size() << " of " << sent << "; a's events " << kindsOf(a) << "; b's events "
        << kindsOf(b);
    ASSERT_EQ(b.messages.size(), size_t(sent));
    for (int i = 0; i < sent; ++i) EXPECT_EQ(b.messages[i], "m" + std::to_string(i));
    // Audio may lose frames while paths change, so this is a lower bound, unlike the exact count
    // for messages.
    EXPECT_GT(b.audio, minAudio);
    // Sorted and without equal neighbours means strictly rising: a frame that is late or doubled
    // fails here, a lost one does not.
    EXPECT_TRUE(std::is_sorted(b.audioTicks.begin(), b.audioTicks.end()));
    EXPECT_EQ(std::adjacent_find(b.audioTicks.begin(), b.audioTicks.end()), b.audioTicks.end());
    // One established event at each end and one signature request at a: the path changed
    // underneath, and the session was never set up anew.
    EXPECT_EQ(a.count(1), 1u);
    EXPECT_EQ(b.count(1), 1u);
    EXPECT_EQ(a.count(19), 1u);
  }
  // Must come before a and b, which are built from its handles.
  Guards g;
  Conn a, b;
  FakePairRelay relay;
  uint8_t tokens[32];
  uint64_t tick = 0;
  int sent = 0;
};

TEST(PeerRelay, ABlockedDirectPathConnectsThroughTheRelayAndSurvivesMovesAndNetworkChanges) {
  RelayedPair p;
  ASSERT_EQ(p.a.grant(p.relay.address(), 7, p.tokens), CORVEL_OK);
  ASSERT_EQ(p.b.grant(p.relay.address(), 7, p.tokens), CORVEL_OK);
  ASSERT_TRUE(waitFor(p.a, p.b, [&] { return p.a.has(1) && p.b.has(1); }));
  // Event 41 reports a bound relay leg. The later count of two relies on one per relay, the first
  // from the grant and the second from the move.
  EXPECT_TRUE(p.a.has(41));
  EXPECT_TRUE(p.a.relayed());
  EXPECT_TRUE(p.b.relayed());
  EXPECT_TRUE(p.relay.bound(7, 0) && p.relay.bound(7, 1));
  // Event 33 reports a selected path, and flag 1 marks it as relayed. The whole history is
  // searched because other selections may lie around it.
  auto selectedRelayed = [](const Conn& c) {
    for (const auto& e : c.events)
      if (e.kind == 33 && e.flag == 1) return true;
    return false;
  };
  EXPECT_TRUE(selectedRelayed(p.a));

  FakePairRelay second;
  second.start();
  // Same allocation number and tokens as at the first relay, because a move passes only an address
  // and the legs bind with what they already hold.
  second.addAllocation(7, kLeg0, kLeg1);
  // Through a move of both legs to another relay and a network change at a.
  p.flow(25);
  const std::string to = second.address();
  ASSERT_EQ(lean_conn_move_relay(p.a.handle, reinterpret_cast<const uint8_t*>(to.c_str())),
            CORVEL_OK);
  ASSERT_EQ(lean_conn_move_relay(p.b.handle, reinterpret_cast<const uint8_t*>(to.c_str())),
            CORVEL_OK);
  p.flow(25);
  EXPECT_TRUE(second.bound(7, 0) && second.bound(7, 1));
  EXPECT_EQ(p.a.count(41), 2u);
  ASSERT_EQ(lean_conn_network_changed(p.a.handle, nullptr), CORVEL_OK);
  p.flow(25);
  EXPECT_TRUE(p.a.has(34));
  // Three flows of 25 make 75 frames. More than 60 must arrive, so the move and the network change
  // together may cost at most 14.
  p.expectFlowedOnce(60);
  // Done after the flow has been checked, so that losing the only interface cannot spoil the
  // counts.
  ASSERT_EQ(lean_conn_drop_interface(p.a.handle, reinterpret_cast<const uint8_t*>("127.0.0.1")),
            CORVEL_OK);
  EXPECT_EQ(lean_conn_network_changed(p.a.handle, reinterpret_cast<const uint8_t*>("nonsense")),
            CORVEL_INVALID_ARGUMENT);
}

TEST(PeerRelay, WhenUdpGetsNowhereTheLegGoesOverTheTlsStream) {
  const corvel::testing::Identity id = corvel::testing::makeIdentity();
  char caPath[] = "/tmp/corvel-ca-XXXXXX";
  // mkstemp writes the chosen name into caPath, which is why that is a writable array and not a
  // string literal.
  const int fd = ::mkstemp(caPath);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, id.certPem.data(), id.certPem.size()), ssize_t(id.certPem.size()));
  ::close(fd);
  ::setenv("CORVEL_EXTRA_CA_FILE", caPath, 1);
  struct Case {
    const char* name;
    uint8_t bFlags;  // a reaches the relay only over the stream
    int streams;
  };
  // The first case mixes transports: a comes in over the stream and b over UDP, and the relay has
  // to join them. In the second both use a stream, hence two connections.
  for (const Case& c : {Case{"b over UDP", 1, 1}, Case{"b over the stream too", 3, 2}}) {
    SCOPED_TRACE(c.name);
    RelayedPair p;
    ASSERT_TRUE(p.relay.startStream(id.certPem, id.keyPem));
    // Replaces the flags set by RelayedPair. This is early enough because no grant has been given
    // yet, so the relay has not been tried over UDP.
    p.a.blockDirect(3);
    p.b.blockDirect(c.bFlags);
    const std::string stream = p.relay.streamAddress();
    for (Conn* conn : {&p.a, &p.b}) {
      ASSERT_EQ(conn->grant(p.relay.address(), 7, p.tokens), CORVEL_OK);
      ASSERT_EQ(lean_conn_attach_stream(
                    conn->handle, reinterpret_cast<const uint8_t*>(stream.c_str()), nullptr,
                    nullptr, reinterpret_cast<const uint8_t*>("127.0.0.1"), nullptr),
                CORVEL_OK);
    }
    ASSERT_TRUE(waitFor(
        p.a, p.b, [&] { return p.a.has(1) && p.b.has(1); }, corvel::testing::kPatience));
    EXPECT_EQ(p.relay.streamConnections(), c.streams);
    EXPECT_TRUE(p.a.relayed());
    EXPECT_TRUE(p.b.relayed());
    p.flow(25);
    // A network change opens a new stream; the session stays. Audio is
    // lossy until the new stream is up, which a loaded machine can take
    // longer than these frames to bring: they go once it is.
    ASSERT_EQ(lean_conn_network_changed(p.a.handle, nullptr), CORVEL_OK);
    ASSERT_TRUE(waitFor(p.a, p.b, [&] { return p.relay.streamConnections() == c.streams + 1; }));
    p.flow(25);
    // Still one more than at the start: the new stream held, and no further ones were opened
    // during the flow.
    EXPECT_EQ(p.relay.streamConnections(), c.streams + 1);
    // Two flows of 25 make 50 frames, and more than 35 must arrive, which allows for at most 14
    // lost.
    p.expectFlowedOnce(35);
    // The stream dropped: the leg is lost.
    p.relay.dropStreams();
    ASSERT_TRUE(waitFor(p.a, p.b, [&] { return p.a.has(43); }));
  }
  // A relay certificate the library does not trust: the stream never binds.
  ::unsetenv("CORVEL_EXTRA_CA_FILE");
  ::unlink(caPath);
  // Only a gets a grant and a stream here. The session cannot come up, and the test looks no
  // further than a's leg being lost.
  RelayedPair q;
  ASSERT_TRUE(q.relay.startStream(id.certPem, id.keyPem));
  q.a.blockDirect(3);
  const std::string stream = q.relay.streamAddress();
  ASSERT_EQ(q.a.grant(q.relay.address(), 7, q.tokens), CORVEL_OK);
  ASSERT_EQ(
      lean_conn_attach_stream(q.a.handle, reinterpret_cast<const uint8_t*>(stream.c_str()), nullptr,
                              nullptr, reinterpret_cast<const uint8_t*>("127.0.0.1"), nullptr),
      CORVEL_OK);
  ASSERT_TRUE(waitFor(
      q.a, q.b, [&] { return q.a.has(43); }, corvel::testing::kPatience));
  EXPECT_FALSE(q.a.has(41));
  // The fake's count stays at 0 when the client turns down its certificate.
  EXPECT_EQ(q.relay.streamConnections(), 0);
}

// Each row breaks the relay leg in one way and names the event that a must report: 42 for a
// refusal, 43 for a lost leg, 45 for an expired allocation. Each row gets a fresh pair and relay,
// so no fault carries over.
TEST(PeerRelay, RelayFaultsGiveTheirEvents) {
  struct Case {
    const char* name;
    corvel::relay::ServerFaults faults;
    bool wrongToken;      // a's grant carries another token
    bool expireAtRelay;   // the relay expires the allocation once bound
    uint64_t expiryMs;    // a's own expiry
    bool stopAfterBound;  // the relay stops answering once bound
    uint32_t event;
  };
  const Case cases[] = {
      {"wrong leg token", {}, true, false, 0, false, 42},
      {"refused tokens", {true, false, false, false}, false, false, 0, false, 42},
      {"binds ignored", {false, true, false, false}, false, false, 0, false, 43},
      {"stops forwarding", {}, false, false, 0, true, 43},
      {"allocation expired at the relay", {}, false, true, 0, false, 45},
      {"expiry set by the application", {}, false, false, 300, false, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelayedPair p;
    // Faults, token and expiry are all set before the grant, because the first bind may go out as
    // soon as the grant is given.
    p.relay.setFaults(c.faults);
    // Spoils the first byte of leg 0's token, 1 ^ 0xFF = 0xFE. That is the one a binds with; leg
    // 1's half is untouched.
    if (c.wrongToken) p.tokens[0] ^= 0xFF;
    if (c.expiryMs) lean_conn_set_relay_expiry(p.a.handle, c.expiryMs);
    ASSERT_EQ(p.a.grant(p.relay.address(), 7, p.tokens), CORVEL_OK);
    // These two rows need a leg that worked first, so the fault is added only after event 41. Set
    // earlier, it would test a failed bind instead.
    if (c.stopAfterBound || c.expireAtRelay) {
      ASSERT_TRUE(waitFor(p.a, p.b, [&] { return p.a.has(41); }));
      if (c.expireAtRelay) p.relay.expire(7);
      corvel::relay::ServerFaults f;
      f.stopForwarding = c.stopAfterBound;
      p.relay.setFaults(f);
    }
    ASSERT_TRUE(waitFor(
        p.a, p.b, [&] { return p.a.has(c.event); }, corvel::testing::kPatience));
    // Whatever the fault, a must not go on claiming a relayed path after its event.
    EXPECT_FALSE(p.a.relayed());
  }
  // A move the new relay refuses while the old leg holds: hand-over refused.
  RelayedPair p;
  ASSERT_EQ(p.a.grant(p.relay.address(), 7, p.tokens), CORVEL_OK);
  ASSERT_TRUE(waitFor(p.a, p.b, [&] { return p.a.has(41); }));
  FakePairRelay other;
  other.start();
  other.addAllocation(7, kLeg0, kLeg1);
  other.setFaults({false, false, false, true});
  // The other relay knows leg 0 bound elsewhere: a move there is refused.
  uint8_t decoy[32];
  std::memcpy(decoy, p.tokens, 32);
  // A third connection takes leg 0 at the other relay with the same tokens. It has to be bound
  // before the move starts, or there would be nothing for the move to collide with.
  Conn c(0, p.g.kill, p.g.deny, kPsk);
  ASSERT_EQ(c.grant(other.address(), 7, decoy), CORVEL_OK);
  ASSERT_TRUE(waitFor(c, c, [&] { return c.has(41); }));
  const std::string to = other.address();
  ASSERT_EQ(lean_conn_move_relay(p.a.handle, reinterpret_cast<const uint8_t*>(to.c_str())),
            CORVEL_OK);
  // Event 44 is the refused hand-over. It differs from a lost leg in that the old binding stays,
  // as the next check shows.
  ASSERT_TRUE(waitFor(p.a, p.b, [&] { return p.a.has(44); }));
  EXPECT_TRUE(p.relay.bound(7, 0));
  // A host name in place of a numeric address is refused by the call itself.
  EXPECT_EQ(p.a.grant("relay.example:1", 7, p.tokens), CORVEL_INVALID_ARGUMENT);
}

}  // namespace
