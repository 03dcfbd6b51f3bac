/*
 * Drives the cook settings page through its widgets, found by object name, and checks both the
 * shown text and the stored value. Each test starts from the empty bests table that the rig sets
 * up, with the page pushed on a real navigator. Clicks are followed by a run of the event loop,
 * after which widgets are looked up again, because a change rebuilds the page. The rebind dialog
 * is a route of its own on top of the page.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>

#include "base/ui/navigator.h"
#include "games_engine_cook/ui/cook_settings_page.h"
#include "games_engine_cook/ui/tests/cook_ui_rig.h"

namespace qv::games::cook {
namespace {

using testing::CookUiRig;
using testing::saveGrab;
using testing::sendKey;

// Buttons are named by action and slot, so the second key of dash is cook-key-dash-1. The result
// is null when there is no such button.
QPushButton* keyButton(QWidget& root, const char* action, int slot) {
  return root.findChild<QPushButton*>(QStringLiteral("cook-key-%1-%2").arg(action).arg(slot));
}

class CookSettingsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    navigator.resize(900, 1100);
    navigator.show();
    navigator.push(cookSettingsRoute());
    QApplication::processEvents();
  }
  // This is whatever view is on top, so while the rebind dialog is open it is not the settings
  // page.
  QWidget& page() { return *navigator.top()->view(); }
  // Null unless the modal is the top route, which lets the tests use it to check that the dialog
  // has closed.
  QWidget* dialog() {
    return navigator.top()->name() == "web-modal"
               ? navigator.top()->view()->findChild<QWidget*>("cook-rebind")
               : nullptr;
  }

  // Declared before the navigator, so the bests are cleared before the page is built and the rig
  // is still there when the pages are destroyed.
  CookUiRig rig;
  ui::Navigator navigator;
};

TEST_F(CookSettingsPageTest, AFreshStoreShowsEveryDefault) {
  EXPECT_EQ(page().findChild<QLabel*>("cook-settings-note")->text(),
            "Saved with your games data, on this device and in your account when signed in. "
            "Never sent to your friend.");
  for (const CookOption& o : cookOptions()) {
    auto* box = page().findChild<QAbstractButton*>(
        QString::fromStdString("cook-set-" + std::string(o.name)));
    ASSERT_TRUE(box) << o.name;
    EXPECT_FALSE(box->isChecked()) << o.name;
    EXPECT_EQ(box->accessibleName(), QString::fromUtf8(o.title.data(), o.title.size()));
  }
  EXPECT_TRUE(page().findChild<QAbstractButton*>("cook-hand-both")->isChecked());
  EXPECT_FALSE(page().findChild<QAbstractButton*>("cook-hand-left")->isChecked());
  // Each action has two slots, listed in order; none is the label of a slot without a key.
  const std::pair<const char*, QStringList> keys[] = {
      {"up", {"W", "Arrow Up"}},       {"down", {"S", "Arrow Down"}}, {"left", {"A", "Arrow Left"}},
      {"right", {"D", "Arrow Right"}}, {"a", {"Space", "E"}},         {"b", {"F", "Left Shift"}},
      {"dash", {"Q", "none"}},         {"throwIt", {"R", "none"}},
  };
  for (const auto& [action, labels] : keys) {
    for (int slot = 0; slot < 2; ++slot) {
      ASSERT_TRUE(keyButton(page(), action, slot)) << action;
      EXPECT_EQ(keyButton(page(), action, slot)->text(), labels[slot]) << action;
    }
  }
  EXPECT_TRUE(saveGrab(navigator, "cook-settings"));
}

TEST_F(CookSettingsPageTest, SwitchesAndTheTouchLayoutStoreAndRebuild) {
  page().findChild<QAbstractButton*>("cook-set-contrast")->click();
  QApplication::processEvents();
  EXPECT_EQ(GameBests::of("cook:set:contrast"), 1);
  EXPECT_TRUE(page().findChild<QAbstractButton*>("cook-set-contrast")->isChecked());
  page().findChild<QAbstractButton*>("cook-hand-right")->click();
  QApplication::processEvents();
  EXPECT_EQ(CookSettings::oneHand(), 2);
  EXPECT_TRUE(page().findChild<QAbstractButton*>("cook-hand-right")->isChecked());
}

TEST_F(CookSettingsPageTest, TheRebindDialogTakesEveryKeyUntilOneBinds) {
  keyButton(page(), "dash", 1)->click();
  QApplication::processEvents();
  QWidget* d = dialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->findChild<QLabel*>("cook-rebind-title")->text(), "Dash");
  EXPECT_EQ(d->findChild<QLabel*>("cook-rebind-message")->text(), "Press the key you want.");
  // E is already the second key of action a, so the dialog names that action and stays open for
  // another try.
  sendKey(d, QEvent::KeyPress, Qt::Key_E, 0x65, 26);
  EXPECT_EQ(d->findChild<QLabel*>("cook-rebind-message")->text(),
            "Already used for: Grab, drop, serve.");
  sendKey(d, QEvent::KeyPress, Qt::Key_Escape, 0xff1b, 9);  // reserved, not a way out
  ASSERT_EQ(dialog(), d);
  EXPECT_EQ(d->findChild<QLabel*>("cook-rebind-message")->text(), "That key is reserved.");
  // Built by hand rather than with sendKey, because the test has to read the accepted flag of the
  // event afterwards.
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier, 9, 0xff1b, 0);
  EXPECT_TRUE(QApplication::sendEvent(d, &release));
  EXPECT_TRUE(release.isAccepted());
  // Qt gives both Shift keys the same key code; the keysym 0xffe2 is what tells the right one from
  // the left one, which is bound to b.
  sendKey(d, QEvent::KeyPress, Qt::Key_Shift, 0xffe2, 62);  // Right Shift is free
  QApplication::processEvents();
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_EQ(CookSettings::keyOf(CookAction::dash, 1), keys::kShiftR);
  EXPECT_EQ(keyButton(page(), "dash", 1)->text(), "Right Shift");

  // Cancel closes it and binds nothing.
  keyButton(page(), "throwIt", 1)->click();
  QApplication::processEvents();
  ASSERT_TRUE(dialog());
  dialog()->findChild<QPushButton*>("cook-rebind-cancel")->click();
  QApplication::processEvents();
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_EQ(CookSettings::keyOf(CookAction::throwIt, 1), std::nullopt);

  // Dash still holds Right Shift from above, so its return to none shows that the reset removes a
  // stored key.
  page().findChild<QPushButton*>("cook-reset-keys")->click();
  QApplication::processEvents();
  EXPECT_EQ(keyButton(page(), "dash", 1)->text(), "none");
}

}  // namespace
}  // namespace qv::games::cook
