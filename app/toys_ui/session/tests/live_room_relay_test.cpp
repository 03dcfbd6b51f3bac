// The live-room transport and relay over a real extension channel bound to
// a recording sender.
#include <gtest/gtest.h>

#include "toys/testing/task_result.h"
#include "toys_ui/session/live_room_relay.h"

namespace qv::toys_ui {
namespace {

using feature::Json;

// The channel is declared before the relay, the transport and the subscription, so it outlives
// them all on destruction.
struct Fixture {
  Fixture() {
    channel.bind([this] { return connected; }, [](const Json&) { return false; }, this,
                 [this](Json m) -> QCoro::Task<> {
                   sent.push_back(m);
                   co_return;
                 });
    // TOY_CTRL is left out on purpose, as the kind that both tests expect to be dropped.
    transport.setAcceptedKinds({"TOY_BALL", "GAME_STATE"});
    sub = transport.incoming().subscribe([this](const feature::RawSignal& s) { got.push_back(s); });
  }
  void send(Json body, std::optional<std::string> to, bool lossy = false) {
    toys::testing::start(transport.send(std::move(body), lossy, std::move(to)));
  }
  feature::LiveExtensionChannel channel;
  bool connected = true;
  std::vector<Json> sent;
  std::vector<feature::RawSignal> got;
  std::shared_ptr<SessionLiveRoomRelay> relay = std::make_shared<SessionLiveRoomRelay>(channel);
  SessionLiveRoomTransport transport{relay};
  base::Subscription sub;
};

TEST(LiveRoomRelay, AddressingAndAcceptedKinds) {
  Fixture f;
  EXPECT_TRUE(f.channel.accepts("TOY_BALL"));  // the accepted kinds reach the channel
  struct Row {
    Json body;
    std::optional<std::string> to;
    bool lossy;
    std::optional<Json> wire;  // none: nothing sent
  } rows[] = {
      {{{"type", "GAME_STATE"}, {"v", 1}},
       std::nullopt,
       false,
       Json{{"type", "GAME_STATE"}, {"v", 1}}},
      {{{"type", "GAME_STATE"}, {"v", 1}}, "", false, Json{{"type", "GAME_STATE"}, {"v", 1}}},
      {{{"type", "GAME_STATE"}, {"v", 1}},
       "bob",
       false,
       Json{{"type", "GAME_STATE"}, {"v", 1}, {"to", "bob"}}},
      {{{"type", "TOY_BALL"}, {"v", 1}},
       "bob",
       true,
       Json{{"type", "TOY_BALL"}, {"v", 1}, {"to", "bob"}}},
      {{{"type", "TOY_CTRL"}, {"v", 1}}, "bob", false, std::nullopt},
  };
  // The rows show that a missing and an empty addressee give the same wire body, that the lossy
  // flag leaves no trace in it, and that a refused kind sends nothing.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.body.dump());
    f.sent.clear();
    f.send(r.body, r.to, r.lossy);
    if (!r.wire) {
      EXPECT_TRUE(f.sent.empty());
      continue;
    }
    ASSERT_EQ(f.sent.size(), 1u);
    // Whole bodies are compared, so a stray "to": null in an unaddressed message would fail here.
    EXPECT_EQ(f.sent[0], *r.wire);
  }
}

TEST(LiveRoomRelay, ReceivingReadinessAndBadEnvelopes) {
  Fixture f;
  // The payload expected below has lost "from" and "to". The relay and transport pass it on
  // unchanged, so the channel removes them; the sender survives as the signal's own field.
  f.channel.deliver("carol", Json{{"type", "TOY_BALL"}, {"from", "carol"}, {"to", "me"}, {"v", 1}});
  f.channel.deliver("carol", Json{{"type", "TOY_CTRL"}, {"v", 1}});
  ASSERT_EQ(f.got.size(), 1u);
  EXPECT_EQ(f.got[0].from, "carol");
  EXPECT_EQ(f.got[0].payload, (Json{{"type", "TOY_BALL"}, {"v", 1}}));
  EXPECT_TRUE(f.transport.ready());
  // Readiness is asked of the channel on each call, so flipping the flag shows at once without any
  // event.
  f.connected = false;
  EXPECT_FALSE(f.transport.ready());
  // These go straight to the relay, past the transport's filter, to reach its own checks: a text
  // "msg", then none at all.
  toys::testing::start(f.relay->send(Json{{"to", "bob"}, {"msg", "text"}}));
  toys::testing::start(f.relay->send(Json{{"to", "bob"}}));
  f.connected = true;
  // An array is not an object either. The channel is connected again here, so a closed connection
  // cannot be why nothing is sent.
  toys::testing::start(f.relay->send(Json{{"to", "bob"}, {"msg", Json::array()}}));
  EXPECT_TRUE(f.sent.empty());
}

}  // namespace
}  // namespace qv::toys_ui
