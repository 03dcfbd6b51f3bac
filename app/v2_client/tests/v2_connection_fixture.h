/*
 * Builds a V2Connection whose clock, scheduler, credentials and connector all belong to the test,
 * so time moves only when the scheduler is advanced. A dial takes the next scripted Dial, or opens
 * at once when none is queued, and leaves its CarrierState in carriers, where last() finds the
 * newest. Tests feed frames with push(), finish a carrier with end(), then call run() so that
 * resumed coroutines get their turn. What the connection reports piles up in vectors such as
 * states and refusals until a test clears them. Its callbacks hold a raw this, so the connection
 * must be gone before the fixture is.
 */
#pragma once
// A server connection on virtual time over in-memory carriers: the test
// plays the server, frame by frame.
#include <gtest/gtest.h>

#include <QCoroTask>

#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/virtual_scheduler.h"
#include "net/testing/fake_credentials.h"
#include "proto_v2/families/sys.h"
#include "proto_v2/frame.h"
#include "proto_v2/registry.h"
#include "v2_client/testing/memory_carrier.h"
#include "v2_client/testing/task_outcome.h"
#include "v2_client/v2_connection.h"

namespace qv::v2::testing {

class ConnectionTest : public ::testing::Test {
 protected:
  // One scripted answer of the carrier connector.
  struct Dial {
    std::exception_ptr error;  // none: a carrier opens
    base::Millis delay{0};
  };

  void SetUp() override {
    credentials.token = "member-token";
    endpoint.url = QUrl("wss://a.example");
  }

  // Carriers still closing finish, so nothing is left waiting on the scheduler.
  void TearDown() override { scheduler.advance(base::Millis(0)); }

  // policy and accountAuth are read during this call, so a test sets them first. endpoint,
  // endpointFails and dials are read later through this, and may change between attempts.
  std::unique_ptr<V2Connection> make(bool followAccount = false) {
    V2ConnectionConfig config;
    config.credentials = &credentials;
    config.clientId = [] { return QString("client-1"); };
    config.endpoint = [this] {
      if (endpointFails) throw std::runtime_error("no server entry");
      return endpoint;
    };
    config.followAccount = followAccount;
    config.accountAuth = accountAuth;
    config.onPrimaryHost = [this](const PrimaryHostNotice& n) { primaryNotices.push_back(n); };
    config.onUnreadable = [this](const V2UnreadableFrame& f) { unreadable.push_back(f); };
    // The captures are reached through the lambda object even after the co_await, so that object
    // has to outlive a delayed dial.
    config.connector = [this](QUrl url,
                              std::optional<std::string> pin) -> QCoro::Task<V2OpenedCarrier> {
      // Noted before the delay and the error, so a failed dial shows in dialled while carriers
      // holds only those that opened.
      dialled.push_back(url);
      pins.push_back(pin);
      Dial dial;
      if (!dials.empty()) {
        dial = dials.front();
        dials.pop_front();
      }
      if (dial.delay.count() > 0) co_await scheduler.delay(dial.delay);
      if (dial.error) std::rethrow_exception(dial.error);
      // carriers keeps a share of the state, so a test can still read closedWith or sent after the
      // connection has let go of its socket.
      auto state = std::make_shared<CarrierState>();
      carriers.push_back(state);
      V2OpenedCarrier opened;
      opened.socket = std::make_unique<MemoryCarrier>(state);
      co_return opened;
    };
    config.linkPolicy = policy;
    config.scheduler = &scheduler;
    config.clock = &scheduler.clock();
    config.jitterSeed = 7;
    auto conn = std::make_unique<V2Connection>(std::move(config));
    // Subscribed before the connection is handed out, so nothing published from connect() onwards
    // is missed. There is one subscription of each kind: a second make() overwrites those of the
    // first.
    stateSub = conn->states().subscribe([this](const V2State& s) { states.push_back(s); });
    refusalSub = conn->refusals().subscribe([this](const V2Refusal& r) { refusals.push_back(r); });
    messageSub =
        conn->messages().subscribe([this](const proto::AnyMessage& m) { published.push_back(m); });
    return conn;
  }

  // A zero step passes no virtual time and runs only what is already due.
  void run(base::Millis by = base::Millis(0)) { scheduler.advance(by); }

  // Needs at least one opened carrier, as back() on an empty vector is undefined. The reference
  // survives growth of carriers, which holds pointers.
  CarrierState& last() { return *carriers.back(); }

  // The server side: one frame to the client.
  void push(CarrierState& c, const proto::Message& m, uint32_t seq = 0, uint16_t flags = 0) {
    const auto bytes = proto::encodeFrame(m, seq, flags);
    // This constructor makes a deep copy, so the frame does not depend on the local buffer.
    c.events.message(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                static_cast<qsizetype>(bytes.size())));
  }
  // Skips the encoder, so a test can deliver bytes that encodeFrame() would not produce.
  void pushRaw(CarrierState& c, QByteArray bytes) { c.events.message(bytes); }
  // The carrier ends, as seen from the client.
  void end(CarrierState& c, std::optional<int> code) {
    // The code and the flag are set before the event, so whoever reacts to ended() already finds
    // them.
    c.closeCode = code;
    c.ended = true;
    c.events.ended();
  }

  // The resume token is the same each time, so tests tell a resume by whether the hello carries a
  // token, not by its value.
  static proto::SysWelcome welcome(proto::ResumeMode mode = proto::ResumeMode::fresh,
                                   std::vector<uint32_t> acked = {}, uint32_t keepAliveMs = 20000) {
    proto::SysWelcome w;
    w.value1 = 2;
    w.value2 = 2;
    w.resumeToken = proto::Bytes::copyOf(std::string_view("resume-1"));
    w.resumeMode = mode;
    for (uint32_t a : acked) w.acked.push_back(a);
    w.keepAliveMs = keepAliveMs;
    return w;
  }

  // connect() through a carrier that is welcomed at once.
  std::shared_ptr<Outcome<proto::SysWelcome>> connectReady(V2Connection& conn,
                                                           proto::SysWelcome w = welcome()) {
    // The first run() lets the dial open, so that last() is the new carrier; the second lets
    // connect() take the welcome. A queued Dial with a delay or an error would leave push()
    // without its new carrier.
    auto out = capture(conn.connect());
    run();
    push(last(), w);
    run();
    return out;
  }

  static proto::SysError sysError(uint32_t rid, std::string_view key, uint32_t retryAfterMs = 0,
                                  uint16_t code = 4000) {
    proto::SysError e;
    e.rid = rid;
    e.code = code;
    e.key = proto::ProtoStr::of(key);
    e.message = proto::ProtoStr::of("refused");
    e.retryAfterMs = retryAfterMs;
    return e;
  }
  static proto::SysClose sysClose(uint16_t code, std::string_view reason = {},
                                  uint32_t retryAfterMs = 0) {
    proto::SysClose c;
    c.code = code;
    c.reason = proto::ProtoStr::of(reason);
    c.retryAfterMs = retryAfterMs;
    return c;
  }

  base::VirtualScheduler scheduler;
  app::testing::FakeCredentials credentials;
  app::AccountLiveAuth* accountAuth = nullptr;
  std::shared_ptr<V2QuicPolicy> policy;  // none: the connection's own
  V2Endpoint endpoint;
  bool endpointFails = false;
  std::deque<Dial> dials;
  std::vector<QUrl> dialled;
  std::vector<std::optional<std::string>> pins;
  std::vector<std::shared_ptr<CarrierState>> carriers;
  std::vector<V2State> states;
  std::vector<V2Refusal> refusals;
  std::vector<proto::AnyMessage> published;
  std::vector<PrimaryHostNotice> primaryNotices;
  std::vector<V2UnreadableFrame> unreadable;
  // Declared last and so destroyed first, before the vectors their callbacks append to.
  base::Subscription stateSub, refusalSub, messageSub;
};

}  // namespace qv::v2::testing
