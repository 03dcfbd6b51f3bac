/*
 * Checks LeanLinkSender against a scripted connection that records what reaches it. A send goes
 * out when a connection is attached, the gate was opened after that attach, and the connection
 * accepts the call; otherwise the result tells closed from refused. Detaching takes away both the
 * connection and the open gate. The last test shares one sender between two threads and compares
 * the recorded ticks after they have joined.
 */
#include "room_media/lean/lean_link_sender.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/clock.h"
#include "lean/lean_status.h"
#include "room_media/lean/testing/scripted_lean_connection.h"

namespace qv::room_media {
namespace {

using testing::ScriptedLeanConnection;

const std::vector<std::uint8_t> kRange{9, 1, 2, 3, 9};

TEST(LeanLinkSender, TheGateAndTheConnectionDecideAnotherThreadsSend) {
  base::RealClock clock;
  struct Case {
    const char* name;
    bool attached;
    bool open;
    bool failing;
    LeanRangeSend result;
  };
  const Case cases[] = {
      {"open over a connection", true, true, false, LeanRangeSend::sent},
      {"the link not ready", true, false, false, LeanRangeSend::closed},
      {"no connection", false, true, false, LeanRangeSend::closed},
      {"the connection refuses", true, true, true, LeanRangeSend::refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLeanConnection connection;
    // With this entry the gate lets the send through and the connection itself says no, which has
    // to come back as refused rather than closed.
    if (c.failing) connection.failing["sendAudioRange"] = lean::LeanStatus::closed;
    LeanLinkSender sender(clock);
    if (c.attached) sender.attach(&connection);
    sender.setOpen(c.open);
    LeanRangeSend result = LeanRangeSend::closed;
    // The join comes before result and connection.audio are read, so the checks below need no
    // lock.
    std::thread([&] { result = sender.sendGatedRange(kRange, 20, 3, 1, true, 5); }).join();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(connection.audio.size(), c.result == LeanRangeSend::sent ? 1u : 0u);
  }
}

TEST(LeanLinkSender, DetachClosesTheGateAndKeepsTheConnectionOut) {
  base::RealClock clock;
  ScriptedLeanConnection connection;
  LeanLinkSender sender(clock);
  sender.attach(&connection);
  sender.setOpen(true);
  sender.detach();
  EXPECT_FALSE(sender.open());
  EXPECT_EQ(sender.sendGatedRange(kRange, 20, 3, 1, true, 5), LeanRangeSend::closed);
  EXPECT_FALSE(sender.sendFrame(20, {}, false, std::nullopt));
  sender.attach(&connection);  // a new connection starts closed
  EXPECT_FALSE(sender.open());
  EXPECT_TRUE(connection.audio.empty());
}

TEST(LeanLinkSender, BothThreadsDrawTicksFromOneRisingClock) {
  base::RealClock clock;
  ScriptedLeanConnection connection;
  LeanLinkSender sender(clock);
  sender.attach(&connection);
  sender.setOpen(true);
  std::thread media([&] {
    // These 300 ranges plus the 100 keep-alives and 200 frames of the main thread make the 600
    // entries expected below. The strict rise shows that no tick is handed out twice, whichever
    // thread asks.
    for (std::int64_t n = 100; n < 400; ++n) sender.sendGatedRange(kRange, 20, 3, 1, true, n);
  });
  for (int i = 0; i < 300; ++i) {
    if (i % 3 == 0)
      sender.keepAlive(0);
    else
      sender.sendFrame(20, {}, false, std::nullopt);
  }
  media.join();
  ASSERT_EQ(connection.audio.size(), 600u);
  for (std::size_t i = 1; i < connection.audio.size(); ++i)
    EXPECT_GT(connection.audio[i].tick, connection.audio[i - 1].tick) << i;
}

}  // namespace
}  // namespace qv::room_media
