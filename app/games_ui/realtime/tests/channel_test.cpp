// Realtime frames over the signalling service: what goes out, what is let
// in, and that refusals are not counted as sent.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/virtual_clock.h"
#include "feature_api/room_consent_registry.h"
#include "feature_api/signaling_service.h"
#include "feature_api/testing/fake_transport.h"
#include "games_ui/realtime/signaling_realtime_channel.h"

namespace qv::games {
namespace {

using feature::Json;

// Puts the channel on a real signalling service with a fake transport below it, so the service's
// own checks take part in the tests. Members are destroyed in reverse order: the subscription goes
// first, then the channel, and only later the service, transport and registry beneath them.
struct ChannelRig {
  ChannelRig() {
    feature::SignalingKind rt;
    rt.name = "GAME_RT";
    rt.ratePerSecond = 150;
    rt.burst = 64;
    rt.maxBytes = 1100;
    // Makes sending depend on the grant for room r1 below, which a test revokes to provoke a
    // refusal.
    rt.consent = true;
    rt.lossy = true;
    service.registerKinds("games", {rt});
    // A second module's kind, registered so that TOY_RT is known to the service and the channel
    // has to tell the two apart.
    feature::SignalingKind other;
    other.name = "TOY_RT";
    other.maxBytes = 1100;
    other.ratePerSecond = 100;
    other.burst = 10;
    service.registerKinds("toys", {other});
    service.attachTransport(&transport);
    service.setBlockedPredicate([this](const std::string& id) { return id == blocked; });
    consents.grant("r1", "games");
    sub = channel.link().frames().subscribe(
        [this](const std::vector<std::uint8_t>& p) { payloads.push_back(p); });
  }
  // A snapshot frame from `from` with sequence number seq.
  void deliver(const std::string& from, Json payload, const std::string& type = "GAME_RT") {
    payload["type"] = type;
    transport.receive(from, std::move(payload));
  }
  // Kind 1, the sequence number high byte first, then the payload 7, 8; seq 1 gives AQABBwg=.
  static std::string frame(std::uint16_t seq) {
    const std::string bytes = {1, static_cast<char>(seq >> 8), static_cast<char>(seq & 0xFF), 7, 8};
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
  }

  base::VirtualClock clock;
  feature::RoomConsentRegistry consents;
  feature::testing::FakeTransport transport;
  std::string blocked;
  feature::SignalingService service{consents, [] { return std::optional<std::string>("r1"); },
                                    clock};
  bool gateOpen = true;
  SignalingRealtimeChannel channel{[this] { return gateOpen; }, "peer", service, clock};
  std::vector<std::vector<std::uint8_t>> payloads;
  base::Subscription sub;
};

TEST(RealtimeChannel, SendsBase64ToThePeerAndReportsRefusals) {
  ChannelRig r;
  // 01 00 01 encodes as AQAB and FF 00 10 as /wAQ. The 0xFF byte brings in a slash, which the
  // URL-safe alphabet would write as an underscore.
  const std::vector<std::uint8_t> payload = {0xFF, 0x00, 0x10};
  ASSERT_TRUE(r.channel.link().sendSnapshot(payload));
  ASSERT_EQ(r.transport.sent.size(), 1u);
  const auto& sent = r.transport.sent[0];
  EXPECT_EQ(sent.target, "peer");
  EXPECT_TRUE(sent.lossy);
  EXPECT_EQ(sent.message["type"], "GAME_RT");
  EXPECT_EQ(sent.message["d"], "AQAB/wAQ");  // kind 1, seq 1, payload
  EXPECT_EQ(r.channel.link().stats().sent, 1);

  // Not ready: nothing sent, nothing counted, the sequence number reused.
  r.transport.isReady = false;
  EXPECT_FALSE(r.channel.link().sendSnapshot(payload));
  r.transport.isReady = true;
  // Refused by the service (consent gone): not counted as sent either.
  r.consents.revoke("r1", "games");
  EXPECT_FALSE(r.channel.link().sendSnapshot(payload));
  r.consents.grant("r1", "games");
  EXPECT_EQ(r.channel.link().stats().sent, 1);
  ASSERT_TRUE(r.channel.link().sendSnapshot(payload));
  EXPECT_EQ(r.transport.sent.back().message["d"], "AQAC/wAQ");  // seq 2, not 4
}

TEST(RealtimeChannel, OnlyThePeersWellFormedFramesGetThrough) {
  struct Case {
    const char* what;
    std::function<void(ChannelRig&)> act;
  } dropped[] = {
      {"another sender",
       [](ChannelRig& r) {
         r.deliver("stranger", {{"d", ChannelRig::frame(1)}});
       }},
      {"gate closed",
       [](ChannelRig& r) {
         r.gateOpen = false;
         r.deliver("peer", {{"d", ChannelRig::frame(1)}});
       }},
      {"another module's kind",
       [](ChannelRig& r) {
         r.deliver("peer", {{"d", ChannelRig::frame(1)}}, "TOY_RT");
       }},
      {"d of 1001 characters",
       [](ChannelRig& r) {
         // One character over kMaxText, yet below the kind's 1100 bytes.
         r.deliver("peer", {{"d", std::string(1001, 'A')}});
       }},
      {"d not a string",
       [](ChannelRig& r) {
         r.deliver("peer", {{"d", 5}});
       }},
      {"d not base64",
       [](ChannelRig& r) {
         // The asterisk lies outside the alphabet. A decoder that skipped it would still get 01 00
         // 01 and two more bytes, which reads as kind 1, seq 1.
         r.deliver("peer", {{"d", "AQAB*wAQ"}});
       }},
      {"after dispose",
       [](ChannelRig& r) {
         r.channel.dispose();
         r.deliver("peer", {{"d", ChannelRig::frame(1)}});
       }},
  };
  for (const auto& c : dropped) {
    // A fresh rig per case, so that a closed gate or a disposed channel does not carry over.
    ChannelRig r;
    c.act(r);
    EXPECT_TRUE(r.payloads.empty()) << c.what;
    // A recv of 0 shows that the link did not count the frame, not just that no payload came out.
    EXPECT_EQ(r.channel.link().stats().recv, 0) << c.what;
  }
  // The counterpart: the same frame from the peer through an open gate arrives, with its 3 header
  // bytes removed.
  ChannelRig r;
  r.deliver("peer", {{"d", ChannelRig::frame(1)}});
  ASSERT_EQ(r.payloads.size(), 1u);
  EXPECT_EQ(r.payloads[0], (std::vector<std::uint8_t>{7, 8}));
  r.channel.dispose();
  EXPECT_FALSE(r.channel.link().sendInput(std::vector<std::uint8_t>{1}));
}

}  // namespace
}  // namespace qv::games
