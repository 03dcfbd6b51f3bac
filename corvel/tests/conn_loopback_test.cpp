// Two peer connections of the library in one process over loopback UDP,
// through the C interface, with the test impairment.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "corvel/corvel_ffi.h"
#include "test_device_key.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

struct Conn {
  Conn(uint32_t role, uint64_t kill, uint64_t deny, const uint8_t* psk) {
    LeanSessionConfigNative s{};
    s.size = sizeof s;
    s.role = role;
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
    status = lean_conn_new(&c, &handle);
    if (status == CORVEL_OK)
      lean_conn_set_notify(
          handle, [](void* u) { ++*static_cast<std::atomic<int>*>(u); }, &notified);
  }
  ~Conn() {
    if (status == CORVEL_OK) {
      lean_conn_set_notify(handle, nullptr, nullptr);
      lean_conn_destroy(handle);
    }
  }
  std::string signal() {
    std::vector<uint8_t> buf(16);
    size_t len = 0;
    if (lean_conn_local_signal(handle, buf.data(), buf.size(), &len) == CORVEL_BUFFER_TOO_SMALL) {
      buf.resize(len);
      EXPECT_EQ(lean_conn_local_signal(handle, buf.data(), buf.size(), &len), CORVEL_OK);
    }
    return std::string(buf.begin(), buf.begin() + len);
  }
  void drain() {
    Bytes payload(70000);
    for (;;) {
      LeanEventNative e{};
      e.size = sizeof e;
      if (lean_conn_poll_event(handle, &e, payload.data(), payload.size()) != CORVEL_OK) break;
      if (e.kind == 19) {
        const Bytes sig = key.sign(std::span<const uint8_t>(payload.data(), e.payload_len));
        lean_conn_provide_signature(handle, sig.data(), 64);
      }
      if (e.kind == 1) std::memcpy(peer, e.key, 32);
      if (e.kind == 2) failure = e.number;
      if (e.kind == 3) closeCode = e.number;
      if (e.kind == 5) messages.emplace_back(payload.begin(), payload.begin() + e.payload_len);
      kinds.push_back(e.kind);
    }
    uint8_t media[1500];
    for (;;) {
      LeanIncomingNative in{};
      in.size = sizeof in;
      if (lean_conn_poll_incoming(handle, &in, media, sizeof media) != CORVEL_OK) break;
      if (in.kind == 1) ++audio;
    }
  }
  bool has(uint32_t kind) const {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  }

  corvel::testing::TestDeviceKey key;
  const uint8_t* pub = key.pub;
  uint8_t peer[32] = {};
  uint64_t handle = 0;
  int32_t status = 0;
  std::atomic<int> notified{0};
  std::vector<uint32_t> kinds;
  std::vector<std::string> messages;
  uint32_t failure = 0;
  uint32_t closeCode = 99;
  int audio = 0;
};

template <class Pred>
bool waitFor(Conn& a, Conn& b, Pred done, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    a.drain();
    b.drain();
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

struct Guards {
  Guards() {
    lean_kill_switch_new(&kill);
    lean_deny_list_new(&deny);
  }
  uint64_t kill = 0, deny = 0;
};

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
  ASSERT_TRUE(waitFor(a, b, [&] { return a.has(1) && b.has(1); }));
  EXPECT_EQ(std::memcmp(a.peer, b.pub, 32), 0);
  EXPECT_EQ(std::memcmp(b.peer, a.pub, 32), 0);
  EXPECT_GT(a.notified.load(), 0);

  // 20 % loss with reordering and duplicates: every message once, in order.
  const LeanImpairNative impair{20, 5, 20, 0, 2, 3};
  lean_conn_set_impair(a.handle, reinterpret_cast<const uint8_t*>(&impair));
  lean_conn_set_impair(b.handle, reinterpret_cast<const uint8_t*>(&impair));
  for (int i = 0; i < 100; ++i) {
    const std::string m = "m" + std::to_string(i);
    ASSERT_EQ(
        lean_conn_send_control_json(a.handle, reinterpret_cast<const uint8_t*>(m.data()), m.size()),
        CORVEL_OK);
  }
  ASSERT_TRUE(waitFor(
      a, b, [&] { return b.messages.size() >= 100; }, 15000ms))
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
  ASSERT_EQ(b.messages.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(b.messages[i], "m" + std::to_string(i));
  LeanImpairStatsNative st{};
  st.size = sizeof st;
  lean_conn_impair_stats(a.handle, reinterpret_cast<uint64_t*>(&st));
  EXPECT_GT(st.dropped, 0u);

  // 50 frames a second both ways for one second, without impairment.
  lean_conn_set_impair(a.handle, nullptr);
  lean_conn_set_impair(b.handle, nullptr);
  const uint8_t frame[60] = {1};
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
  EXPECT_EQ(lean_conn_set_relay_grant(a.handle, nullptr, nullptr, 0, nullptr), CORVEL_NO_PATH);
  ASSERT_EQ(lean_conn_block(b.handle), CORVEL_OK);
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
  ASSERT_TRUE(waitFor(a, b, [&] { return b.failure != 0; }));
  EXPECT_EQ(b.failure, 1u);  // noise
  EXPECT_FALSE(a.has(1));
  EXPECT_EQ(lean_conn_remote_signal(a.handle, reinterpret_cast<const uint8_t*>("{"), 1),
            CORVEL_WIRE);
}

}  // namespace
