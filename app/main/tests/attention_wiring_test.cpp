// Desktop attention's rules and gate, and the desktop settings' one key.
#include "main/wiring/attention_wiring.h"

#include <gtest/gtest.h>

#include "calls/call_values.h"
#include "desktop_shell/desktop_background_controller.h"
#include "fake_app_host.h"
#include "main/wiring/desktop_wiring.h"
#include "persistence/app_persistence.h"

namespace qv::app {
namespace {

// The defaults describe a message that does alert: conversation c1 is not in the muted set used
// below, and both flags keep their default values. Each case then changes one thing.
AttentionMessage message(std::string sender, std::string name, std::string text = "hi") {
  AttentionMessage m;
  m.conversationId = "c1";
  m.senderId = std::move(sender);
  m.senderName = std::move(name);
  m.text = std::move(text);
  return m;
}

// Each case pairs a message with the exact alert expected, or nullopt when nothing may be shown.
// The case name is printed on failure, because the loop reports every mismatch from the same line.
TEST(Attention, WhichMessagesRaiseAnAlert) {
  const auto blocked = [](const std::string& id) { return id == "mallory"; };
  auto system = message("ana", "Ana");
  system.system = true;
  auto deleted = message("ana", "Ana");
  deleted.deleted = true;
  auto group = message("ana", "");
  group.groupName = "Climbers";
  auto muted = message("ana", "Ana");
  muted.conversationId = "quiet";
  // An empty sender name, or one that merely repeats the id, is looked up among the friends. So
  // "ana" becomes "Ana", while "zed", whom the lookup doesn't know, gives the title "New message"
  // and the id is never shown. In a group the resolved name follows the group's, as in "Climbers:
  // Ana".
  const struct {
    const char* name;
    AttentionMessage m;
    std::optional<AttentionAlert> alert;
  } cases[] = {
      {"plain", message("ana", "Ana"), AttentionAlert{"Ana", "hi"}},
      {"no name", message("ana", ""), AttentionAlert{"Ana", "hi"}},
      {"only the id for a name", message("ana", "ana"), AttentionAlert{"Ana", "hi"}},
      {"nobody known by the id", message("zed", "zed"), AttentionAlert{"New message", "hi"}},
      {"group, no name", group, AttentionAlert{"Climbers: Ana", "hi"}},
      {"system", system, std::nullopt},
      {"deleted", deleted, std::nullopt},
      {"own", message("me", "Me"), std::nullopt},
      {"blocked", message("mallory", "M"), std::nullopt},
      {"muted", muted, std::nullopt},
  };
  const auto friendName = [](const std::string& id) -> std::optional<std::string> {
    if (id == "ana") return "Ana";
    return std::nullopt;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(messageAlert(c.m, std::string("me"), blocked, {"quiet"}, friendName), c.alert)
        << c.name;
  }
}

TEST(Attention, OnlyNewFriendRequestsFromUnblockedSenders) {
  const auto blocked = [](const std::string& id) { return id == "mallory"; };
  // The first argument holds the ids already known and the second the current requests. "old"
  // drops out as known and "mallory" as blocked, which leaves Bea.
  const auto alerts =
      friendRequestAlerts({"old"}, {{"old", "Old"}, {"new", "Bea"}, {"mallory", "M"}}, blocked);
  EXPECT_EQ(alerts,
            (std::vector<AttentionAlert>{{"New friend request", "Bea wants to be friends"}}));
}

TEST(Attention, AlertsOnlyInTheBackgroundAndSilentDuringACall) {
  bool foreground = true;
  bool inCall = false;
  std::vector<std::pair<AttentionAlert, bool>> sent;
  AttentionWiring::Context c;
  c.notify = [&](const AttentionAlert& a, bool silent) { sent.emplace_back(a, silent); };
  // Both answers are read through references at the time of each alert, so changing the locals
  // below changes what the same wiring object does.
  c.inForeground = [&] { return foreground; };
  c.callInProgress = [&] { return inCall; };
  AttentionWiring wiring(std::move(c));
  // An alert raised in the foreground is dropped, not queued: after the two background alerts
  // below the count is 2, not 3.
  wiring.alert({"Ana", "hi"});
  EXPECT_TRUE(sent.empty());
  foreground = false;
  wiring.alert({"Ana", "hi"});
  inCall = true;
  wiring.alert({"Ana", "again"});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[0].second);
  EXPECT_TRUE(sent[1].second);

  inCall = false;
  calls::CallEnd end;
  end.call.callerName = "Bea";
  end.reason = calls::CallEndReason::missed;
  // Of the three call ends only this one, missed and not ended locally, adds an alert. The local
  // end and the declined one leave the count at 3.
  wiring.missedCall(end);
  end.local = true;  // ended on this device
  wiring.missedCall(end);
  end.local = false;
  end.reason = calls::CallEndReason::declined;
  wiring.missedCall(end);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].first, (AttentionAlert{"Missed call", "Bea"}));
  wiring.stop();
  // The application still counts as being in the background here, so it is the stop alone that
  // silences this alert.
  wiring.alert({"Ana", "after"});
  EXPECT_EQ(sent.size(), 3u);
}

TEST(DesktopSettingsStore, ReadsAndWritesTheOneKey) {
  testing::FakeAppHost host;
  auto plain = std::make_shared<persistence::NativeAppPersistence>(host.messenger());
  // The key is removed first so that the read below really meets an empty store, and again at the
  // end so that no value is left behind.
  QCoro::waitFor(plain->remove(kDesktopCallsKey));
  auto store = preferencesDesktopStore(plain);
  EXPECT_EQ(QCoro::waitFor(store->read()), std::nullopt);
  QCoro::waitFor(store->write(R"({"background":true})"));
  // Reading through the plain store, past the settings store, shows that the text lands unchanged
  // under this very key.
  EXPECT_EQ(QCoro::waitFor(plain->read(kDesktopCallsKey)), R"({"background":true})");
  EXPECT_EQ(QCoro::waitFor(store->read()), R"({"background":true})");
  QCoro::waitFor(plain->remove(kDesktopCallsKey));
}

}  // namespace
}  // namespace qv::app
