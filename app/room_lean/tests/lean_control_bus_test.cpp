/*
 * Checks which links the control bus sends to, what result it reports and what it hands to
 * subscribers. The fixture gives the bus a scripted host and a lookup from an optional peer name
 * to links; scripted links record what they are sent and can be set unready or refusing. Tests add
 * links first, then send or deliver on the bus and compare the records.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/detached_task.h"
#include "base/virtual_clock.h"
#include "room_lean/lean_control_bus.h"
#include "room_lean/testing/scripted_pair_link.h"

namespace qv::room_lean {
namespace {

using testing::ScriptedPairHost;
using testing::ScriptedPairLink;

class LeanControlBusTest : public ::testing::Test {
 protected:
  // Add each peer once: a second call would destroy the first link and list the name twice in
  // order. The returned reference stays valid as more peers are added, because the map holds
  // pointers.
  ScriptedPairLink& add(const std::string& peer, bool ready = true) {
    auto link = std::make_unique<ScriptedPairLink>(LeanCallLinkRequest{});
    link->isReady = ready;
    order.push_back(peer);
    return *(links[peer] = std::move(link));
  }
  bool reliable(std::optional<std::string> peer, std::string text) {
    bool result = false;
    // The result is read as soon as runDetached returns, so the send has to finish without
    // suspending. The coroutine also refers to locals of this function.
    auto run = [&]() -> QCoro::Task<void> {
      auto sending = bus.sendReliableText(std::move(peer), std::move(text));
      result = co_await std::move(sending);
    };
    base::runDetached(run(), "test send");
    return result;
  }

  base::VirtualClock clock;
  ScriptedPairHost host{clock};
  std::map<std::string, std::unique_ptr<ScriptedPairLink>> links;
  std::vector<std::string> order;
  // No name selects all links in the order they were added, and an unknown name gives an empty
  // list. Readiness is not filtered here, so the bus has to check it.
  LeanControlBusImpl bus{host, [this](const std::optional<std::string>& peer) {
                           std::vector<LeanPairLink*> out;
                           for (const auto& id : order)
                             if (!peer || *peer == id) out.push_back(links[id].get());
                           return out;
                         }};
};

TEST_F(LeanControlBusTest, SendsReachReadyLinksOnly) {
  auto& bob = add("bob");
  auto& carol = add("carol", false);
  // No link at all and a link that is not ready give the same answer, false.
  EXPECT_FALSE(reliable("dave", "x"));
  EXPECT_FALSE(reliable("carol", "x"));
  EXPECT_TRUE(carol.controlSent.empty());
  EXPECT_TRUE(reliable("bob", "to bob"));
  EXPECT_TRUE(reliable(std::nullopt, "to all"));
  EXPECT_EQ(bob.controlSent, (std::vector<std::string>{"to bob", "to all"}));
  EXPECT_TRUE(carol.controlSent.empty());

  const nlohmann::json tactile = {{"type", "stop"}};
  EXPECT_TRUE(bus.sendTactile(std::nullopt, tactile));
  EXPECT_EQ(bob.tactileSent, std::vector{tactile});
  EXPECT_FALSE(bus.sendTactile("carol", tactile));
}

TEST_F(LeanControlBusTest, OneRefusingLinkOfTwoStillCountsAsSent) {
  auto& bob = add("bob");
  auto& carol = add("carol");
  // Bob comes first in the lookup, so this also shows that a refusal does not end the loop before
  // carol.
  bob.accepts = false;
  EXPECT_TRUE(reliable(std::nullopt, "hi"));
  EXPECT_EQ(carol.controlSent, std::vector<std::string>{"hi"});
  const std::string text = "ping";
  EXPECT_TRUE(bus.sendLossy(
      std::nullopt, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  EXPECT_EQ(bob.lossySent, std::vector<std::string>{"ping"});
  // Now both links refuse, and a send that nobody accepts reports false.
  carol.accepts = false;
  EXPECT_FALSE(reliable(std::nullopt, "none"));
}

TEST_F(LeanControlBusTest, BrokenUtf8IsNotSent) {
  auto& bob = add("bob");
  // A lead byte without its continuation, a byte that never occurs in UTF-8, and an encoded
  // surrogate (U+D800).
  for (const std::vector<std::uint8_t>& bytes :
       {std::vector<std::uint8_t>{0xC3}, std::vector<std::uint8_t>{'a', 0xFF, 'b'},
        std::vector<std::uint8_t>{0xED, 0xA0, 0x80}}) {
    EXPECT_FALSE(bus.sendLossy("bob", bytes));
  }
  EXPECT_TRUE(bob.lossySent.empty());
  // The same lead byte as in the first broken case, now completed to U+00E9.
  const std::vector<std::uint8_t> accent = {0xC3, 0xA9};
  EXPECT_TRUE(bus.sendLossy("bob", accent));
  EXPECT_EQ(bob.lossySent, std::vector<std::string>{"\xC3\xA9"});
}

TEST_F(LeanControlBusTest, DeliveriesStopAtCloseAndTheStopGoesThroughTheHost) {
  std::vector<ControlIn> heard;
  auto sub = bus.incoming().subscribe([&](const ControlIn& item) { heard.push_back(item); });
  bus.deliver(ControlMessage{"bob", "hello"});
  bus.deliver(ControlPeerStop{"bob"});
  bus.emergencyStop();
  EXPECT_EQ(host.emergencyStops, 1);
  base::runDetached(bus.close(), "test close");
  bus.deliver(ControlTactile{"bob", {{"type", "x"}}});
  // The tactile item delivered after close is dropped, and the emergency stop added nothing to the
  // stream. It has to be an ASSERT because the next lines index both entries.
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(std::get<ControlMessage>(heard[0]).text, "hello");
  EXPECT_EQ(std::get<ControlPeerStop>(heard[1]).peer, "bob");
  EXPECT_TRUE(bus.closed());
}

}  // namespace
}  // namespace qv::room_lean
