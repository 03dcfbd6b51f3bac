// The QUIC client through the C interface, against the server half on
// loopback. Also built with ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "corvel/corvel_ffi.h"
#include "patience.h"
#include "threaded_quic_server.h"

namespace {

using corvel::testing::ThreadedQuicServer;
using namespace std::chrono_literals;

// An owned copy of one polled event. The payload is a string of its own because drain() reuses a
// single buffer for the events it polls.
struct Event {
  uint32_t kind = 0;
  uint32_t code = 0;
  uint32_t value = 0;
  std::string payload;
};

// Drives one connection through the C functions and keeps what came back. events and datagrams
// have no lock, so one thread at a time may call drain(), waitFor(), find() or story(). send()
// reads just the handle, which lets other threads send while one drains.
class Client {
 public:
  // Keeps the result of lean_quic_new in status instead of asserting, so a test can check it. A
  // null pin goes through as null, which the handshake cases rely on.
  Client(uint16_t port, const char* pin, std::string credential = "secret",
         const char* host = "127.0.0.1") {
    LeanQuicConfigNative c{};
    c.size = sizeof c;
    c.host = host;
    // The record borrows its pointers. credential is a by-value parameter, so its bytes last until
    // the constructor returns.
    c.credential = reinterpret_cast<const uint8_t*>(credential.data());
    c.credential_len = credential.size();
    c.pin = pin;
    c.app_version = "1.0.1+29";
    c.client_id = "client-7";
    c.port = port;
    c.auth_kind = 6;
    static const char token[] = "tok-123";
    c.session_token = reinterpret_cast<const uint8_t*>(token);
    // sizeof counts the terminating zero as well: 8 - 1 = 7 bytes of token.
    c.session_token_len = sizeof token - 1;
    status = lean_quic_new(&c, &handle);
    if (status == CORVEL_OK) lean_quic_set_notify(handle, &Client::notified, this, nullptr);
  }
  // The callback was registered with this, so it is removed before the handle is destroyed and the
  // counter goes away. After a failed construction there is no handle to give back.
  ~Client() {
    if (status == CORVEL_OK) {
      lean_quic_set_notify(handle, nullptr, nullptr, nullptr);
      lean_quic_destroy(handle);
    }
  }
  // Runs on the library's I/O thread, so it touches nothing but the atomic counter and leaves the
  // polling to the test's thread.
  static void notified(void* user) { static_cast<Client*>(user)->notifications++; }

  // Empties both queues into the vectors, events first, then datagrams. The buffer holds 70000
  // bytes, the longest frame the first test expects to be accepted.
  void drain() {
    std::vector<uint8_t> payload(70000);
    for (;;) {
      // A fresh record each round, with its size set before the call, so no field carries over
      // from the event before.
      LeanQuicEventNative e{};
      e.size = sizeof e;
      if (lean_quic_poll_event(handle, &e, payload.data(), payload.size()) != 0) break;
      events.push_back({e.kind, e.code, e.value,
                        std::string(reinterpret_cast<char*>(payload.data()), e.payload_len)});
    }
    uint8_t dg[1500];
    uint32_t len = 0;
    while (lean_quic_poll_datagram(handle, dg, sizeof dg, &len) == 0)
      datagrams.emplace_back(reinterpret_cast<char*>(dg), len);
  }
  // Every event so far, for a failure's message.
  std::string story() const {
    std::string out;
    for (const auto& e : events)
      out += "kind " + std::to_string(e.kind) + " code " + std::to_string(e.code) + " value " +
             std::to_string(e.value) + " \"" + e.payload.substr(0, 80) + "\"; ";
    return out;
  }
  // Returns the first event of the kind, or null. The pointer goes into events, and a later
  // drain() may move them, so use it before polling again.
  const Event* find(uint32_t kind) const {
    for (const auto& e : events)
      if (e.kind == kind) return &e;
    return nullptr;
  }
  // Looks through the whole history after each drain, so an event that arrived earlier counts and
  // returns true at once. It can't wait for a second event of the same kind.
  bool waitFor(uint32_t kind, std::chrono::milliseconds limit = corvel::testing::kPatience) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      drain();
      if (find(kind)) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  // A notification for events queued before set_notify comes later, from the I/O thread.
  bool notifiedWithin(std::chrono::milliseconds limit = corvel::testing::kPatience) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (notifications.load() == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(2ms);
    // Read once more after the loop, so a notification that lands just as the limit passes still
    // counts.
    return notifications.load() > 0;
  }
  // Main, safety and datagram sends share one signature, so the function is passed in and the test
  // compares its raw status.
  int32_t send(int32_t (*fn)(uint64_t, const uint8_t*, size_t), const std::string& s) {
    return fn(handle, reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }

  int32_t status = 0;
  uint64_t handle = 0;
  // Atomic because the callback adds to it on another thread while the tests read it.
  std::atomic<int> notifications{0};
  std::vector<Event> events;
  std::vector<std::string> datagrams;
};

LeanQuicStatsNative statsOf(const Client& c) {
  LeanQuicStatsNative s{};
  s.size = sizeof s;
  EXPECT_EQ(lean_quic_get_stats(c.handle, &s), CORVEL_OK);
  return s;
}

TEST(QuicClient, IntroducesItselfAndCarriesFramesSafetyFramesAndDatagrams) {
  ThreadedQuicServer server;
  Client c(server.port(), server.pin().c_str());
  ASSERT_EQ(c.status, CORVEL_OK);
  ASSERT_TRUE(c.waitFor(CORVEL_QUIC_EVENT_WELCOME));
  // waitFor() has drained by now, so events is not empty, and its first entry shows that
  // connecting is reported ahead of the welcome.
  EXPECT_EQ(c.events.front().kind, uint32_t(CORVEL_QUIC_EVENT_CONNECTED));
  EXPECT_EQ(c.find(CORVEL_QUIC_EVENT_WELCOME)->payload, "welcome");
  EXPECT_TRUE(c.notifiedWithin());

  const auto intros = server.seen().intros;
  ASSERT_EQ(intros.size(), 1u);
  EXPECT_EQ(intros[0].credential, "secret");
  EXPECT_EQ(intros[0].authKind, 6);
  EXPECT_EQ(intros[0].clientId, "client-7");
  EXPECT_EQ(intros[0].appVersion, "1.0.1+29");
  EXPECT_EQ(intros[0].sessionToken, "tok-123");

  // The safety stream opens separately from the welcome, and the report below needs it.
  ASSERT_TRUE(c.waitFor(CORVEL_QUIC_EVENT_SAFETY_OPEN));
  c.drain();
  ASSERT_EQ(c.send(lean_quic_send_main, "frame-1"), CORVEL_OK) << c.story();
  EXPECT_EQ(c.send(lean_quic_send_safety, "report-1"), CORVEL_OK);
  // 70000 bytes is the longest frame accepted and 70001 is refused. The server therefore sees two
  // main frames, "frame-1" and this one, and never a third.
  const std::string big(70000, 'b');
  EXPECT_EQ(c.send(lean_quic_send_main, big), CORVEL_OK);
  EXPECT_EQ(c.send(lean_quic_send_main, big + "x"), CORVEL_TOO_LARGE);
  ASSERT_TRUE(server.waitFor(
      [](const auto& s) { return s.frames.size() == 2 && s.safetyFrames.size() == 1; }));

  const LeanQuicStatsNative st = statsOf(c);
  EXPECT_EQ(st.state, uint32_t(CORVEL_QUIC_STATE_WELCOMED));
  EXPECT_GT(st.max_datagram, 1000u);
  EXPECT_LT(st.max_datagram, 1500u);
  // Two limits are told apart here: 1500 bytes exceeds what this connection can carry now
  // (max_datagram), while 1501 exceeds the fixed limit whatever the connection. Exactly
  // max_datagram bytes must still go.
  EXPECT_EQ(c.send(lean_quic_send_datagram, std::string(1500, 'd')), CORVEL_OVER_BUDGET);
  EXPECT_EQ(c.send(lean_quic_send_datagram, std::string(1501, 'd')), CORVEL_TOO_LARGE);
  EXPECT_EQ(c.send(lean_quic_send_datagram, std::string(st.max_datagram, 'd')), CORVEL_OK);
  EXPECT_EQ(c.send(lean_quic_send_datagram, "ping"), CORVEL_OK);

  const auto end = std::chrono::steady_clock::now() + corvel::testing::kPatience;
  // Datagrams are not events, so waitFor() can't wait for them. Two echoes are due, the full-size
  // one and then "ping".
  while (c.datagrams.size() < 2 && std::chrono::steady_clock::now() < end) {
    c.drain();
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(c.datagrams.size(), 2u);
  EXPECT_EQ(c.datagrams[1], "ping");
  ASSERT_TRUE(c.waitFor(CORVEL_QUIC_EVENT_FRAME));
  int frames = 0;
  for (const auto& e : c.events) frames += e.kind == CORVEL_QUIC_EVENT_FRAME;
  while (frames < 3 && c.waitFor(CORVEL_QUIC_EVENT_FRAME, 50ms)) {
    // Counted afresh from zero on each pass, because events keeps the earlier frames and adding to
    // the old count would count them twice.
    frames = 0;
    for (const auto& e : c.events) frames += e.kind == CORVEL_QUIC_EVENT_FRAME;
  }
  EXPECT_EQ(frames, 3);  // two on the main stream, one on the safety stream
  EXPECT_GT(statsOf(c).srtt_us, 0u);

  const uint8_t reason[] = "bye \xc3\xa9";
  ASSERT_EQ(lean_quic_close(c.handle, 4000, reason, 50), CORVEL_OK);
  // The close takes effect for the caller at once: a send or a second close gets CORVEL_CLOSED
  // without waiting for the event.
  EXPECT_EQ(c.send(lean_quic_send_main, "late"), CORVEL_CLOSED);
  EXPECT_EQ(lean_quic_close(c.handle, 4000, reason, 0), CORVEL_CLOSED);
  ASSERT_TRUE(c.waitFor(CORVEL_QUIC_EVENT_CLOSED));
  EXPECT_EQ(c.find(CORVEL_QUIC_EVENT_CLOSED)->code, 4000u);
  EXPECT_EQ(c.find(CORVEL_QUIC_EVENT_CLOSED)->payload, "bye \xc3\xa9");
  ASSERT_TRUE(server.waitFor([](const auto& s) { return !s.closes.empty(); }));
  EXPECT_TRUE(server.seen().closes[0].application);
  EXPECT_EQ(server.seen().closes[0].code, 4000u);
  EXPECT_EQ(statsOf(c).state, uint32_t(CORVEL_QUIC_STATE_CLOSED));
}

TEST(QuicClient, ARefusalClosesBeforeAnyWelcome) {
  ThreadedQuicServer server;
  // Set before the client exists, so that its introduction can't be answered with a welcome first.
  server.refuseWith(4401);
  Client c(server.port(), server.pin().c_str());
  ASSERT_TRUE(c.waitFor(CORVEL_QUIC_EVENT_CLOSED));
  EXPECT_EQ(c.find(CORVEL_QUIC_EVENT_CLOSED)->code, 4401u);
  EXPECT_EQ(c.find(CORVEL_QUIC_EVENT_WELCOME), nullptr);
  EXPECT_EQ(c.send(lean_quic_send_main, "x"), CORVEL_CLOSED);
}

TEST(QuicClient, FailuresCarryTheirKind) {
  struct Case {
    const char* name;
    std::vector<std::string> alpn;
    // goodPin chooses between the server's real pin and a wrong one; pinned says whether a pin is
    // passed at all. With pinned false, goodPin has no effect.
    bool goodPin;
    bool pinned;
    uint32_t kind;
  };
  // Each row leaves one thing to fail. The wrong ALPN row has the right pin, so a pin failure
  // can't hide the one it looks for.
  const Case cases[] = {
      {"pin mismatch", {corvel::quic::kAlpn}, false, true, CORVEL_QUIC_FAIL_PIN},
      {"self-signed, no pin", {corvel::quic::kAlpn}, false, false, CORVEL_QUIC_FAIL_HANDSHAKE},
      {"wrong ALPN", {"qv-v2q/0"}, true, true, CORVEL_QUIC_FAIL_ALPN},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ThreadedQuicServer server(k.alpn);
    // Well formed but wrong: 43 characters is the length of an unpadded base64 SHA-256. The
    // configuration is accepted and the mismatch shows up in the handshake.
    const std::string otherPin = "sha256:" + std::string(43, 'A');
    const std::string pin = k.goodPin ? server.pin() : otherPin;
    Client c(server.port(), k.pinned ? pin.c_str() : nullptr);
    ASSERT_EQ(c.status, CORVEL_OK);
    ASSERT_TRUE(c.waitFor(CORVEL_QUIC_EVENT_FAILED));
    EXPECT_EQ(c.find(CORVEL_QUIC_EVENT_FAILED)->code, k.kind);
    EXPECT_FALSE(c.find(CORVEL_QUIC_EVENT_FAILED)->payload.empty());
    EXPECT_EQ(statsOf(c).state, uint32_t(CORVEL_QUIC_STATE_CLOSED));
  }
}

TEST(QuicClient, NoListenerIsRefused) {
  uint16_t port;
  {
    // Borrows a port from a server that is gone at the end of this block, so nothing should be
    // listening when the client tries it.
    ThreadedQuicServer gone;
    port = gone.port();
  }
  Client c(port, nullptr);
  ASSERT_TRUE(c.waitFor(CORVEL_QUIC_EVENT_FAILED));
  EXPECT_EQ(c.find(CORVEL_QUIC_EVENT_FAILED)->code, uint32_t(CORVEL_QUIC_FAIL_REFUSED));
}

TEST(QuicClient, ConfigurationRecordsAreChecked) {
  struct Case {
    const char* name;
    // A plain function pointer, so the edits can't capture. That is why blank and longToken below
    // are static.
    void (*edit)(LeanQuicConfigNative&);
    int32_t status;
  };
  static const uint8_t blank[] = "a b";
  static const std::string longToken(257, 't');
  const Case cases[] = {
      {"wrong size", [](LeanQuicConfigNative& c) { c.size = 160; }, CORVEL_INVALID_ARGUMENT},
      {"no host", [](LeanQuicConfigNative& c) { c.host = nullptr; }, CORVEL_NULL_ARGUMENT},
      {"port 0", [](LeanQuicConfigNative& c) { c.port = 0; }, CORVEL_INVALID_ARGUMENT},
      {"token with a blank",
       [](LeanQuicConfigNative& c) {
         c.session_token = blank;
         c.session_token_len = 3;
       },
       CORVEL_INVALID_ARGUMENT},
      {"token of 257",
       [](LeanQuicConfigNative& c) {
         c.session_token = reinterpret_cast<const uint8_t*>(longToken.data());
         c.session_token_len = 257;
       },
       CORVEL_INVALID_ARGUMENT},
      {"length without token", [](LeanQuicConfigNative& c) { c.session_token_len = 4; },
       CORVEL_INVALID_ARGUMENT},
      {"malformed pin", [](LeanQuicConfigNative& c) { c.pin = "sha1:abc"; },
       CORVEL_INVALID_ARGUMENT},
      {"auth kind 3", [](LeanQuicConfigNative& c) { c.auth_kind = 3; }, CORVEL_INVALID_ARGUMENT},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case starts from the same record and changes one aspect of it, so the status can be put
    // down to that edit.
    LeanQuicConfigNative c{};
    c.size = sizeof c;
    c.host = "127.0.0.1";
    c.app_version = "1.0.1+29";
    c.port = 9;
    k.edit(c);
    uint64_t h = 0;
    EXPECT_EQ(lean_quic_new(&c, &h), k.status);
  }
  EXPECT_EQ(lean_quic_new(nullptr, nullptr), CORVEL_NULL_ARGUMENT);
}

TEST(QuicClient, NotificationsStopWithSetNotifyNullWhileEventsFlow) {
  ThreadedQuicServer server;
  Client c(server.port(), server.pin().c_str());
  ASSERT_TRUE(c.waitFor(CORVEL_QUIC_EVENT_SAFETY_OPEN));
  std::atomic<bool> stop{false};
  // Keeps datagrams and their echoes moving, so that the I/O thread has reason to notify while the
  // callback is taken away and put back.
  std::thread sender([&] {
    while (!stop) {
      c.send(lean_quic_send_datagram, "x");
      std::this_thread::sleep_for(100us);
    }
  });
  for (int i = 0; i < 50; ++i) {
    lean_quic_set_notify(c.handle, nullptr, nullptr, nullptr);
    // Read after set_notify has returned: from then on no callback may run, not even one that had
    // already begun, so the count must stand still for the millisecond.
    const int before = c.notifications.load();
    std::this_thread::sleep_for(1ms);
    EXPECT_EQ(c.notifications.load(), before);
    lean_quic_set_notify(c.handle, &Client::notified, &c, nullptr);
    c.drain();
  }
  stop = true;
  sender.join();
}

// Sends write at once on the caller's thread when the I/O thread is not
// using the connection, and hand over to it when it is (or the record is
// long): from several threads at once, while echoes come back, every record
// arrives whole and each thread's in its order.
TEST(QuicClient, RecordsFromSeveralThreadsArriveWholeAndInOrder) {
  ThreadedQuicServer server;
  Client c(server.port(), server.pin().c_str());
  ASSERT_TRUE(c.waitFor(CORVEL_QUIC_EVENT_SAFETY_OPEN));
  constexpr int kThreads = 3, kEach = 200;
  std::atomic<bool> stop{false};
  // The one thread that drains while the senders run; they touch nothing of the Client but its
  // handle.
  std::thread poller([&] {
    while (!stop) {
      c.drain();
      std::this_thread::sleep_for(50us);
    }
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&c, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string r = std::to_string(t) + ":" + std::to_string(i) + ":";
        // Lengths run from 8 (i = 0) to 47 (i = 39), with 30000 at i = 7, 57, 107 and 157. The
        // longest prefix, "2:199:", has 6 characters, so resize never cuts it.
        r.resize(i % 50 == 7 ? 30000 : 8 + i % 40, 'r');  // now and then one for the I/O thread
        // Multiples of 3 go to the safety stream: 67 of each thread's 200 records, leaving 133 for
        // the main one.
        EXPECT_EQ(c.send(i % 3 ? lean_quic_send_main : lean_quic_send_safety, r), CORVEL_OK);
        if (i % 2) c.send(lean_quic_send_datagram, "d");
      }
    });
  }
  for (auto& s : senders) s.join();
  ASSERT_TRUE(server.waitFor([](const auto& s) {
    return s.frames.size() + s.safetyFrames.size() == size_t(kThreads * kEach);
  }));
  stop = true;
  poller.join();
  const auto seen = server.seen();
  for (const auto* frames : {&seen.frames, &seen.safetyFrames}) {
    // Starts at -1 so that record 0 passes. Order is checked per stream and thread, and gaps are
    // expected because the other stream has the rest: the main one carries 1, 2, 4, 5 and so on. A
    // repeated record fails the strict comparison.
    std::vector<int> last(kThreads, -1);
    for (const auto& f : *frames) {
      const std::string r(f.begin(), f.end());
      const size_t a = r.find(':'), b = r.find(':', a + 1);
      ASSERT_NE(b, std::string::npos) << r.substr(0, 20);
      const int t = std::stoi(r.substr(0, a)), i = std::stoi(r.substr(a + 1, b - a - 1));
      // The sender's length formula again, worked out from the index in the record, so a cut or
      // merged record shows.
      EXPECT_EQ(r.size(), i % 50 == 7 ? 30000u : size_t(8 + i % 40));
      EXPECT_GT(i, last[t]);
      last[t] = i;
    }
  }
}

TEST(Handles, AreNeverReusedAndTokensFinaliseThem) {
  uint64_t a = 0, b = 0;
  ASSERT_EQ(lean_kill_switch_new(&a), CORVEL_OK);
  ASSERT_EQ(lean_kill_switch_destroy(a), CORVEL_OK);
  ASSERT_EQ(lean_kill_switch_new(&b), CORVEL_OK);
  EXPECT_NE(a, b);
  EXPECT_EQ(lean_kill_switch_engage(a), CORVEL_INVALID_HANDLE);
  // Starts at neither 0 nor 1, so a call that left it unwritten would fail the check.
  uint8_t engaged = 9;
  ASSERT_EQ(lean_kill_switch_engage(b), CORVEL_OK);
  ASSERT_EQ(lean_kill_switch_is_engaged(b, &engaged), CORVEL_OK);
  EXPECT_EQ(engaged, 1);

  uint64_t d = 0;
  ASSERT_EQ(lean_deny_list_new(&d), CORVEL_OK);
  EXPECT_EQ(lean_kill_switch_engage(d), CORVEL_INVALID_HANDLE);  // a handle of another kind
  uint8_t id[32] = {7};
  uint8_t in = 9;
  ASSERT_EQ(lean_deny_list_add(d, id), CORVEL_OK);
  ASSERT_EQ(lean_deny_list_contains(d, id, &in), CORVEL_OK);
  EXPECT_EQ(in, 1);
  ASSERT_EQ(lean_deny_list_remove(d, id), CORVEL_OK);
  ASSERT_EQ(lean_deny_list_contains(d, id, &in), CORVEL_OK);
  EXPECT_EQ(in, 0);

  void* token = lean_handle_token_new(d);
  ASSERT_NE(token, nullptr);
  // Finalising the token destroys the handle it was made for, so the deny list is gone for the
  // next call. Freeing a token, below, gives up the token alone.
  lean_handle_finalize(token);
  EXPECT_EQ(lean_deny_list_add(d, id), CORVEL_INVALID_HANDLE);
  void* released = lean_handle_token_new(b);
  lean_handle_token_free(released);
  EXPECT_EQ(lean_kill_switch_engage(b), CORVEL_OK);  // a freed token leaves the handle alone
}

TEST(PeerFamilies, RefuseIncompleteRecords) {
  LeanConnConfigNative cfg{};
  cfg.size = sizeof cfg;
  uint64_t h = 0;
  EXPECT_EQ(lean_conn_new(&cfg, &h), CORVEL_NULL_ARGUMENT);  // no session record
  EXPECT_EQ(lean_conn_block(1), CORVEL_INVALID_HANDLE);
  LeanSessionConfigNative s{};
  s.size = sizeof s;
  EXPECT_EQ(lean_session_new(&s, 0, &h), CORVEL_INVALID_ARGUMENT);  // no "lean1"
  EXPECT_EQ(lean_session_block(h), CORVEL_INVALID_HANDLE);
  uint8_t sid[16];
  ASSERT_EQ(lean_session_id_generate(sid), CORVEL_OK);
}

}  // namespace
