/*
 * Checks what the attention client sends for badges and alerts, using an in-process messenger with
 * a fake plug-in on its platform side. Calls are run to completion first and their recorded
 * arguments compared afterwards. The second test leaves the fake out to show that both calls still
 * complete without an error.
 */
#include <gtest/gtest.h>

#include "desktop_shell/desktop_attention.h"
#include "desktop_shell/tests/desktop_shell_rig.h"

namespace qv::desktop {
namespace {

using engine::EncodableMap;
using engine::EncodableValue;
using testing::finish;

TEST(DesktopAttentionTest, SendsBadgeAndAlertsAlwaysAskingForTheFlash) {
  engine::InProcessMessenger messenger;
  tools::FakeDesktopShellPlugin fake(messenger.platformSide());
  DesktopAttention attention(messenger.appSide());
  // Zero is sent like other counts, not skipped: the fake must record two badge calls, 0 and then
  // 7.
  EXPECT_FALSE(finish(attention.setBadge(0)).error);
  EXPECT_FALSE(finish(attention.setBadge(7)).error);
  EXPECT_FALSE(finish(attention.notify("Mira", "Missed call", true)).error);
  EXPECT_FALSE(finish(attention.notify("Ola", "hi", false)).error);

  const auto badges = fake.callsOf("setBadge");
  ASSERT_EQ(badges.size(), 2u);
  EXPECT_EQ(badges[0].arguments, EncodableValue(EncodableMap{{EncodableValue("count"), 0}}));
  EXPECT_EQ(badges[1].arguments, EncodableValue(EncodableMap{{EncodableValue("count"), 7}}));
  const auto alerts = fake.callsOf("notify");
  ASSERT_EQ(alerts.size(), 2u);
  // The whole map is compared, so an additional member would fail the test as well as a wrong
  // value.
  EXPECT_EQ(alerts[0].arguments,
            EncodableValue(EncodableMap{{EncodableValue("title"), EncodableValue("Mira")},
                                        {EncodableValue("body"), EncodableValue("Missed call")},
                                        {EncodableValue("flash"), EncodableValue(true)},
                                        {EncodableValue("silent"), EncodableValue(true)}}));
  const auto* second = alerts[1].arguments.get<EncodableMap>();
  ASSERT_NE(second, nullptr);
  // The flash stays true although this alert is not silent, which shows that it does not follow
  // the last argument of notify.
  EXPECT_EQ(*engine::findKey(*second, "flash"), EncodableValue(true));
  EXPECT_EQ(*engine::findKey(*second, "silent"), EncodableValue(false));
}

// With nobody serving the channel, attention calls must end quietly, so callers need no check for
// the plug-in.
TEST(DesktopAttentionTest, CompletesWithoutThePlugin) {
  engine::InProcessMessenger messenger;
  DesktopAttention attention(messenger.appSide());
  EXPECT_FALSE(finish(attention.setBadge(3)).error);
  EXPECT_FALSE(finish(attention.notify("t", "b", false)).error);
}

}  // namespace
}  // namespace qv::desktop
