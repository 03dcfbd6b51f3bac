/*
 * Drives SignalingService through a fake transport and a hand-moved clock, so rate limits can be
 * checked to the microsecond. Outgoing signals go through send or offer, pass the service's checks
 * and end up in the fake's sent list; incoming ones enter by the fake's receive and come out
 * through a subscription. Consent, the current room and the blocked set are shared state that the
 * service consults when a signal passes, so a test changes them between two signals and sees the
 * next one judged differently. Since time stands still unless a test advances it, signals sent in
 * a row compete for the same rate tokens.
 */
#include "feature_api/signaling_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/virtual_clock.h"
#include "feature_api/errors.h"
#include "feature_api/room_consent_registry.h"
#include "feature_api/testing/fake_transport.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::feature {
namespace {

using testing::FakeTransport;
using v2::testing::capture;

// The defaults make a kind that registers and passes easily: one signal per 100 ms, 512 bytes, no
// consent needed. A test then spells out just the limit it is about.
SignalingKind kind(std::string name, double rate = 10, int burst = 1, std::size_t maxBytes = 512,
                   bool consent = false, bool always = false) {
  SignalingKind k;
  k.name = std::move(name);
  k.ratePerSecond = rate;
  k.burst = burst;
  k.maxBytes = maxBytes;
  k.consent = consent;
  k.always = always;
  return k;
}

// Member order matters: the service is built from consents, room and clock, so they stand before
// it, and sub comes last so that it is destroyed first. The lambdas hold this, so a rig must stay
// where it was built. They read room and blocked when called, which lets a test change either one
// after setup.
struct SignalingRig {
  SignalingRig() {
    service.attachTransport(&transport);
    service.setBlockedPredicate([this](const std::string& id) { return blocked.count(id) != 0; });
    // Two ways for a validator to say no: "boom" makes it throw, "bad" makes it return false. The
    // receiving test expects both to end in a dropped signal, with no exception reaching the
    // transport.
    auto validated = kind("TOY_HELLO", 10, 1, 128);
    validated.validate = [](const Json& p) {
      if (p.contains("boom")) throw std::runtime_error("bad");
      return !p.contains("bad");
    };
    // The order of these kinds is checked by the attach test, which compares the transport's
    // accepted list with it.
    service.registerKinds("toys", {kind("TOY_CTRL", 45, 1, 8192, true), validated,
                                   kind("TOY_STOP", 10, 1, 128, false, true)});
    service.registerKinds("games", {kind("GAME_RT", 150, 64, 1100, true)});
  }
  // For sends that must finish at once and without an error. A test that expects an error calls
  // service.send through capture itself, since this helper would fail it.
  bool send(std::string k, Json payload = Json::object(),
            std::optional<std::string> to = std::nullopt) {
    auto out = capture(service.send(std::move(k), std::move(payload), std::move(to)));
    EXPECT_TRUE(out->done && !out->error);
    return out->value.value_or(false);
  }
  std::vector<InboundSignal> received;
  void listen() {
    sub = service.incoming().subscribe([this](const InboundSignal& s) { received.push_back(s); });
  }

  base::VirtualClock clock;
  RoomConsentRegistry consents;
  std::optional<std::string> room = "r1";
  std::set<std::string> blocked;
  FakeTransport transport;
  SignalingService service{consents, [this] { return room; }, clock};
  base::Subscription sub;
};

// Each test gets a fresh rig by inheritance. The table tests also build a SignalingRig per case,
// so that one case leaves nothing behind for the next.
struct SignalingTest : ::testing::Test, SignalingRig {};

TEST(SignalingRegistration, RefusesBadNamesReservedNamesOwnedNamesAndEmptyGates) {
  struct Case {
    std::vector<SignalingKind> kinds;
    std::string error;
  };
  // One capital and 2 to 31 more characters make a name of 3 to 32: "AB" is one too short, 33
  // letters are one too long.
  const std::string pattern = "must match ^[A-Z][A-Z0-9_]{2,31}$";
  const std::vector<Case> cases = {
      {{kind("AB")}, pattern},
      {{kind("abc")}, pattern},
      {{kind("1ABC")}, pattern},
      {{kind(std::string(33, 'A'))}, pattern},
      {{kind("CHAT")}, "reserved by the core"},
      {{kind("AUDIO_TEST_FRAME")}, "reserved by the core"},
      {{kind("OK_1", 0)}, "rate must be above 0"},
      {{kind("OK_1", -1)}, "rate must be above 0"},
      {{kind("OK_1", 10, 0)}, "burst must be at least 1"},
      {{kind("OWNED")}, "kind OWNED already owned by other"},
      {{kind("TWICE"), kind("TWICE")}, "kind TWICE already owned by mine"},
      // All or none: the good kind before the bad one is not kept either.
      {{kind("GOOD"), kind("bad")}, pattern},
  };
  for (const auto& c : cases) {
    base::VirtualClock clock;
    RoomConsentRegistry consents;
    // A new service per case, with "OWNED" already taken by another module. The room function
    // returns nothing, so registration is shown to work outside a call.
    SignalingService service(
        consents, [] { return std::nullopt; }, clock);
    service.registerKinds("other", {kind("OWNED")});
    // Either exception type passes, as long as its text is the expected one; an InvalidArgument
    // must also name "kind" as the argument at fault.
    try {
      service.registerKinds("mine", c.kinds);
      ADD_FAILURE() << c.error << ": registered";
    } catch (const InvalidArgument& e) {
      EXPECT_EQ(e.message(), c.error);
      EXPECT_EQ(e.name(), "kind");
    } catch (const StateError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    // Checked after every refusal: the failed call must leave no kind of its own behind and must
    // not disturb the other module's.
    EXPECT_EQ(service.registeredKinds(), (std::vector<std::string>{"OWNED"})) << c.error;
  }
  base::VirtualClock clock;
  RoomConsentRegistry consents;
  SignalingService service(
      consents, [] { return std::nullopt; }, clock);
  // Both ends of the allowed length, 3 and 32 characters.
  service.registerKinds("a", {kind("ABC"), kind(std::string(32, 'Z'))});
  EXPECT_EQ(service.registeredKinds().size(), 2u);
}

TEST_F(SignalingTest, GatesLetBurstsThroughThenOnePerInterval) {
  // GAME_RT needs consent; without the grant the count below would be 0 for a reason other than
  // the gate.
  consents.grant("r1", "games");
  consents.grant("r1", "toys");
  // rate 10, burst 1: 100 ms between signals.
  service.registerKinds("misc", {kind("SLOW", 10, 1)});
  EXPECT_TRUE(send("SLOW"));
  // One microsecond short of the interval. The refused try must not restart the wait: a single
  // microsecond later the next one passes.
  clock.advance(base::Micros(99'999));
  EXPECT_FALSE(send("SLOW"));
  clock.advance(base::Micros(1));
  EXPECT_TRUE(send("SLOW"));

  // GAME_RT: 64 at once, then one per 6667 µs.
  int allowed = 0;
  // The clock stands still in this loop, so no token comes back, and 100 tries yield exactly the
  // burst of 64.
  for (int i = 0; i < 100; ++i) allowed += send("GAME_RT");
  EXPECT_EQ(allowed, 64);
  // 1,000,000 / 150 is 6666.67 µs per token: 6666 is still too early, 6667 is enough for one
  // signal and not for a second.
  clock.advance(base::Micros(6666));
  EXPECT_FALSE(send("GAME_RT"));
  clock.advance(base::Micros(1));
  EXPECT_TRUE(send("GAME_RT"));
  EXPECT_FALSE(send("GAME_RT"));

  // A gate per target, and forgetting a participant refills theirs.
  EXPECT_TRUE(send("SLOW", Json::object(), "b"));
  EXPECT_TRUE(send("SLOW", Json::object(), "c"));
  EXPECT_FALSE(send("SLOW", Json::object(), "b"));
  service.forgetParticipant("b");
  EXPECT_TRUE(send("SLOW", Json::object(), "b"));
}

TEST(SignalingFitsWire, MeasuresTheUtf8TextAndRefusesDeepNesting) {
  // {"t":"…"} is 8 bytes plus the text.
  auto sized = [](std::size_t textBytes) { return Json{{"t", std::string(textBytes, 'x')}}; };
  // The number at the bottom counts as a level too: nested(16) is 16 arrays below the object and
  // the 1 at level 17, which is refused; nested(15) ends at level 16 and fits.
  auto nested = [](int levels) {
    Json value = 1;
    for (int i = 0; i < levels; ++i) value = Json::array({value});
    return Json{{"n", value}};
  };
  struct Case {
    std::string name;
    Json payload;
    std::size_t limit;
    bool fits;
  };
  // Sizes are bytes, not characters: the two accented letters take two bytes each, so 8 + 4 = 12
  // fits a limit of 12 and not 11. The empty object is the two braces.
  const std::vector<Case> cases = {
      {"exactly the limit", sized(92), 100, true},
      {"one byte more", sized(93), 100, false},
      {"multi-byte text", Json{{"t", "\xc3\xa9\xc3\xa9"}}, 12, true},
      {"multi-byte text over", Json{{"t", "\xc3\xa9\xc3\xa9"}}, 11, false},
      {"deepest allowed", nested(15), 1000, true},
      {"17 levels below the top", nested(16), 1000, false},
      {"not UTF-8", Json{{"t", "\xff"}}, 1000, false},
      {"empty", Json::object(), 2, true},
      {"numbers and nulls", Json{{"a", 1.5}, {"b", nullptr}, {"c", false}}, 30, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SignalingService::fitsWire(c.payload, c.limit), c.fits) << c.name;
    // The serialized text is the reference for the measurement. Text that is not UTF-8 would make
    // dump() throw, so it must stay out of this check.
    if (c.fits && c.name != "not UTF-8") {
      EXPECT_LE(c.payload.dump().size(), c.limit) << c.name;
    }
  }
}

TEST_F(SignalingTest, SendRefusesWhatBreaksTheRules) {
  consents.grant("r1", "toys");
  struct Case {
    std::string name;
    std::function<void(SignalingRig&)> arrange;
    std::string kind;
    Json payload;
    std::optional<std::string> to;
  };
  // Notable rows: the blocked target is tried with TOY_STOP, so even an always kind is not sent to
  // a blocked participant by name. The array is small and TOY_HELLO's validator would accept it,
  // so its refusal is about the shape. The 200 letters make 208 bytes against a limit of 128.
  const std::vector<Case> cases = {
      {"unregistered", {}, "BALL_SIGNAL", Json::object(), {}},
      {"not ready",
       [](SignalingRig& t) { t.transport.isReady = false; },
       "TOY_CTRL",
       Json::object(),
       {}},
      {"blocked target", {}, "TOY_STOP", Json::object(), "bad"},
      {"no consent",
       [](SignalingRig& t) { t.consents.revoke("r1", "toys"); },
       "TOY_CTRL",
       Json::object(),
       {}},
      {"outside a call", [](SignalingRig& t) { t.room.reset(); }, "TOY_CTRL", Json::object(), {}},
      {"type member", {}, "TOY_CTRL", Json{{"type", "X"}}, {}},
      {"too large", {}, "TOY_HELLO", Json{{"t", std::string(200, 'x')}}, {}},
      {"not a map", {}, "TOY_HELLO", Json::array(), {}},
  };
  for (const auto& c : cases) {
    // A fresh rig has full gates, so a refusal cannot come from a token an earlier case used.
    SignalingRig t;
    t.consents.grant("r1", "toys");
    t.blocked = {"bad"};
    if (c.arrange) c.arrange(t);
    EXPECT_FALSE(t.send(c.kind, c.payload, c.to)) << c.name;
    EXPECT_TRUE(t.transport.sent.empty()) << c.name;
  }

  // An always kind goes out while not ready, without consent or a call.
  transport.isReady = false;
  room.reset();
  EXPECT_TRUE(send("TOY_STOP", Json{{"all", true}}));
  // The second send at the same instant passes although the burst is 1: outgoing always kinds are
  // not held back by the rate.
  EXPECT_TRUE(send("TOY_STOP", Json{{"all", true}}));
  ASSERT_EQ(transport.sent.size(), 2u);
  // The service puts the type in front of the payload's own members.
  EXPECT_EQ(transport.sent[0].message.dump(), R"({"type":"TOY_STOP","all":true})");
  EXPECT_FALSE(capture(service.send("TOY_STOP", Json::object()))->error);
  SignalingService detached(
      consents, [] { return std::nullopt; }, clock);
  EXPECT_FALSE(*capture(detached.send("TOY_STOP", Json::object()))->value);
}

TEST_F(SignalingTest, OfferAnswersAtOnceWithSendsChecksAndToken) {
  struct Case {
    std::string name;
    std::function<void(SignalingRig&)> arrange;
    std::string to;
    bool admitted;
  };
  // The result says whether the signal was admitted, not whether it arrived: a failing transport
  // still gives true. An empty recipient is refused here, while send takes it as a broadcast.
  const std::vector<Case> cases = {
      {"admitted", {}, "peer", true},
      {"not ready", [](SignalingRig& t) { t.transport.isReady = false; }, "peer", false},
      {"no consent", [](SignalingRig& t) { t.consents.revoke("r1", "games"); }, "peer", false},
      {"blocked", {}, "bad", false},
      {"no recipient", {}, "", false},
      {"transport failure is dropped", [](SignalingRig& t) { t.transport.failFor = {"peer"}; },
       "peer", true},
  };
  for (const auto& c : cases) {
    SignalingRig t;
    t.consents.grant("r1", "games");
    t.blocked = {"bad"};
    if (c.arrange) c.arrange(t);
    EXPECT_EQ(t.service.offer("GAME_RT", Json{{"d", "AAEC"}}, c.to), c.admitted) << c.name;
    // The fake records nothing for a target it fails, so an admitted offer can still leave sent
    // empty.
    const bool handedOn = c.admitted && t.transport.failFor.empty();
    EXPECT_EQ(t.transport.sent.size(), handedOn ? 1u : 0u) << c.name;
  }
  // The rate token is the same one send takes: 64 at once, then refused.
  consents.grant("r1", "games");
  int admitted = 0;
  for (int i = 0; i < 70; ++i) admitted += service.offer("GAME_RT", Json{{"d", "AA=="}}, "peer");
  EXPECT_EQ(admitted, 64);
  EXPECT_FALSE(send("GAME_RT", Json{{"d", "AA=="}}, "peer"));
  // "p2" has an untouched gate, so only the size can refuse this: 1208 bytes against 1100.
  EXPECT_FALSE(service.offer("GAME_RT", Json{{"d", std::string(1200, 'A')}}, "p2"));  // size
}

TEST_F(SignalingTest, ReceivingChecksBlocksConsentRateSizeAndValidity) {
  listen();
  // A signal refused for lack of consent takes no token: v 2 follows at the same instant and
  // passes.
  transport.receive("a", Json{{"type", "TOY_CTRL"}, {"v", 1}});  // no consent
  consents.grant("r1", "toys");
  transport.receive("a", Json{{"type", "TOY_CTRL"}, {"v", 2}});
  transport.receive("a", Json{{"type", "TOY_CTRL"}, {"v", 3}});  // rate
  transport.receive("x", Json{{"type", "TOY_CTRL"}, {"v", 4}});  // blocked below
  blocked = {"x"};
  transport.receive("x", Json{{"type", "TOY_CTRL"}, {"v", 5}});
  transport.receive("x", Json{{"type", "TOY_STOP"}, {"v", 6}});  // always passes blocks
  transport.receive("x", Json{{"type", "TOY_STOP"}, {"v", 7}});  // 20/s per sender
  // Different senders from here on, so that each refusal is about the payload and not about an
  // emptied gate.
  transport.receive("b", Json{{"type", "TOY_HELLO"}, {"bad", 1}});
  transport.receive("c", Json{{"type", "TOY_HELLO"}, {"boom", 1}});
  transport.receive("d", Json{{"type", "TOY_HELLO"}, {"t", std::string(200, 'x')}});
  transport.receive("e", Json{{"type", 7}});
  transport.receive("e", Json{{"type", "CHAT"}});
  transport.receive("e", Json{{"type", "TOY_HELLO"}, {"ok", true}});
  room.reset();
  transport.receive("f", Json{{"type", "TOY_CTRL"}});  // outside a call

  std::vector<std::string> got;
  for (const auto& s : received) got.push_back(s.from + ":" + s.type + ":" + s.payload.dump());
  EXPECT_EQ(got, (std::vector<std::string>{R"(a:TOY_CTRL:{"v":2})", R"(x:TOY_CTRL:{"v":4})",
                                           R"(x:TOY_STOP:{"v":6})", R"(e:TOY_HELLO:{"ok":true})"}));
  EXPECT_EQ(received[0].moduleId, "toys");
  // 50 ms is one interval at 20 per second. At the 10 per second TOY_STOP was registered with,
  // this signal would still be too early.
  clock.advance(base::Millis(50));
  transport.receive("x", Json{{"type", "TOY_STOP"}, {"v", 8}});
  EXPECT_EQ(received.size(), 5u);
}

TEST_F(SignalingTest, BroadcastsFanOutWhileBlockedParticipantsArePresent) {
  consents.grant("r1", "toys");
  std::optional<std::vector<std::string>> targets;
  // No list means one untargeted broadcast; a list means one copy for each target in it that is
  // not blocked.
  service.setBroadcastTargets([&] { return targets; });
  EXPECT_TRUE(send("TOY_CTRL"));
  ASSERT_EQ(transport.sent.size(), 1u);
  EXPECT_FALSE(transport.sent[0].target);

  // At 45 per second a token is back after about 22 ms, so a step of 100 ms refills the gates.
  clock.advance(base::Millis(100));
  transport.sent.clear();
  targets = std::vector<std::string>{"b", "c", "bad"};
  blocked = {"bad"};
  EXPECT_TRUE(send("TOY_CTRL"));
  EXPECT_FALSE(send("TOY_CTRL"));  // each target has a gate of its own, now empty
  ASSERT_EQ(transport.sent.size(), 2u);
  EXPECT_EQ(transport.sent[0].target, "b");
  EXPECT_EQ(transport.sent[1].target, "c");

  // An empty target text is a broadcast too, never a way around the fan-out.
  clock.advance(base::Millis(100));
  transport.sent.clear();
  EXPECT_TRUE(send("TOY_CTRL", Json::object(), ""));
  EXPECT_EQ(transport.sent.size(), 2u);

  // A failing copy stops an ordinary kind; an always kind goes on.
  transport.sent.clear();
  transport.failFor = {"b"};
  clock.advance(base::Millis(100));
  // "b" comes first and fails, so "c" gets no copy. The count of 1 below proves it, as sent was
  // cleared before this line and holds only the TOY_STOP copy.
  EXPECT_TRUE(capture(service.send("TOY_CTRL", Json::object()))->error);
  EXPECT_TRUE(send("TOY_STOP"));
  ASSERT_EQ(transport.sent.size(), 1u);
  EXPECT_EQ(transport.sent[0].target, "c");
  // An always kind reports an error once no copy at all got through. With an empty target list
  // there is nothing to fail, and the answer is a plain false.
  transport.failFor = {"b", "c"};
  EXPECT_TRUE(capture(service.send("TOY_STOP", Json::object()))->error);
  targets = std::vector<std::string>{};
  EXPECT_FALSE(send("TOY_STOP"));
}

TEST_F(SignalingTest, GatesStayBoundedUnderAMillionSenders) {
  for (int i = 0; i < 1'000'000; ++i) {
    transport.receive("p" + std::to_string(i), Json{{"type", "TOY_HELLO"}});
    ASSERT_LE(service.gateCount(), SignalingService::kMaxGates);
    // These steps add up to 10 ms, while a TOY_HELLO gate needs 100 ms to refill. The limit must
    // therefore hold even when no gate is full again.
    if (i % 1000 == 0) clock.advance(base::Micros(10));
  }
  // Full gates go first: after a second they would all be full.
  clock.advance(base::Millis(1000));
  transport.receive("late", Json{{"type", "TOY_HELLO"}});
  EXPECT_LE(service.gateCount(), SignalingService::kMaxGates);
  service.resetRateLimits();
  EXPECT_EQ(service.gateCount(), 0u);
}

TEST_F(SignalingTest, AttachingGivesTheTransportTheRegisteredKinds) {
  // The rig attaches the transport before it registers anything, so these kinds arrived through
  // later registrations. A transport attached afterwards gets the whole list at once, five kinds
  // by then.
  EXPECT_EQ(transport.accepted,
            (std::vector<std::string>{"TOY_CTRL", "TOY_HELLO", "TOY_STOP", "GAME_RT"}));
  service.registerKinds("more", {kind("LATE_KIND")});
  EXPECT_EQ(transport.accepted.back(), "LATE_KIND");
  int readyEvents = 0;
  auto s = service.readyChanges().subscribe([&] { ++readyEvents; });
  transport.announceReady();
  EXPECT_EQ(readyEvents, 1);
  FakeTransport other;
  service.attachTransport(&other);
  // The replaced transport is no longer listened to, so the count stays at 1.
  transport.announceReady();
  EXPECT_EQ(readyEvents, 1);
  EXPECT_EQ(other.accepted.size(), 5u);
}

}  // namespace
}  // namespace qv::feature
