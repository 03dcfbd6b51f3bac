/*
 * Drives the cook lobby through its named controls and checks the setup map it hands to its
 * callback. The fixture wipes the shared bests around each test, because they decide which levels
 * are open, and collects each sent map in a vector. Controls are looked up afresh by object name
 * for every click, since a choice can rebuild the lobby and replace them. One test goes on to feed
 * the sent map to the match factory, so both ends of the format are checked together.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include "games_core/game_bests.h"
#include "games_engine_cook/content/cook_content.h"
#include "games_engine_cook/progress/cook_progress.h"
#include "games_engine_cook/ui/cook_lobby.h"
#include "games_engine_cook/ui/tests/cook_ui_rig.h"

namespace qv::games::cook {
namespace {

using testing::saveGrab;

// The bests are static state shared by the whole process, so they are cleared before and after
// each test; scores left behind would open more levels in the next one.
struct LobbyTest : ::testing::Test {
  LobbyTest() {
    GameBests::clear();
    GameBests::setMuted(false);
  }
  ~LobbyTest() override { GameBests::clear(); }
  // In a dark window like the games picker's.
  std::unique_ptr<CookLobby> open() {
    // The callback writes to the fixture's vector through this, which holds because the tests keep
    // the lobby in a local that dies before the fixture.
    auto lobby = std::make_unique<CookLobby>([this](const Json& s) { sent.push_back(s); });
    lobby->setAutoFillBackground(true);
    QPalette pal = lobby->palette();
    pal.setColor(QPalette::Window, QColor(0x10, 0x17, 0x22));
    lobby->setPalette(pal);
    // heightForWidth() gives -1 when the layout has no height that depends on width; the size hint
    // then supplies the height.
    lobby->resize(420, lobby->heightForWidth(420) > 0 ? lobby->heightForWidth(420)
                                                      : lobby->sizeHint().height());
    lobby->show();
    return lobby;
  }
  // The control of the current build (the old ones wait for deletion).
  template <class T>
  static T* find(CookLobby& lobby, const char* id) {
    // Deferred deletions are flushed first, or findChild() could return a control of the previous
    // build under the same name. Pointers from earlier calls may be gone after this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return lobby.findChild<T*>(QString::fromLatin1(id));
  }
  // The title beside the swap switch.
  static QString swapTitle(CookLobby& lobby) {
    // The label is searched for in the switch's own row, by how its text starts, and an empty
    // string comes back when no label matches.
    auto* row = find<QWidget>(lobby, "cook-lobby-swap")->parentWidget();
    for (QLabel* l : row->findChildren<QLabel*>())
      if (l->text().startsWith("You are")) return l->text();
    return {};
  }
  static void click(CookLobby& lobby, const char* id) {
    auto* button = find<QAbstractButton>(lobby, id);
    // ASSERT leaves only this helper, not the test that called it, so a missing control is
    // reported here and the test runs on.
    ASSERT_NE(button, nullptr) << id;
    button->click();
  }
  std::vector<Json> sent;
};

TEST_F(LobbyTest, WithNoBestsOnlyTheFirstLevelIsOfferedAndAllOffSendsTwoKeys) {
  auto lobby = open();
  const CookLevel& first = CookContent::levels().front();
  auto* levels = find<QComboBox>(*lobby, "cook-lobby-level");
  ASSERT_NE(levels, nullptr);
  EXPECT_EQ(levels->count(), 1);
  auto* invite = find<QPushButton>(*lobby, "cook-lobby-invite");
  ASSERT_NE(invite, nullptr);
  EXPECT_EQ(invite->text(), QStringLiteral("Invite to ") + QString::fromStdString(first.name));
  EXPECT_GE(invite->minimumHeight(), 44);
  EXPECT_GE(invite->minimumWidth(), 44);
  click(*lobby, "cook-lobby-invite");
  ASSERT_EQ(sent.size(), 1u);
  // The whole map is compared, so a switch that is off must be left out rather than sent with a
  // default value.
  EXPECT_EQ(sent[0], (Json{{"level", first.id}, {"diff", "normal"}}));
}

TEST_F(LobbyTest, EverySwitchOnSendsFiveKeysWithSwapTheInteger1) {
  auto lobby = open();
  EXPECT_EQ(swapTitle(*lobby), "You are Chef 1 (blue), your friend Chef 2 (orange)");
  click(*lobby, "cook-lobby-chef");
  click(*lobby, "cook-lobby-endless");
  click(*lobby, "cook-lobby-swap");
  click(*lobby, "cook-lobby-tips");
  EXPECT_TRUE(lobby->swap());
  EXPECT_EQ(swapTitle(*lobby), "You are Chef 2 (orange), your friend Chef 1 (blue)");
  QApplication::processEvents();
  // The height is set again from the current size hint, since the clicks may have changed the
  // content, and events run on both sides so that the grab shows the settled layout.
  lobby->resize(420, lobby->sizeHint().height());
  QApplication::processEvents();
  saveGrab(*lobby, "cook-lobby");
  click(*lobby, "cook-lobby-invite");
  ASSERT_EQ(sent.size(), 1u);
  const Json& setup = sent[0];
  EXPECT_EQ(setup.size(), 5u);
  EXPECT_EQ(setup["diff"], "chef");
  EXPECT_EQ(setup["mode"], "endless");
  EXPECT_EQ(setup["scoring"], "competitive");
  // The type is checked apart from the value, because a JSON 1.0 would also compare equal to 1.
  ASSERT_TRUE(setup["swap"].is_number_integer());
  EXPECT_EQ(setup["swap"], 1);
  // The match reads the same map back.
  SessionParams p{"m", {"me", "friend"}, 7};
  auto game = cookDefinition().createRealtime(p, setup);
  auto* sim = dynamic_cast<CookSim*>(game.get());
  ASSERT_NE(sim, nullptr);
  // The session lists "me" first; the swap puts "friend" in the first chef's place.
  EXPECT_EQ(sim->players().front(), "friend");
  EXPECT_TRUE(sim->endless());
  EXPECT_TRUE(sim->competitive());
  EXPECT_EQ(sim->difficulty().name(), "chef");
}

TEST_F(LobbyTest, AChoiceNoLongerOpenFallsBackToTheLastOpenLevel) {
  const auto& levels = CookContent::levels();
  // The test needs a third level to open and indexes the first two, so a shorter level list stops
  // it here.
  ASSERT_GE(levels.size(), 3u);
  // Stars on the first two levels open the third.
  for (int i = 0; i < 2; ++i) GameBests::record(cookBestKey(levels[i].id), 100000);
  ASSERT_GE(CookProgress::openLevels().size(), 3u);
  auto lobby = open();
  EXPECT_EQ(lobby->shownLevel(), CookProgress::openLevels().back());  // the last open by default
  lobby->setLevel(levels[1].id);
  EXPECT_EQ(lobby->setup()["level"], levels[1].id);
  GameBests::clear();
  // The bests were cleared under a living lobby. setup() must look at the progress again instead
  // of trusting the stored choice, and with no stars the last open level is the first one.
  EXPECT_EQ(lobby->setup()["level"], levels[0].id);
  lobby->setDifficulty(CookDifficulty::relaxed);  // any rebuild offers the open ones afresh
  EXPECT_EQ(find<QComboBox>(*lobby, "cook-lobby-level")->count(), 1);
}

}  // namespace
}  // namespace qv::games::cook
