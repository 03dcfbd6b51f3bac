/*
 * Checks the layer that carries game envelopes over the shared signaling service of a call. A
 * table fixes the limits and the validator of each signal kind, which the service applies once the
 * kinds are registered. Above it, a transport bound to one peer passes on valid game signals from
 * that peer and reports the outcome of each send as a bool. The service, the consent registry and
 * the virtual clock are real, and only the wire below is a fake. Further tests cover how the peer
 * and the own id are found among the participants, and the extras carried in a hello.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/virtual_clock.h"
#include "feature_api/room_consent_registry.h"
#include "feature_api/signaling_service.h"
#include "feature_api/testing/fake_transport.h"
#include "games_ui/session/game_signaling.h"
#include "games_ui/session/testing/session_rig.h"
#include "games_ui/session/testing/test_game.h"

namespace qv::games {
namespace {

Json envelopeOf(const std::string& type) {
  GameEnvelope e;
  e.gameId = "tapper";
  e.sessionId = "0a1b2c3d";
  e.type = type;
  return e.toJson();
}

TEST(GameSignalingKinds, Table) {
  // The last three flags work together. A kind with consent alone is dropped once consent is
  // withdrawn, while one that also has always set still passes, so a game can be declined or ended
  // without consent. Rows are compared by position, so the order counts too.
  struct Row {
    const char* name;
    std::size_t bytes;
    double rate;
    int burst;
    bool consent, always, lossy;
  };
  const std::vector<Row> rows = {
      {"GAME_HELLO", 2048, 2, 1, false, false, false},
      {"GAME_INVITE", 2048, 2, 1, false, false, false},
      {"GAME_ACCEPT", 1024, 2, 1, true, false, false},
      {"GAME_DECLINE", 1024, 2, 1, true, true, false},
      {"GAME_ACTION", 4096, 20, 1, true, false, false},
      {"GAME_STATE", 16384, 15, 1, true, false, false},
      {"GAME_END", 1024, 2, 1, true, true, false},
      {"GAME_RESYNC", 1024, 1, 1, true, false, false},
      {"GAME_LEAVE", 1024, 2, 1, true, true, false},
      {"GAME_RT_CTRL", 2048, 4, 1, true, false, false},
      {"GAME_RT", 1100, 150, 64, true, false, true},
  };
  const auto kinds = gameSignalingKinds();
  // The loop indexes both lists by the same i, so a difference in length has to stop the test
  // here.
  ASSERT_EQ(kinds.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& k = kinds[i];
    const auto& r = rows[i];
    EXPECT_EQ(k.name, r.name);
    EXPECT_EQ(k.maxBytes, r.bytes) << r.name;
    EXPECT_EQ(k.ratePerSecond, r.rate) << r.name;
    EXPECT_EQ(k.burst, r.burst) << r.name;
    EXPECT_EQ(k.consent, r.consent) << r.name;
    EXPECT_EQ(k.always, r.always) << r.name;
    EXPECT_EQ(k.lossy, r.lossy) << r.name;
    // The first ten kinds wrap an envelope under "e", and its type must equal the name of the
    // kind. The eleventh, GAME_RT, carries a plain string under "d" and is checked after the loop.
    if (i < 10) {
      EXPECT_TRUE(k.validate(Json{{"e", envelopeOf(r.name)}})) << r.name;
      EXPECT_FALSE(k.validate(Json{{"e", envelopeOf("GAME_OTHER")}})) << r.name;
      EXPECT_FALSE(k.validate(Json{{"e", 1}})) << r.name;
      EXPECT_FALSE(k.validate(Json::object())) << r.name;
    }
  }
  const auto& rt = kinds.back().validate;
  // Exactly 1000 characters are still accepted and 1001 are not, a limit of its own below the
  // kind's 1100 bytes.
  EXPECT_TRUE(rt(Json{{"d", std::string(1000, 'A')}}));
  EXPECT_FALSE(rt(Json{{"d", std::string(1001, 'A')}}));
  EXPECT_FALSE(rt(Json{{"d", 5}}));
  EXPECT_FALSE(rt(Json::object()));
}

struct ServiceRig {
  base::VirtualClock clock;
  feature::RoomConsentRegistry consents;
  // The service keeps using the registry and the clock, so both are declared before it and outlive
  // it. The fixed room name is the one under which the tests grant consent.
  feature::SignalingService service{consents, [] { return std::optional<std::string>("room"); },
                                    clock};
  feature::testing::FakeTransport fake;
  ServiceRig() {
    service.registerKinds(kGamesModuleId, gameSignalingKinds());
    // A kind of a second module, so that a signal from outside the games module can be received.
    service.registerKinds(
        "toys", {feature::SignalingKind{.name = "TOY_PING", .ratePerSecond = 50, .maxBytes = 512}});
    service.attachTransport(&fake);
  }
  // A signal as the wire carries it: its kind as "type" plus the payload.
  void receive(const std::string& from, const std::string& kind, Json payload) {
    Json wire = {{"type", kind}};
    for (auto it = payload.begin(); it != payload.end(); ++it) wire[it.key()] = *it;
    fake.receive(from, wire);
    // One second between signals keeps them clear of the rate limits, so a dropped signal in these
    // tests has another cause.
    clock.advance(std::chrono::seconds(1));
  }
};

TEST(SignalingGameTransport, InboundAcceptance) {
  ServiceRig rig;
  SignalingGameTransport transport("bob", rig.service);
  std::vector<std::string> got;
  auto sub = transport.incoming().subscribe([&](const GameEnvelope& e) { got.push_back(e.type); });

  // Consent is granted first, so the signals dropped before the revocation are not dropped for
  // lack of it.
  rig.consents.grant("room", kGamesModuleId);
  rig.receive("bob", "GAME_HELLO", {{"e", envelopeOf("GAME_HELLO")}});
  rig.receive("carol", "GAME_HELLO", {{"e", envelopeOf("GAME_HELLO")}});  // other sender
  rig.receive("bob", "TOY_PING", {{"e", envelopeOf("TOY_PING")}});        // other module
  rig.receive("bob", "GAME_ACTION", {{"e", envelopeOf("GAME_STATE")}});   // mistyped
  rig.receive("bob", "GAME_STATE", {{"e", Json{{"v", "one"}}}});          // not an envelope
  rig.receive("bob", "GAME_ACCEPT", {{"e", envelopeOf("GAME_ACCEPT")}});
  rig.consents.revoke("room", kGamesModuleId);
  rig.receive("bob", "GAME_ACCEPT", {{"e", envelopeOf("GAME_ACCEPT")}});  // needs consent
  rig.receive("bob", "GAME_END", {{"e", envelopeOf("GAME_END")}});        // always
  EXPECT_EQ(got, (std::vector<std::string>{"GAME_HELLO", "GAME_ACCEPT", "GAME_END"}));

  transport.dispose();
  // The subscription is still held, so the silence comes from disposing of the transport.
  rig.receive("bob", "GAME_END", {{"e", envelopeOf("GAME_END")}});
  EXPECT_EQ(got.size(), 3u);
}

TEST(SignalingGameTransport, SendResults) {
  ServiceRig rig;
  SignalingGameTransport transport("bob", rig.service);
  std::vector<bool> results;
  auto sendOne = [&](const std::string& type, Json payload = Json::object()) {
    GameEnvelope e;
    e.gameId = "tapper";
    e.sessionId = "0a1b2c3d";
    e.type = type;
    e.payload = std::move(payload);
    transport.send(e, [&](bool ok) { results.push_back(ok); });
    rig.clock.advance(std::chrono::seconds(1));
  };
  sendOne("GAME_HELLO");
  sendOne("GAME_STATE");  // no consent yet
  rig.consents.grant("room", kGamesModuleId);
  sendOne("GAME_STATE");
  // 17000 characters exceed the 16384 bytes that GAME_STATE allows.
  sendOne("GAME_STATE", Json{{"pad", std::string(17000, 'x')}});  // over its limit
  sendOne("GAME_NOPE");                                           // not a kind
  rig.fake.failFor = {"bob"};
  sendOne("GAME_STATE");  // the transport throws: false, not an exception
  // Each send reports exactly once, in order. The first needs no consent, the second lacks it and
  // the third has it. The last three fail on size, on an unknown kind and on the wire.
  EXPECT_EQ(results, (std::vector<bool>{true, false, true, false, false, false}));
  // Refused signals never reach the wire, so only the two that reported true are recorded.
  ASSERT_EQ(rig.fake.sent.size(), 2u);
  EXPECT_EQ(rig.fake.sent[0].message.at("type"), "GAME_HELLO");
  EXPECT_EQ(rig.fake.sent[0].message.at("e").at("type"), "GAME_HELLO");
  EXPECT_EQ(rig.fake.sent[0].target, "bob");
}

// A host that knows only its participants. The services the call context has no need of abort, so
// using one would end the test run at once instead of passing unnoticed.
class ParticipantsHost final : public feature::FeatureHostApi {
 public:
  std::vector<feature::ParticipantRef> list;
  feature::SignalingService& signalingService() override { std::abort(); }
  feature::RoomConsentRegistry& consents() override { std::abort(); }
  feature::AudioAnalysisHub& audioAnalysis() override { std::abort(); }
  feature::LiveExtensionChannel& liveExtensions() override { std::abort(); }
  std::unique_ptr<feature::ModuleStorage> storageFor(const std::string&) override { return {}; }
  const std::optional<feature::CallInfo>& currentCall() const override { return call; }
  const std::vector<feature::ParticipantRef>& participants() const override { return list; }
  feature::CallChrome& callChrome() override { std::abort(); }
  feature::GameStatePort* gameStatePort() const override { return nullptr; }
  docs::AccountDocs* accountDocs() const override { return nullptr; }
  const std::optional<std::string>& accountUsername() const override { return name; }
  bool devBuild() const override { return false; }
  const feature::AppCapabilities& capabilities() const override { return caps; }
  base::Broadcast<feature::AppCapabilities>& capabilityChanges() override { return capsChanges; }
  QWidget* overlayContext() const override { return nullptr; }
  void invalidateSlots() override {}
  void attachLiveTransport(std::shared_ptr<feature::SignalingTransport>) override {}
  base::Subscription listen(std::function<void()>) override { return {}; }

  // The getters above return references, so even the values that stay empty need storage that
  // lives as long as the host.
  std::optional<feature::CallInfo> call;
  std::optional<std::string> name;
  feature::AppCapabilities caps;
  base::Broadcast<feature::AppCapabilities> capsChanges;
};

TEST(HostGameCallContext, Table) {
  struct Case {
    std::vector<feature::ParticipantRef> list;
    std::string peer, self;
    bool bobBlocked;
  };
  // The peer is the first participant not marked as self, wherever self stands in the list: in the
  // second row bob comes before me, and cy is passed over. A missing peer or self gives an empty
  // id. bob counts as blocked in the rows where he is not in the call, and an empty id is blocked
  // in all of them.
  const std::vector<Case> cases = {
      {{{"me", "Me", true, false}, {"bob", "Bob", false, false}}, "bob", "me", false},
      {{{"bob", "Bob", false, false}, {"me", "Me", true, false}, {"cy", "Cy", false, false}},
       "bob",
       "me",
       false},
      {{{"me", "Me", true, false}}, "", "me", true},
      {{{"cy", "Cy", false, false}}, "cy", "", true},
      {{}, "", "", true},
  };
  for (const auto& c : cases) {
    ParticipantsHost host;
    host.list = c.list;
    HostGameCallContext ctx(host);
    EXPECT_EQ(ctx.peerId(), c.peer);
    EXPECT_EQ(ctx.selfId(), c.self);
    EXPECT_EQ(ctx.isBlocked("bob"), c.bobBlocked);
    EXPECT_TRUE(ctx.isBlocked(""));
  }
}

TEST(GameExtensions, HelloCarriesExtrasOnlyWithProviders) {
  testing::Rig rig(std::vector<GameDefinition>{testing::testGameDefinition()});
  // Registered before the join, because the hellos go out during it. The map is static, so both
  // sides of the rig send the same extras.
  GameExtensions::helloExtras()["tapper"] = [] { return Json{{"level", 3}}; };
  rig.join();
  // Cleared as soon as the hellos are out, so the provider does not leak into the hellos of later
  // tests.
  GameExtensions::helloExtras().clear();
  const auto& hello = rig.a.inbound.front();
  EXPECT_EQ(hello.payload.at("e").at("payload").at("extras"), (Json{{"tapper", {{"level", 3}}}}));
  EXPECT_EQ(rig.a.controller->peerExtras(), (Json{{"tapper", {{"level", 3}}}}));
}

}  // namespace
}  // namespace qv::games
