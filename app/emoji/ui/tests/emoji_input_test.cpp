/*
 * Tests the emoji input through real widgets: clicks, keys and input method events go to a field,
 * button and panel in a shown window. InputRig builds that window, and settle lets posted events
 * and deferred deletions run before the checks. The recents list is shared by the whole process,
 * so the tests that depend on it clear it first and last.
 */
#include "emoji/ui/emoji_input.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "emoji/emoji_search.h"
#include "feature_api/ui/web/web_theme.h"

namespace qv::emoji {
namespace {

void settle() {
  for (int i = 0; i < 5; ++i) {
    QApplication::processEvents();
    // processEvents leaves deferred deletions pending here, so a closed panel would otherwise stay
    // findable among the window's children. Five rounds let events posted by earlier ones run too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The window owns the label and the input. The submit callback holds this rig's address, so a rig
// must stay where it was built.
struct InputRig {
  explicit InputRig(EmojiInputOptions options = {}) {
    web::WebTheme::apply(*qApp);
    window.setPalette(web::WebTheme::palette());
    window.setAutoFillBackground(true);
    window.resize(420, 400);
    auto* layout = new QVBoxLayout(&window);
    outside = new QLabel("elsewhere");
    layout->addWidget(outside);
    layout->addStretch(1);
    if (!options.field) {
      // field() casts without a check, so a test that supplies its own factory must also return a
      // QPlainTextEdit.
      options.field = [](QWidget* parent, double) { return new QPlainTextEdit(parent); };
    }
    options.submit = [this] { ++submits; };
    input = new EmojiInput(std::move(options));
    layout->addWidget(input);
    window.show();
    settle();
  }
  QPlainTextEdit* field() { return static_cast<QPlainTextEdit*>(input->field()); }
  QToolButton* find(const QString& id) { return window.findChild<QToolButton*>(id); }

  QWidget window;
  QLabel* outside = nullptr;
  EmojiInput* input = nullptr;
  int submits = 0;
};

TEST(EmojiPanel, OpensOnTheSmileysThenFollowsRecentsAndSearch) {
  EmojiRecents::clearForTests();
  InputRig rig;
  QTest::mouseClick(rig.input->button(), Qt::LeftButton);
  settle();
  ASSERT_TRUE(rig.input->open());
  EmojiPanel* panel = rig.input->panel();
  EXPECT_FALSE(rig.find("emoji-category-recent")->isVisible());
  EXPECT_TRUE(rig.find("emoji-category-smileysAndEmotion")->isChecked());
  EXPECT_EQ(panel->shown(), emojisOf(EmojiCategory::smileysAndEmotion));
  QToolButton* grin = rig.find("emoji-1F600");
  ASSERT_NE(grin, nullptr);
  EXPECT_EQ(grin->accessibleName(), "grinning face");
  EXPECT_LE(grin->width(), 40);
  rig.window.grab().save(QCoreApplication::applicationDirPath() + "/../screens/emoji_panel.png");

  QTest::mouseClick(grin, Qt::LeftButton);
  settle();
  EXPECT_EQ(rig.field()->toPlainText(), QString::fromUtf8("\U0001F600"));
  EXPECT_TRUE(rig.field()->hasFocus());
  // The panel opened without recents, so the tab can only appear through the rebuild that ends a
  // pick.
  EXPECT_TRUE(rig.find("emoji-category-recent")->isVisible());

  panel->search()->setText("zzzqqq");
  settle();
  EXPECT_TRUE(rig.window.findChild<QLabel*>("emoji-empty")->isVisible());
  EXPECT_EQ(rig.window.findChild<QLabel*>("emoji-empty")->text(), "No emoji found");
  panel->search()->setText("   ");  // blanks only: the tab's list
  settle();
  // The pick did not change the chosen category, so the blank query falls back to the smileys.
  EXPECT_EQ(panel->shown(), emojisOf(EmojiCategory::smileysAndEmotion));
  QTest::mouseClick(rig.find("emoji-category-flags"), Qt::LeftButton);
  EXPECT_EQ(panel->shown(), emojisOf(EmojiCategory::flags));

  // A second panel starts on the Recent tab.
  QTest::keyClick(panel->search(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(rig.input->open());
  QTest::mouseClick(rig.input->button(), Qt::LeftButton);
  settle();
  EXPECT_TRUE(rig.find("emoji-category-recent")->isChecked());
  ASSERT_EQ(rig.input->panel()->shown().size(), 1u);
  EmojiRecents::clearForTests();
}

TEST(EmojiInput, EnterSubmitsUnlessModifiedOrComposingAndATapOutsideCloses) {
  InputRig rig;
  rig.field()->setFocus();
  QTest::keyClick(rig.field(), Qt::Key_Return);
  QTest::keyClick(rig.field(), Qt::Key_Enter);
  EXPECT_EQ(rig.submits, 2);
  QTest::keyClick(rig.field(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(rig.submits, 2);
  QInputMethodEvent composing(QStringLiteral("ka"), {});
  QApplication::sendEvent(rig.field(), &composing);
  QTest::keyClick(rig.field(), Qt::Key_Return);
  EXPECT_EQ(rig.submits, 2);
  // An empty pre-edit string marks the end of the composition, so the next Enter submits again.
  QInputMethodEvent committed(QString(), {});
  committed.setCommitString(QStringLiteral("か"));
  QApplication::sendEvent(rig.field(), &committed);
  QTest::keyClick(rig.field(), Qt::Key_Return);
  EXPECT_EQ(rig.submits, 3);

  QTest::mouseClick(rig.input->button(), Qt::LeftButton);
  settle();
  ASSERT_TRUE(rig.input->open());
  QTest::mouseClick(rig.outside, Qt::LeftButton);
  settle();
  EXPECT_FALSE(rig.input->open());
}

TEST(EmojiInput, APickTheLimitRefusesLeavesTheTextButCountsAsRecent) {
  EmojiRecents::clearForTests();
  EmojiInputOptions options;
  options.maxBytes = 2048;
  InputRig rig(std::move(options));
  // 2046 one-byte characters plus the 4 bytes of U+1F600 in UTF-8 make 2050, over the limit of
  // 2048.
  rig.field()->setPlainText(QString(2046, QLatin1Char('x')));
  rig.input->toggle();
  settle();
  QTest::mouseClick(rig.find("emoji-1F600"), Qt::LeftButton);
  settle();
  EXPECT_EQ(rig.field()->toPlainText().size(), 2046);
  // pickAt records the emoji before the field is asked to take it.
  EXPECT_EQ(EmojiRecents::list().front(), "\U0001F600");
  EmojiRecents::clearForTests();
}

}  // namespace
}  // namespace qv::emoji
