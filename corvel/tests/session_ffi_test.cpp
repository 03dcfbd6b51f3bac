// Caller-driven sessions through the C interface, back to back in memory on
// virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corvel/corvel_ffi.h"
#include "test_device_key.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One end of the conversation. It owns a session handle and logs what the session reports, so that
// a test can look at events after pumping.
struct Peer {
  // Both peers get the same session id and pre-shared key but each its own device key. The result
  // goes into status because gtest's fatal assertions cannot be used in a constructor; the tests
  // assert on it.
  explicit Peer(uint32_t role, uint64_t killSwitch, uint64_t denyList) {
    LeanSessionConfigNative c{};
    c.size = sizeof c;
    c.role = role;
    std::memset(c.session_id, 5, 16);
    std::memset(c.psk, 6, 32);
    std::memcpy(c.device_key, pub, 32);
    static const char* const protocols[] = {"lean1"};
    c.protocols = protocols;
    c.protocol_count = 1;
    c.kill_switch = killSwitch;
    c.deny_list = denyList;
    status = lean_session_new(&c, 0, &handle);
  }
  ~Peer() { lean_session_destroy(handle); }
  Bytes sign(const Bytes& challenge) const { return key.sign(challenge); }
  // Polls events with a buffer that starts too small, as a binding might.
  void drainEvents(uint64_t now) {
    // Runs until the poll returns something other than an event. A result of too small leaves the
    // event to be polled again, with payload_len telling the size needed: a 32-byte challenge
    // against 4 bytes raises the capacity to 96.
    for (;;) {
      LeanEventNative e{};
      e.size = sizeof e;
      Bytes payload(payloadCapacity);
      int32_t rv = lean_session_poll_event(handle, &e, payload.data(), payload.size());
      if (rv == CORVEL_BUFFER_TOO_SMALL) {
        ++regrowths;
        payloadCapacity = e.payload_len + 64;
        continue;
      }
      if (rv != CORVEL_OK) break;
      payload.resize(e.payload_len);
      // Kind 19 carries the challenge to sign. It is answered at once, at the same virtual time,
      // because the handshake cannot go on without the signature. The temporary vector lives until
      // the call returns.
      if (e.kind == 19) lean_session_provide_signature(handle, now, sign(payload).data(), 64);
      kinds.push_back(e.kind);
      payloads.push_back(payload);
      if (e.kind == 1) std::memcpy(peerKey, e.key, 32);
    }
  }
  corvel::testing::TestDeviceKey key;
  // Points into key, so key has to be declared first. Peer cannot be copied because its key
  // cannot, which keeps the pointer valid.
  const uint8_t* pub = key.pub;
  uint8_t peerKey[32] = {};
  uint64_t handle = 0;
  int32_t status = 0;
  // Starts below the size of the challenge so that the regrowth path is exercised, and keeps the
  // grown size for later events.
  size_t payloadCapacity = 4;
  int regrowths = 0;
  std::vector<uint32_t> kinds;
  std::vector<Bytes> payloads;
  std::vector<std::pair<int32_t, Bytes>> incoming;
};

// Moves virtual time in steps of 1000 and delivers each datagram at the instant it is sent,
// without loss or delay. The clock is passed by reference, so a later call goes on where the last
// one stopped: from 0 to 100'000 makes 100 rounds and leaves now at 100'000.
void pump(Peer& a, Peer& b, uint64_t& now, uint64_t until) {
  for (; now < until; now += 1000) {
    for (Peer* p : {&a, &b}) {
      Peer* other = p == &a ? &b : &a;
      uint64_t at = 0;
      // Timers run before transmission, so whatever an expired timer queues goes out in the same
      // round.
      if (lean_session_poll_timeout(p->handle, &at) == CORVEL_OK && at <= now)
        lean_session_handle_timeout(p->handle, now);
      p->drainEvents(now);
      uint8_t buf[2048];
      size_t len = 0;
      while (lean_session_poll_transmit(p->handle, now, buf, sizeof buf, &len) == CORVEL_OK) {
        LeanIncomingNative in{};
        in.size = sizeof in;
        uint8_t media[1500];
        if (lean_session_handle_datagram(other->handle, now, buf, len, media, sizeof media, &in) ==
            CORVEL_OK)
          other->incoming.emplace_back(in.kind, Bytes(media, media + in.payload_len));
        // The receiver's events are drained after each datagram, so a challenge is signed before
        // the next one arrives.
        other->drainEvents(now);
      }
    }
  }
}

TEST(SessionInterface, TwoSessionsEstablishAndCarryMessagesAndAudio) {
  uint64_t kill = 0, deny = 0;
  ASSERT_EQ(lean_kill_switch_new(&kill), CORVEL_OK);
  ASSERT_EQ(lean_deny_list_new(&deny), CORVEL_OK);
  Peer a(0, kill, deny), b(1, kill, deny);
  ASSERT_EQ(a.status, CORVEL_OK);
  ASSERT_EQ(b.status, CORVEL_OK);
  uint64_t now = 0;
  pump(a, b, now, 100'000);
  ASSERT_NE(std::find(a.kinds.begin(), a.kinds.end(), 1u), a.kinds.end());
  EXPECT_EQ(std::memcmp(a.peerKey, b.pub, 32), 0);
  EXPECT_EQ(std::memcmp(b.peerKey, a.pub, 32), 0);
  EXPECT_GT(a.regrowths, 0);  // the 32-byte challenge did not fit 4 bytes

  const std::string json = "{\"hello\":1}";
  // This only queues the message; the pump further down carries it to b. The audio call below
  // instead hands the datagram back in out, and the test delivers it by hand.
  ASSERT_EQ(lean_session_send_control_json(a.handle, reinterpret_cast<const uint8_t*>(json.data()),
                                           json.size()),
            CORVEL_OK);
  uint8_t frame[3] = {1, 2, 3}, out[1600];
  size_t outLen = 0;
  ASSERT_EQ(lean_session_send_audio(a.handle, 0, 2, nullptr, 0, frame, 3, out, sizeof out, &outLen),
            CORVEL_OK);
  LeanIncomingNative in{};
  in.size = sizeof in;
  uint8_t media[1500];
  ASSERT_EQ(lean_session_handle_datagram(b.handle, now, out, outLen, media, sizeof media, &in),
            CORVEL_OK);
  EXPECT_EQ(in.kind, 1);
  EXPECT_EQ(in.audio_marked, 1);
  EXPECT_EQ(in.payload_len, 3u);
  EXPECT_EQ(lean_session_send_audio(a.handle, 0, 0, nullptr, 0, frame, 3, out, sizeof out, &outLen),
            CORVEL_COUNTER_NOT_INCREASING);
  pump(a, b, now, 200'000);
  ASSERT_FALSE(b.payloads.empty());
  EXPECT_EQ(std::string(b.payloads.back().begin(), b.payloads.back().end()), json);

  LeanInfoNative info{};
  info.size = sizeof info;
  ASSERT_EQ(lean_session_info(b.handle, &info), CORVEL_OK);
  EXPECT_EQ(std::memcmp(info.peer_key, a.pub, 32), 0);
  ASSERT_EQ(lean_session_close(a.handle, 0), CORVEL_OK);
  // The close has to travel to b before b can report it, hence another pump. Kind 3 is then b's
  // last event, and sending on b fails as closed.
  pump(a, b, now, 250'000);
  EXPECT_EQ(b.kinds.back(), 3u);
  EXPECT_EQ(lean_session_send_control_json(b.handle, frame, 1), CORVEL_CLOSED);
}

TEST(SessionInterface, ADeniedKeyIsRefused) {
  uint64_t kill = 0, deny = 0;
  ASSERT_EQ(lean_kill_switch_new(&kill), CORVEL_OK);
  ASSERT_EQ(lean_deny_list_new(&deny), CORVEL_OK);
  Peer a(0, kill, deny), b(1, kill, deny);
  // The key is added after both sessions exist, so the test also shows that the shared list is
  // consulted during the handshake and not just at creation.
  ASSERT_EQ(lean_deny_list_add(deny, b.pub), CORVEL_OK);
  uint64_t now = 0;
  pump(a, b, now, 100'000);
  // The initiator refuses b's key (handshake failure 4: denied); b refuses
  // nothing of a's, but is never established either.
  ASSERT_NE(std::find(a.kinds.begin(), a.kinds.end(), 2u), a.kinds.end());
  EXPECT_EQ(std::find(a.kinds.begin(), a.kinds.end(), 1u), a.kinds.end());
}

}  // namespace
