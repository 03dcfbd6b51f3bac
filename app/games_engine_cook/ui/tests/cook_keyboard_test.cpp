/*
 * Builds key events by hand, with and without X11 keysyms, and checks how they become logical
 * keys, labels and a set of held keys. The first two tests use the static mapping alone, from
 * event to logical key and from key to label. The last one works with state: events are sent to a
 * widget, the keyboard built on that widget picks them up, and held() is read after each stage.
 * That test depends on the order of its events, since each check builds on the presses and
 * releases before it.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWidget>

#include "games_engine_cook/controls/cook_settings.h"
#include "games_engine_cook/ui/cook_keyboard.h"
#include "games_engine_cook/ui/tests/cook_ui_rig.h"

namespace qv::games::cook {
namespace {

using namespace keys;
using testing::sendKey;

// Each row is checked both ways, from the event to the key and from the key to its label. The
// keysym travels as the native virtual key of the event. It alone tells the two Shifts apart,
// because both rows have the same Qt key and modifiers.
TEST(CookKeyboard, NativeKeysymsAreTheKeys) {
  struct Case {
    int qt;
    quint32 sym;
    Qt::KeyboardModifiers mods;
    LogicalKey key;
    const char* label;
  };
  const Case cases[] = {
      {Qt::Key_Shift, 0xffe1, Qt::NoModifier, kShiftL, "Left Shift"},
      {Qt::Key_Shift, 0xffe2, Qt::NoModifier, kShiftR, "Right Shift"},
      {Qt::Key_W, 0x57, Qt::ShiftModifier, kW, "W"},  // Shift+W is W
      {Qt::Key_1, 0x31, Qt::NoModifier, k1, "1"},
      {Qt::Key_1, 0xffb1, Qt::KeypadModifier, 0xffb1, "Numpad 1"},  // not the main row
      {Qt::Key_Backtab, 0xfe20, Qt::ShiftModifier, kTab, "Tab"},
      {Qt::Key_Up, 0xff52, Qt::KeypadModifier, kUp, "Arrow Up"},
  };
  for (const Case& c : cases) {
    const QKeyEvent e(QEvent::KeyPress, c.qt, c.mods, 10, c.sym, 0);
    EXPECT_EQ(CookKeyboard::logicalKey(e), c.key) << c.label;
    EXPECT_EQ(CookKeyboard::label(c.key), QString::fromLatin1(c.label));
  }
  // Numpad 1 keeps its own keysym 0xffb1 as its id, so the rule that reserves the main-row 1 does
  // not catch it.
  EXPECT_FALSE(CookSettings::reserved(0xffb1));
  EXPECT_TRUE(CookSettings::reserved(CookKeyboard::logicalKey(
      QKeyEvent(QEvent::KeyPress, Qt::Key_1, Qt::NoModifier, 10, 0x31, 0))));
}

// This shorter QKeyEvent constructor leaves the native codes at 0, so the id has to come from the
// Qt key and the modifiers.
TEST(CookKeyboard, WithoutKeysymsTheToolkitKeyAndAKeypadBit) {
  const QKeyEvent letter(QEvent::KeyPress, Qt::Key_W, Qt::NoModifier);
  EXPECT_EQ(CookKeyboard::logicalKey(letter), kW);  // same id as the keysym
  const QKeyEvent pad(QEvent::KeyPress, Qt::Key_4, Qt::KeypadModifier);
  const LogicalKey key = CookKeyboard::logicalKey(pad);
  // The keypad bit keeps this 4 apart from the one on the main row, which has the same Qt key.
  EXPECT_EQ(key, kToolkitKey | kKeypad | Qt::Key_4);
  EXPECT_FALSE(CookKeyboard::label(key).isEmpty());
  const QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
  EXPECT_EQ(CookKeyboard::label(CookKeyboard::logicalKey(f5)), QStringLiteral("F5"));
  // 0xe9 is the Latin-1 keysym of the small letter; the label shows its capital, U+00C9.
  EXPECT_EQ(CookKeyboard::label(0xe9), QStringLiteral("\u00C9"));
}

TEST(CookKeyboard, HeldKeysFollowThePhysicalKeyAndClearOnFocusLoss) {
  QWidget screen;
  CookKeyboard keyboard(&screen);
  // Shift down, W down (as "W"), Shift up, W up (as "w"): nothing stays held.
  sendKey(&screen, QEvent::KeyPress, Qt::Key_Shift, 0xffe1, 50);
  sendKey(&screen, QEvent::KeyPress, Qt::Key_W, 0x57, 25, false, Qt::ShiftModifier);
  EXPECT_TRUE(keyboard.held().contains(kW));
  EXPECT_TRUE(keyboard.held().contains(kShiftL));
  sendKey(&screen, QEvent::KeyRelease, Qt::Key_Shift, 0xffe1, 50);
  sendKey(&screen, QEvent::KeyPress, Qt::Key_W, 0x77, 25, true);  // repeats change nothing
  // The press came with keysym 0x57 and the release comes with 0x77, as Shift went up in between.
  // Scan code 25 is the same in both, and the release must still take W out of the set.
  sendKey(&screen, QEvent::KeyRelease, Qt::Key_W, 0x77, 25);
  EXPECT_TRUE(keyboard.held().empty());

  const QEvent::Type losses[] = {QEvent::FocusOut, QEvent::WindowDeactivate};
  for (QEvent::Type loss : losses) {
    sendKey(&screen, QEvent::KeyPress, Qt::Key_D, 0x64, 40);
    sendKey(&screen, QEvent::KeyPress, Qt::Key_Shift, 0xffe2, 62);
    // Two keys are down so that the check below proves the loss clears the whole set, not just the
    // latest key.
    EXPECT_EQ(keyboard.held().size(), 2u);
    if (loss == QEvent::FocusOut) {
      QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
      QApplication::sendEvent(&screen, &out);
    } else {
      QEvent deactivate(loss);
      QApplication::sendEvent(&screen, &deactivate);
    }
    EXPECT_TRUE(keyboard.held().empty());
  }
  sendKey(&screen, QEvent::KeyPress, Qt::Key_D, 0x64, 40);
  // The widget gets no focus or window event here, so the application's own signal has to empty
  // the set.
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_TRUE(keyboard.held().empty());
  // A release that never came does not keep the key after the loss.
  sendKey(&screen, QEvent::KeyRelease, Qt::Key_D, 0x64, 40);
  EXPECT_TRUE(keyboard.held().empty());
}

}  // namespace
}  // namespace qv::games::cook
