/*
 * Checks the notification switches and the report queue section as widgets that find their
 * services through a scope above them. SectionRig puts the section under a NotificationPrefsScope
 * with a fake service; tests change the phase or swap the service, settle, and read the controls
 * by element id. The queue test instead puts a real outbox in a SafetyScope.
 */
#include "safety/ui/notification_settings.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "feature_api/ui/web/web_forms.h"
#include "feature_api/ui/web/web_theme.h"
#include "safety/safety_services.h"
#include "safety/ui/safety_scope.h"
#include "safety/ui/testing/fake_notification_prefs.h"
#include "safety/ui/testing/outbox_rig.h"
#include "safety/ui/testing/screen_rig.h"

namespace qv::safety_ui {
namespace {

using testing::FakeNotificationPrefs;
using testing::settle;

struct SectionRig {
  SectionRig() {
    web::WebTheme::apply(*qApp);
    window.setPalette(web::WebTheme::palette());
    window.resize(480, 360);
    auto* holder = new QWidget();
    scope = new NotificationPrefsScope(holder, &prefs, &window);
    scope->resize(window.size());
    // Built once the scope has been given holder, so a lookup upward from the section can reach
    // the service.
    section = new NotificationSettingsSection(holder);
    section->setGeometry(8, 8, 460, 340);
    window.show();
    settle();
  }
  web::SettingsCheckRow* row(const char* key) {
    return testing::byId<web::SettingsCheckRow>(&window, QString::fromUtf8(key));
  }
  // Gives an empty string both for a hidden label and for a blank one.
  QString error() {
    auto* label = testing::byId<QLabel>(&window, QStringLiteral("notify-error"));
    return label ? label->text() : QString();
  }
  // True only when all three are enabled, so a false result proves just that at least one is off.
  // The rows are dereferenced unchecked and must be visible.
  bool switchesEnabled() {
    return row("notify-calls")->isEnabled() && row("notify-missed-calls")->isEnabled() &&
           row("notify-messages")->isEnabled();
  }

  // Declared before window, so the widgets that use it are destroyed first.
  FakeNotificationPrefs prefs;
  QWidget window;
  NotificationPrefsScope* scope = nullptr;
  NotificationSettingsSection* section = nullptr;
};

TEST(NotificationSettings, SwitchesOnlyWhileReady) {
  SectionRig rig;
  ASSERT_NE(rig.row("notify-calls"), nullptr);
  EXPECT_FALSE(rig.switchesEnabled());  // idle, before the first load
  EXPECT_EQ(rig.error(), QString());
  rig.prefs.become(NotificationPrefsPhase::loading);
  settle();
  EXPECT_FALSE(rig.switchesEnabled());
  EXPECT_EQ(rig.error(), QString());

  rig.prefs.become(NotificationPrefsPhase::failed);
  settle();
  EXPECT_EQ(rig.error(), "Notification settings are not available.");
  EXPECT_FALSE(rig.switchesEnabled());
  // The click reaches the fake's refresh(), which counts it and moves to loading without an error.
  // That takes away both the sentence and the retry button.
  testing::byId<QPushButton>(&rig.window, QStringLiteral("notify-retry"))->click();
  settle();
  EXPECT_EQ(rig.prefs.refreshes, 1);
  EXPECT_EQ(rig.error(), QString());  // loading again
  EXPECT_EQ(testing::byId(&rig.window, QStringLiteral("notify-retry")), nullptr);
  EXPECT_FALSE(rig.switchesEnabled());

  rig.prefs.become(NotificationPrefsPhase::ready);
  settle();
  EXPECT_TRUE(rig.switchesEnabled());
  EXPECT_TRUE(rig.row("notify-calls")->box()->checked());
  // Starts from checked, so one click asks for off: the log holds "calls=off", and the box follows
  // the value the fake stored.
  rig.row("notify-calls")->click();
  settle();
  EXPECT_EQ(rig.prefs.sets, std::vector<std::string>{"calls=off"});
  EXPECT_FALSE(rig.row("notify-calls")->box()->checked());

  // A change that could not be saved: its sentence under the switches.
  rig.prefs.become(NotificationPrefsPhase::ready,
                   "The change could not be saved. Check your connection.");
  settle();
  EXPECT_EQ(rig.error(), "The change could not be saved. Check your connection.");
  EXPECT_TRUE(rig.switchesEnabled());
  testing::saveGrab(rig.window, "notification_settings");
}

TEST(NotificationSettings, FollowsTheScopeAndHidesWithoutAService) {
  SectionRig rig;
  // Destroyed before rig, being declared after it; by then the scope has been set to null and no
  // longer points here.
  FakeNotificationPrefs other;
  other.values.messages = false;
  rig.scope->setService(&other);
  settle();
  EXPECT_FALSE(rig.row("notify-messages")->box()->checked());
  rig.scope->setService(nullptr);
  settle();
  EXPECT_FALSE(rig.section->isVisible());
}

TEST(ReportQueueSettings, TheOutboxOfTheSafetyServicesWithServerNamesOrIds) {
  testing::OutboxRig outbox;
  // Set before the report is queued, so that the report is saved under this server.
  outbox.server = "srv-x";
  outbox.addQueued(testing::OutboxRig::draft("u-1", "Ann"));
  safety::SafetyServices services;
  services.reports = &outbox.reports;
  services.serverName = [] { return std::string("Night Owls"); };
  // Knows no name for any id, so the label must fall back to "srv-x". "Night Owls" from serverName
  // must not appear for it.
  services.serverNameFor = [](const std::string&) { return std::optional<std::string>(); };
  // Declared after the outbox and services, so the widgets go before what they point to.
  QWidget window;
  auto* holder = new QWidget();
  new SafetyScope(holder, &services, &window);
  auto* section = new ReportQueueSettingsSection(holder);
  window.show();
  settle();
  EXPECT_NE(section->findChild<QWidget*>("report-queue"), nullptr);
  auto* server = section->findChild<QLabel*>("report-server-queued-0");
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->text(), "Server: srv-x");

  QWidget bare;
  // No scope lies above it, so no queue is built. Declared after its parent, it is destroyed first
  // and leaves bare's children before bare would delete them.
  ReportQueueSettingsSection none(&bare);
  EXPECT_EQ(none.findChild<QWidget*>("report-queue"), nullptr);
}

}  // namespace
}  // namespace qv::safety_ui
