/*
 * Drives the settings section through real widgets, with a real controller over the fake shell
 * peer and an in-memory store. One test sets up a login state and stored settings, loads, and
 * compares the visible result while saving a picture of it. The others click the switches and
 * follow the change to the store, or leave out the scope.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>

#include "desktop_shell/desktop_background_scope.h"
#include "desktop_shell/tests/desktop_shell_rig.h"
#include "desktop_shell/ui/desktop_background_section.h"

namespace qv::desktop {
namespace {

using testing::ShellRig;

// Pictures go to a screens directory next to the program's own; mkpath also succeeds when it
// already exists.
QString screensDir() {
  const QString dir = QCoreApplication::applicationDirPath() + "/../screens";
  QDir().mkpath(dir);
  return dir;
}

// Relies on the row layout of the section: the box's parent is its row, and the hint is the label
// in that row. Gives null if there is none.
QLabel* hintUnder(QCheckBox* box) {
  return box->parentWidget()->findChildren<QLabel*>().value(0);
}

TEST(DesktopBackgroundSectionTest, EachLoginStateAsTheUserSeesIt) {
  struct Case {
    const char* name;
    const char* stored;
    std::string loginItem;
    std::optional<std::string> error;
    bool loginRow;
    bool loginEnabled;
    const char* hintPart;
  };
  // "removed" and "background_off" both report the login item as off with startAtLogin stored as
  // true. Only the first warns, because with background off the effective login value is false.
  // For "unavailable" the row is hidden, but the box in it still counts as enabled.
  const Case cases[] = {
      {"off", R"({"startAtLogin":false})", "off", std::nullopt, true, true, "sign in."},
      {"enabled", R"({"startAtLogin":true})", "enabled", std::nullopt, true, true, "sign in."},
      {"requires_approval", R"({"startAtLogin":true})", "requiresApproval", std::nullopt, true,
       true, "Allow Hushlantern"},
      {"removed", R"({"startAtLogin":true})", "off", std::nullopt, true, true,
       "not in your login items"},
      {"failed", R"({"startAtLogin":true})", "failed", "Could not update the startup entry.", true,
       true, "could not be changed: Could not update"},
      {"unavailable", "{}", "unavailable", std::nullopt, false, true, ""},
      {"background_off", R"({"background":false,"startAtLogin":true})", "off", std::nullopt, true,
       false, "sign in."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before root so that the widgets are destroyed first, while the controller they
    // refer to is alive.
    ShellRig rig;
    rig.store.text = c.stored;
    // The answer has to be in place before load asks for the login item.
    rig.fake.answerLoginItem(c.loginItem, c.error);
    QWidget root;
    // Must come before the section is created, which looks for the scope in its constructor; the
    // next ASSERT depends on it.
    DesktopBackgroundScope::place(&root, rig.controller.get());
    auto* placed = new DesktopBackgroundSettingsSection(&root);
    ASSERT_NE(placed->section(), nullptr);
    auto* background = root.findChild<QCheckBox*>("desktop-calls-background");
    auto* login = root.findChild<QCheckBox*>("desktop-calls-login");
    ASSERT_NE(background, nullptr);
    ASSERT_NE(login, nullptr);
    EXPECT_FALSE(background->isEnabled());  // until loaded
    EXPECT_FALSE(login->isEnabled());
    rig.load();

    root.resize(560, 200);
    // isVisible is false for a child until its top-level widget is shown, so the row checks need
    // this.
    root.show();
    EXPECT_EQ(root.findChild<QWidget*>("desktop-calls-section"), placed->section());
    EXPECT_TRUE(background->isEnabled());
    EXPECT_EQ(background->isChecked(), rig.controller->backgroundOn());
    EXPECT_EQ(login->isVisible(), c.loginRow);
    EXPECT_EQ(login->isEnabled(), c.loginEnabled);
    EXPECT_EQ(login->isChecked(), rig.controller->startAtLoginOn());
    if (c.loginRow) {
      EXPECT_TRUE(hintUnder(login)->text().contains(c.hintPart)) << c.hintPart;
    }
    root.grab().save(screensDir() + "/desktop_calls_section_" + c.name + ".png");
  }
}

TEST(DesktopBackgroundSectionTest, SwitchesCallTheController) {
  ShellRig rig;
  QWidget root;
  DesktopBackgroundScope::place(&root, rig.controller.get());
  // On the stack after root, so it is destroyed first and leaves root's children; root would
  // otherwise delete it a second time.
  DesktopBackgroundSettingsSection placed(&root);
  rig.load();
  auto* background = root.findChild<QCheckBox*>("desktop-calls-background");
  auto* login = root.findChild<QCheckBox*>("desktop-calls-login");
  // The store is empty, so start at login begins as off and this click turns it on.
  login->click();
  ShellRig::settle();
  EXPECT_TRUE(rig.controller->startAtLoginOn());
  EXPECT_TRUE(login->isChecked());
  background->click();
  ShellRig::settle();
  EXPECT_FALSE(rig.controller->backgroundOn());
  EXPECT_FALSE(login->isChecked());
  EXPECT_FALSE(login->isEnabled());
  // The login box shows off, but the stored true survives and can take effect again once
  // background is on.
  EXPECT_EQ(rig.store.text.value_or(""), R"({"background":false,"startAtLogin":true})");
}

TEST(DesktopBackgroundSectionTest, ShowsNothingWithoutAScope) {
  QWidget root;
  // With no scope the lookup gives null, equal to the initial controller, so no section is built.
  DesktopBackgroundSettingsSection placed(&root);
  EXPECT_EQ(placed.section(), nullptr);
  EXPECT_EQ(root.findChild<QWidget*>("desktop-calls-section"), nullptr);
}

}  // namespace
}  // namespace qv::desktop
