/*
 * Puts real buttons into a shown window, sends them Qt mouse and key events, and checks their
 * size, colour, name and number of presses. Most cases go through a small holder that owns the
 * top-level widget, because the buttons take their metrics from the width of the window around
 * them. A button is added first and the window shown after that, so the expectations read the
 * metrics of the final width. Presses are counted by actions that capture a local counter.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_glyph.h"
#include "feature_api/ui/web/web_theme.h"
#include "screens.h"

namespace qv::web {
namespace {

const QString kMic = QStringLiteral("M12 14a3 3 0 0 0 3-3V5a3 3 0 0 0-6 0v6a3 3 0 0 0 3 3Z");

// A window of the given width with a row of controls.
struct Window {
  explicit Window(int width) {
    widget.resize(width, 300);
    auto* layout = new QHBoxLayout(&widget);
    // The alignment packs the row into the top left corner, so spare window space does not stretch
    // the controls and distort the measured sizes.
    layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    QPalette p = widget.palette();
    p.setColor(QPalette::Window, colors::pageBackground);
    widget.setPalette(p);
    widget.setAutoFillBackground(true);
  }
  template <class B, class... A>
  B* add(A&&... args) {
    // Created without a parent; addWidget then hands it to `widget`, which deletes it. The
    // returned pointer is good for as long as the Window lives.
    auto* b = new B(std::forward<A>(args)...);
    widget.layout()->addWidget(b);
    return b;
  }
  void show() {
    widget.show();
    // Delivers the pending show and layout events, so that sizes read afterwards are the laid-out
    // ones.
    QApplication::processEvents();
  }
  QWidget widget;
};

TEST(WebButtons, ControlSizesFollowTheWindowWidth) {
  // The two sides of the breakpoint: 480 still counts as narrow (52 px controls, 22 px glyph), 481
  // is the first wide width (42 and 20).
  for (const int width : {480, 481}) {
    Window w(width);
    auto* icon = w.add<IconBtn>(IconBtnOptions{.glyph = kMic, .action = [] {}});
    auto* hangup = w.add<HangupBtn>([] {});
    auto* gear = w.add<SettingsGearBtn>([] {});
    w.show();
    const int expected = width == 480 ? 52 : 42;
    // A lower bound, since the control height is a minimum that content may exceed: at 481 a 20 px
    // glyph with 12 px of padding on each side is already 44 wide.
    EXPECT_GE(icon->width(), expected) << width;
    EXPECT_GE(icon->height(), expected) << width;
    EXPECT_EQ(icon->glyph()->width(), width == 480 ? 22 : 20) << width;
    EXPECT_GE(hangup->height(), 42) << width;
    // Below 52 at 480 too: this button keeps its height of 42 where the others grow.
    EXPECT_LT(hangup->height(), 52) << width;
    EXPECT_GE(gear->height(), expected) << width;
    testing::saveGrab(w.widget, QStringLiteral("web_buttons_%1").arg(width));
  }
  // Growing the window across the breakpoint resizes what is shown.
  Window w(480);
  auto* icon = w.add<IconBtn>(IconBtnOptions{.glyph = kMic, .action = [] {}});
  w.show();
  // No new show event comes here, so the change from 22 to 20 has to come from the button watching
  // its window's resize.
  w.widget.resize(800, 300);
  QApplication::processEvents();
  EXPECT_EQ(icon->glyph()->width(), 20);
}

TEST(WebButtons, WithoutAnActionAButtonIsDisabledAtHalfOpacity) {
  Window w(800);
  int presses = 0;
  auto* btn = w.add<WebBtn>(QStringLiteral("Save"), WebBtnKind::primary, nullptr);
  w.show();
  EXPECT_FALSE(btn->isEnabled());
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(btn->graphicsEffect());
  ASSERT_NE(effect, nullptr);
  EXPECT_DOUBLE_EQ(effect->opacity(), 0.5);
  EXPECT_EQ(btn->cursor().shape(), Qt::ForbiddenCursor);
  QTest::mouseClick(btn, Qt::LeftButton);
  EXPECT_EQ(presses, 0);

  // Giving an action later must undo each sign of the disabled state: the flag, the opacity effect
  // and the cursor.
  btn->setAction([&] { ++presses; });
  EXPECT_TRUE(btn->isEnabled());
  EXPECT_EQ(btn->graphicsEffect(), nullptr);
  EXPECT_EQ(btn->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(btn, Qt::LeftButton);
  btn->setFocus();
  QTest::keyClick(btn, Qt::Key_Space);
  // One press from the mouse and one from the space bar.
  EXPECT_EQ(presses, 2);
}

// A focused button is pressed from the keyboard by Enter as by the space
// bar, once a key; Enter with a modifier and a button without an action do
// nothing.
TEST(WebButtons, EnterAndSpacePressAFocusedButtonOnce) {
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool withAction;
    int presses;
  } cases[] = {
      {Qt::Key_Return, Qt::NoModifier, true, 1},      {Qt::Key_Enter, Qt::KeypadModifier, true, 1},
      {Qt::Key_Space, Qt::NoModifier, true, 1},       {Qt::Key_Return, Qt::ShiftModifier, true, 0},
      {Qt::Key_Return, Qt::ControlModifier, true, 0}, {Qt::Key_Return, Qt::NoModifier, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.key << " " << c.modifiers << " " << c.withAction);
    // A new window and counter for each case, so no focus or press carries over from the case
    // before.
    Window w(800);
    int presses = 0;
    // The empty function in the last case leaves the button disabled, so the same plain Return
    // that counts 1 above counts 0.
    auto* btn = w.add<JoinBtn>(
        QStringLiteral("Live"), kMic, colors::accent,
        c.withAction ? std::function<void()>([&] { ++presses; }) : std::function<void()>());
    w.show();
    btn->setFocus();
    QTest::keyClick(btn, c.key, c.modifiers);
    EXPECT_EQ(presses, c.presses);
  }
}

TEST(WebButtons, LabelsStatesAndLooks) {
  Window w(800);
  auto* glyphOnly = w.add<IconBtn>(IconBtnOptions{.glyph = kMic, .action = [] {}});
  auto* named = w.add<IconBtn>(IconBtnOptions{
      .glyph = kMic, .action = [] {}, .alert = true, .semanticLabel = QStringLiteral("Unmute")});
  auto* labelled =
      w.add<IconBtn>(IconBtnOptions{.label = QStringLiteral("Listen"), .action = [] {}});
  auto* hinted = w.add<IconBtn>(
      IconBtnOptions{.glyph = kMic, .action = [] {}, .tooltip = QStringLiteral("Chat Options")});
  // Both chat buttons are open; the last argument decides whether that shows. With false the
  // button stays unchecked on the plain background, with true it is checked and blue.
  auto* chat = w.add<ChatToggleBtn>([] {}, true, false);
  auto* chatShown = w.add<ChatToggleBtn>([] {}, true, true);
  // The text passed here is ignored: the label stays "End Call", as checked below.
  auto* hangup = w.add<HangupBtn>([] {}, QStringLiteral("Leave"));
  auto* gear = w.add<SettingsGearBtn>([] {});
  auto* danger = w.add<SettingsBtn>(
      QStringLiteral("Delete"), [] {}, false, std::nullopt, true);
  w.show();
  EXPECT_EQ(glyphOnly->accessibleName(), "");
  EXPECT_EQ(named->accessibleName(), "Unmute");
  EXPECT_EQ(named->look().background, colors::alertBackground);
  EXPECT_EQ(labelled->accessibleName(), "Listen");
  EXPECT_EQ(hinted->accessibleName(), "Chat Options");  // a glyph alone is named by its tip
  EXPECT_FALSE(chat->isChecked());
  EXPECT_EQ(chat->look().background, colors::controlBackground);
  EXPECT_TRUE(chatShown->isChecked());
  EXPECT_EQ(chatShown->look().background, QColor(0x23, 0x3B, 0x55));
  EXPECT_EQ(hangup->text(), "End Call");
  EXPECT_EQ(gear->toolTip(), "Microphone and audio settings");
  EXPECT_EQ(danger->accessibleName(), "Delete");
  testing::saveGrab(w.widget, QStringLiteral("web_buttons_states"));
}

TEST(WebButtons, AJoinChoiceWrapsItsLabelInANarrowSpace) {
  // Needs no window, as the constructor already sets the margins. At 160 px the padding, glyph and
  // gap leave about 95 px for the text, so it takes more lines than at 900.
  JoinBtn join(QStringLiteral("Join with microphone on and speak to the whole room right away"),
               kMic, QColor(0x5F, 0x9F, 0x78), [] {});
  EXPECT_GT(join.heightForWidth(160), join.heightForWidth(900));
  EXPECT_TRUE(join.label()->wordWrap());
}

}  // namespace
}  // namespace qv::web
