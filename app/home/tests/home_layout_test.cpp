/*
 * Checks how the home layout turns its inputs into what the sidebar shows. The fixture fills one
 * HomeInputs, make() builds a layout from it at a chosen width, and the tests read the result back
 * through sidebar()->values(). Whether the rail is collapsed comes from three things together: the
 * stored choice, the width and the pin. The pin is asked again when the call state is broadcast.
 */
#include "home/home_layout.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>

#include <memory>

#include "base/broadcast.h"
#include "home/presence_options.h"
#include "profile/screen_name_service.h"
#include "servers/testing/server_fakes.h"

namespace qv::home {
namespace {

using servers::testing::finish;

// The inputs hold plain pointers to members of this fixture, so a layout must not outlive the test
// body that made it.
struct Home : ::testing::Test {
  Home() {
    finish(screenName->load());
    inputs.collapse = &collapse;
    // A plain function: changing `pinned` tells nobody. The layout notices only when something
    // makes it ask again, such as callState.emit().
    inputs.pinned = [this] { return pinned; };
    inputs.listenCallState = [this](std::function<void()> fn) {
      return callState.subscribe(std::move(fn));
    };
    inputs.unread = &unread;
    inputs.screenName = screenName.get();
    servers::ServerEntry builtIn;
    builtIn.id = "quorvanta";
    builtIn.name = "Hushlantern";
    builtIn.builtIn = true;
    servers::ServerEntry other;
    other.id = "srv-1";
    other.name = "Night Owls";
    inputs.servers = {builtIn, other};
    inputs.selectedId = "quorvanta";
    inputs.status = [](const std::string& id) -> servers::ServerStatus {
      if (id == "srv-1") return servers::ServerStatusUnavailable{};
      return servers::ServerStatusConnecting{};
    };
  }
  std::unique_ptr<HomeLayout> make(int width) {
    // A new label for each layout, because the layout takes ownership of it and an earlier one
    // goes away with its layout.
    inputs.content = new QLabel("navigator");  // the layout takes it
    auto home = std::make_unique<HomeLayout>(inputs);
    home->resize(width, 500);
    home->show();
    QApplication::processEvents();
    return home;
  }
  QAbstractButton* collapseButton(HomeLayout& home) {
    return static_cast<QAbstractButton*>(home.sidebar()->values().collapseButton);
  }

  // Loading finds no stored choice and saving does nothing, so the collapse state starts fresh in
  // each test.
  sidebar::HomeRailCollapse collapse{
      []() -> QCoro::Task<std::optional<bool>> { co_return std::nullopt; }, [](bool) {}};
  bool pinned = false;
  base::Broadcast<> callState;
  sidebar::UnreadCount unread{0};
  std::shared_ptr<servers::testing::MemoryPlainStore> plain =
      std::make_shared<servers::testing::MemoryPlainStore>();
  std::shared_ptr<profile::ScreenNameService> screenName =
      std::make_shared<profile::ScreenNameService>(plain);
  HomeInputs inputs;
};

// The stored choice stays collapsed throughout; only its effect changes. 599 is one too narrow,
// 600 is the first width that collapses, and at 900 the pin alone decides.
TEST_F(Home, CollapsesOnlyFromSixHundredAndWhileNothingPinsTheRail) {
  collapse.setCollapsed(true);
  struct Case {
    int width;
    bool pin;
    bool collapsed;
  };
  for (const Case& c : {Case{599, false, false}, Case{600, false, true}, Case{900, true, false},
                        Case{900, false, true}}) {
    pinned = c.pin;
    auto home = make(c.width);
    EXPECT_EQ(home->effectivelyCollapsed(), c.collapsed) << c.width << " pinned " << c.pin;
    EXPECT_EQ(home->sidebar()->values().collapsedRail != nullptr, c.collapsed) << c.width;
    EXPECT_EQ(collapseButton(*home)->accessibleName(),
              c.collapsed ? "Expand sidebar" : "Collapse sidebar");
  }
}

TEST_F(Home, ACallChangeAsksThePinAgainAndTheButtonFlipsTheState) {
  collapse.setCollapsed(true);
  auto home = make(900);
  ASSERT_TRUE(home->effectivelyCollapsed());
  pinned = true;  // a friend call started
  // The state must be right as soon as emit() returns, as no events are processed before the
  // check.
  callState.emit();
  EXPECT_FALSE(home->effectivelyCollapsed());
  pinned = false;
  callState.emit();
  EXPECT_TRUE(home->effectivelyCollapsed());

  collapseButton(*home)->click();
  QApplication::processEvents();
  EXPECT_FALSE(collapse.collapsed());
  // The click changes the stored choice, and the layout follows it; at this width and with no pin
  // the two agree.
  EXPECT_FALSE(home->effectivelyCollapsed());
  collapseButton(*home)->click();
  QApplication::processEvents();
  EXPECT_TRUE(collapse.collapsed());
}

TEST_F(Home, FeedsTheSidebarStatusPresenceAndTexts) {
  auto home = make(800);
  // Held by reference across the status change below, which reaches the sidebar through the
  // presence value rather than a new set of values.
  const auto& v = home->sidebar()->values();
  EXPECT_EQ(v.status(inputs.servers[1]), sidebar::RailServerStatus::unavailable);
  EXPECT_EQ(v.status(inputs.servers[0]), sidebar::RailServerStatus::connecting);
  EXPECT_EQ(v.strings.serversHeading, "SERVERS");
  EXPECT_EQ(v.strings.removeServer, "Remove server");
  EXPECT_EQ(v.body, inputs.content);

  ASSERT_NE(v.presence, nullptr);
  EXPECT_EQ(v.presence->value(), QColor(0x4C, 0xC3, 0x8A));
  finish(screenName->setStatus(profile::PresenceStatus::doNotDisturb));
  EXPECT_EQ(v.presence->value(), QColor(0xE5, 0x48, 0x4D));

  // Only 1 takes the singular; 0 is plural like 12.
  EXPECT_EQ(newNotificationsLabel(1), "1 new notification");
  EXPECT_EQ(newNotificationsLabel(0), "0 new notifications");
  EXPECT_EQ(newNotificationsLabel(12), "12 new notifications");
}

}  // namespace
}  // namespace qv::home
