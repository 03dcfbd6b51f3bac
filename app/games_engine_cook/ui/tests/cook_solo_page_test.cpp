/*
 * Drives the solo page of cook through its tabs, tiles and buttons, from an empty bests table and
 * from one filled to a chosen number of stars. The page derives its stars, locks and chosen look
 * from GameBests, so the tests write scores there and read the result from labels and accessible
 * names. The last test follows a whole trip: choose a bot and a difficulty, push the play page,
 * store a score, close, and see the solo page refreshed.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTest>

#include "base/ui/navigator.h"
#include "games_engine_cook/content/cook_content.h"
#include "games_engine_cook/ui/cook_play_page.h"
#include "games_engine_cook/ui/cook_solo_page.h"
#include "games_engine_cook/ui/tests/cook_ui_rig.h"

namespace qv::games::cook {
namespace {

using testing::CookUiRig;
using testing::saveGrab;

class CookSoloPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    navigator.resize(900, 1000);
    navigator.show();
    navigator.push(CookSoloPage::route(rig.env));
    QApplication::processEvents();
  }
  // The cast is unchecked, so this may only be called while the solo page is on top, not while the
  // play page covers it.
  CookSoloPage& page() { return *static_cast<CookSoloPage*>(navigator.top()->view()); }
  QString label(const char* id) {
    const auto* l = page().findChild<QLabel*>(QString::fromLatin1(id));
    // A missing label gives a text that no expectation matches, so the test fails with a readable
    // message instead of on a null pointer.
    return l ? l->text() : QString("<none>");
  }
  QStringList subtitles() {
    QStringList out;
    // The subtitles are expected in level order, since the tests pair entry i with level i.
    for (const QLabel* l : page().findChildren<QLabel*>("cook-level-subtitle")) out << l->text();
    return out;
  }

  // The page is given the environment of the rig, so the rig is declared first and destroyed after
  // the navigator and its pages.
  CookUiRig rig;
  ui::Navigator navigator;
};

TEST_F(CookSoloPageTest, EmptyBests) {
  EXPECT_EQ(label("cook-total-stars"), "0");
  auto* tabs = page().findChild<QTabBar*>("cook-tabs");
  ASSERT_TRUE(tabs);
  EXPECT_EQ(tabs->count(), 4);
  EXPECT_EQ(tabs->tabText(3), "Chefs");
  const auto& levels = CookContent::levels();
  const QStringList subs = subtitles();
  ASSERT_EQ(subs.size(), static_cast<int>(levels.size()));
  EXPECT_EQ(subs[0], "Not played yet");
  // With no stars at all, a level either asks for a star on the level just before it or sits in a
  // theme that is still closed.
  for (int i = 1; i < subs.size(); ++i) {
    const bool earn = subs[i] == "Earn a star on " + QString::fromStdString(levels[i - 1].name);
    EXPECT_TRUE(earn || subs[i] == "Theme locked") << subs[i].toStdString();
  }
  EXPECT_EQ(
      page().findChild<QWidget*>("cook-theme-diner")->findChild<QLabel*>("cook-theme-note")->text(),
      "Needs 6 stars in Bistro");
  EXPECT_EQ(page()
                .findChild<QWidget*>("cook-theme-tutorial")
                ->findChild<QLabel*>("cook-theme-note")
                ->text(),
            "");
  EXPECT_EQ(page()
                .findChild<QWidget*>("cook-theme-bistro")
                ->findChild<QLabel*>("cook-theme-note")
                ->text(),
            "0 stars");
  EXPECT_TRUE(saveGrab(navigator, "cook-solo-campaign"));

  page().setTab(CookSoloPage::chefs);
  QStringList names;
  for (const QLabel* l : page().findChildren<QLabel*>("cook-chef-label")) names << l->text();
  ASSERT_EQ(names.size(), 12);
  EXPECT_EQ(names[0], "Classic");
  // Looks cost six stars apiece: look 1 shows 6 stars and look 11 shows 66 stars.
  for (int i = 1; i < 12; ++i) EXPECT_EQ(names[i], QStringLiteral("%1 stars").arg(6 * i));
  EXPECT_TRUE(page().findChild<QWidget*>("cook-chef-0")->accessibleName().endsWith(", chosen"));
  EXPECT_TRUE(saveGrab(navigator, "cook-solo-chefs"));

  page().setTab(CookSoloPage::endless);
  auto* choice = page().findChild<QComboBox*>("cook-endless-level");
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->count(), 1);
  EXPECT_EQ(label("cook-endless-best"), "No run yet");
  EXPECT_TRUE(saveGrab(navigator, "cook-solo-endless"));

  page().setTab(CookSoloPage::daily);
  EXPECT_EQ(label("cook-daily-best"), "Not played today");
  EXPECT_TRUE(label("cook-daily-title").startsWith("Daily kitchen, "));
  EXPECT_TRUE(label("cook-daily-about")
                  .endsWith(". The same kitchen and orders for everyone today. Your score is saved "
                            "with your games data."));
  EXPECT_TRUE(saveGrab(navigator, "cook-solo-daily"));
}

TEST_F(CookSoloPageTest, AChosenLookBeyondTheOpenOnesFramesTheFirst) {
  // Look 5 needs 30 stars, more than the 17 given below, so the stored choice cannot be honoured.
  GameBests::set("cook:skin", 5);
  // 17 stars: three looks open.
  int given = 0;
  for (const CookLevel& level : CookContent::levels()) {
    if (given >= 17) break;
    // A level takes at most three stars: five levels give 15 and the sixth gives the last 2. The
    // entry stars[n - 1] is the score that earns n stars.
    const int n = std::min(3, 17 - given);
    GameBests::set(cookBestKey(level.id), level.stars[n - 1]);
    given += n;
  }
  page().setTab(CookSoloPage::chefs);
  EXPECT_EQ(label("cook-total-stars"), "17");
  // Looks 0, 1 and 2 need 0, 6 and 12 stars and are open; look 3 would need 18. The frame falls
  // back to look 0.
  EXPECT_TRUE(page().findChild<QWidget*>("cook-chef-0")->accessibleName().endsWith(", chosen"));
  EXPECT_FALSE(page().findChild<QWidget*>("cook-chef-5")->accessibleName().endsWith(", chosen"));
  // An open tile is picked; a locked one does not react.
  QTest::mouseClick(page().findChild<QWidget*>("cook-chef-2"), Qt::LeftButton);
  EXPECT_EQ(GameBests::of("cook:skin"), 2);
  QApplication::processEvents();
  // Look 7 needs 42 stars, so the click must leave the stored 2 alone.
  QTest::mouseClick(page().findChild<QWidget*>("cook-chef-7"), Qt::LeftButton);
  EXPECT_EQ(GameBests::of("cook:skin"), 2);
  EXPECT_TRUE(page().findChild<QWidget*>("cook-chef-2")->accessibleName().endsWith(", chosen"));
}

TEST_F(CookSoloPageTest, PlayingPushesThePageAndClosingItRebuilds) {
  page().findChild<QAbstractButton*>("cook-with-bot")->click();
  QApplication::processEvents();
  EXPECT_TRUE(page().withBot());
  page().findChild<QAbstractButton*>("cook-bot-chef")->click();
  page().findChild<QAbstractButton*>("cook-diff-chef")->click();
  QApplication::processEvents();
  // The skill and the difficulty are chosen before the tile is clicked, since the click starts the
  // run; both must turn up in the arguments of the play page.
  QTest::mouseClick(page().findChild<QWidget*>("cook-level-tutorial-01"), Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_EQ(navigator.depth(), 2u);
  auto* play = static_cast<CookPlayPage*>(navigator.top()->view());
  EXPECT_EQ(play->args().levelId, "tutorial-01");
  EXPECT_EQ(play->args().difficulty.value, CookDifficulty::chef);
  ASSERT_TRUE(play->args().bot.has_value());
  EXPECT_EQ(*play->args().bot, CookBotSkill::chef);
  // What the run stored shows once the play page closes.
  GameBests::set(cookBestKey("tutorial-01"), 999);
  play->findChild<QPushButton*>("cook-close")->click();
  // Two passes, so that work posted during the first also gets its turn before the solo page is
  // read.
  QApplication::processEvents();
  QApplication::processEvents();
  ASSERT_EQ(navigator.depth(), 1u);
  // The score is written straight to the bests while the play page is open, so seeing it here
  // shows that the solo page read them again after the close.
  EXPECT_EQ(subtitles()[0], "Best 999");
  EXPECT_EQ(subtitles()[1], "Not played yet");  // opened by the star
}

}  // namespace
}  // namespace qv::games::cook
