/*
 * Puts the picker for one side of a two-controller call into a real window, finds its tiles, chips
 * and labels by object name, and clicks them. Results are read at both ends: widgets and
 * controller status on side a right after the click, and the status and setup that reach side b
 * once virtual time has been settled. The expected subtitles, icons and order follow from the four
 * definitions in testing::pickerCatalogue().
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "games_ui/session/game_signaling.h"
#include "games_ui/ui/board/game_widgets.h"
#include "games_ui/ui/shell/game_picker.h"
#include "games_ui/ui/shell/tests/shell_rig.h"

namespace qv::games {
namespace {

using testing::accessibleName;
using testing::Rig;

// Member order matters. Destruction runs backwards, so the subscription goes first, then the
// window with the picker as its child, and last the rig whose controller both of them use.
struct GamePickerTest : ::testing::Test {
  GamePickerTest() : rig(testing::pickerCatalogue()) {
    rig.join();
    picker = new GamePicker(*rig.a.controller, window.root.get());
    auto* layout = new QVBoxLayout(window.root.get());
    layout->addWidget(picker);
    layout->addStretch(1);
    // Refreshes the list when the controller reports a change while idle, so the test that sends
    // hello messages can check new labels without calling refresh() itself. During an invitation
    // this listener leaves the picker as it was.
    sub = rig.a.controller->listen([this] {
      if (rig.a.controller->status() == GamesStatus::idle) picker->refresh();
    });
    window.root->show();
    QApplication::processEvents();
  }
  // The lobby registry outlives the fixture, so a lobby added by one test would otherwise turn up
  // in the next.
  ~GamePickerTest() override { GameExtensions::lobbies().clear(); }
  template <class T = QWidget>
  T* find(const char* name) {
    // The search covers all descendants and gives nullptr when no widget has both the name and the
    // type. The tests use that null to show that something is not on the screen.
    return window.root->findChild<T*>(name);
  }
  GameListTile* tile(const char* id) {
    return find<GameListTile>((std::string("picker-game-") + id).c_str());
  }
  ChoiceChip* chip(const char* id) {
    return find<ChoiceChip>((std::string("variant-") + id).c_str());
  }

  Rig rig;
  testing::Window window;
  GamePicker* picker;
  base::Subscription sub;
};

TEST_F(GamePickerTest, GamesAreListedByKindOfPlayWithTheirSubtitles) {
  ASSERT_EQ(rig.a.controller->status(), GamesStatus::idle);
  EXPECT_EQ(find<QLabel>("picker-title")->text(), "Pick a game");
  struct Row {
    const char* id;
    const char* subtitle;
    GameIcon icon;
  };
  // The subtitle is the description where there is one, as with duo, and otherwise the player
  // count. The icon depends on versions: tapper has none and shows play, while the other three
  // have two each and show tune.
  for (const Row& row : {Row{"tapper", "2 to 2 players", GameIcon::play},
                         Row{"versions", "2 to 2 players", GameIcon::tune},
                         Row{"duo", "Two of a kind", GameIcon::tune},
                         Row{"cook", "2 to 2 players", GameIcon::tune}}) {
    GameListTile* t = tile(row.id);
    ASSERT_NE(t, nullptr) << row.id;
    EXPECT_EQ(t->subtitle(), row.subtitle) << row.id;
    EXPECT_EQ(dynamic_cast<GameGlyph*>(t->trailing())->icon(), row.icon) << row.id;
    EXPECT_GE(t->height(), 48);
  }
  // Compete, then the bonding game, then Team up, in the fixed order.
  auto y = [this](QWidget* w) { return w->mapTo(window.root.get(), QPoint()).y(); };
  QLabel* compete = find<QLabel>("picker-category-competitive");
  QLabel* bonding = find<QLabel>("picker-category-bonding");
  QLabel* team = find<QLabel>("picker-category-cooperative");
  EXPECT_EQ(compete->text(), "Compete");
  EXPECT_EQ(bonding->text(), "Get to know each other");
  EXPECT_EQ(team->text(), "Team up");
  // Positions are mapped to the window root, so labels and tiles compare whatever their parents
  // are. The catalogue lists versions between tapper and duo, so duo standing above the bonding
  // label shows that games are grouped by category and not left in catalogue order.
  EXPECT_LT(y(compete), y(tile("tapper")));
  EXPECT_LT(y(tile("duo")), y(bonding));
  EXPECT_LT(y(tile("versions")), y(team));
  EXPECT_EQ(testing::accessibleRole(compete), QAccessible::Heading);
}

TEST_F(GamePickerTest, ACategoryWithoutGamesHasNoLabelAndNoGamesSaysSo) {
  // The friend's app answers that it has the competitive games only.
  testing::rawSend(rig.b,
                   Json{{"v", 1},
                        {"gameId", "games"},
                        {"sessionId", "hello"},
                        {"seq", 0},
                        {"type", "GAME_HELLO"},
                        {"payload", {{"games", Json::array({"tapper", "duo"})}, {"reply", true}}}});
  rig.settle(100);
  // Four games are cut down to the two the friend named. Both are competitive, so the other two
  // categories are left empty and lose their labels.
  ASSERT_EQ(rig.a.controller->availableGames().size(), 2u);
  EXPECT_NE(find("picker-category-competitive"), nullptr);
  EXPECT_EQ(find("picker-category-bonding"), nullptr);
  EXPECT_EQ(find("picker-category-cooperative"), nullptr);
  rig.settle(1000);
  testing::rawSend(rig.b, Json{{"v", 1},
                               {"gameId", "games"},
                               {"sessionId", "hello"},
                               {"seq", 0},
                               {"type", "GAME_HELLO"},
                               {"payload", {{"games", Json::array()}, {"reply", true}}}});
  rig.settle(100);
  ASSERT_NE(find<QLabel>("picker-none"), nullptr);
  EXPECT_EQ(find<QLabel>("picker-none")->text(), "No games are available right now.");
  EXPECT_EQ(find("picker-title"), nullptr);
}

TEST_F(GamePickerTest, ASimpleGameInvitesAtOnceWithoutAVersion) {
  tile("tapper")->click();
  // The sender changes state within the click, but the friend learns of it only after virtual time
  // has moved on, hence the settle before side b is read.
  EXPECT_EQ(rig.a.controller->status(), GamesStatus::inviting);
  rig.settle(100);
  EXPECT_EQ(rig.b.controller->status(), GamesStatus::invited);
  EXPECT_FALSE(rig.b.controller->setup().contains("variant"));
}

TEST_F(GamePickerTest, VersionsUnfoldOneGameAtATimeAndThePickedOneIsKept) {
  tile("versions")->click();
  EXPECT_EQ(picker->expanded(), "versions");
  EXPECT_EQ(dynamic_cast<GameGlyph*>(tile("versions")->trailing())->icon(), GameIcon::foldUp);
  ASSERT_NE(chip("short"), nullptr);
  // Nothing has been picked yet, so the first version in the definition counts as chosen.
  EXPECT_TRUE(chip("short")->isChecked());
  EXPECT_EQ(find<QLabel>("variant-hint")->text(), "Three rounds");
  // The spoken name joins title and description with a comma. Long has an empty description, so
  // its name stops at the title.
  EXPECT_EQ(accessibleName(chip("short")), "Short, Three rounds");
  EXPECT_EQ(accessibleName(chip("long")), "Long");
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(chip("short"));
  EXPECT_TRUE(node->state().checkable);
  EXPECT_TRUE(node->state().checked);
  EXPECT_EQ(testing::accessibleRole(find("variant-chips")), QAccessible::Grouping);
  EXPECT_EQ(accessibleName(find("variant-chips")), "Choose a version");

  chip("long")->click();
  EXPECT_TRUE(chip("long")->isChecked());
  EXPECT_FALSE(chip("short")->isChecked());
  EXPECT_EQ(find("variant-hint"), nullptr) << "Long has no description";
  EXPECT_EQ(find<GameButton>("variant-play")->text(), "Play Long");

  // Another game folds this one; coming back keeps the pick.
  tile("duo")->click();
  EXPECT_EQ(picker->expanded(), "duo");
  EXPECT_EQ(chip("long"), nullptr);
  tile("duo")->click();
  // A second click on the open tile folds it and leaves no game expanded; versions does not reopen
  // by itself.
  EXPECT_FALSE(picker->expanded().has_value());
  tile("versions")->click();
  EXPECT_TRUE(chip("long")->isChecked());

  EXPECT_TRUE(testing::saveScreen(window.root.get(), "picker-chooser"));
  find<GameButton>("variant-play")->click();
  rig.settle(100);
  EXPECT_EQ(rig.b.controller->status(), GamesStatus::invited);
  // The invitation carries the version's id, "long", not the title "Long" shown on the button.
  EXPECT_EQ(rig.b.controller->setup(), (Json{{"variant", "long"}}));
}

TEST_F(GamePickerTest, AForgottenVersionFallsBackToTheFirst) {
  // The picker accepts an id that the definition does not have. The check comes on reading:
  // chosenVariant() finds no "gone" among short and long and gives the first.
  picker->choose("versions", "gone");
  const GameDefinition* def = nullptr;
  for (const auto* d : rig.a.controller->availableGames()) {
    if (d->id == "versions") def = d;
  }
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(picker->chosenVariant(*def)->id, "short");
}

TEST_F(GamePickerTest, ALobbyUnfoldsInPlaceOfTheVersionsAndStartsTheInvitation) {
  GameExtensions::lobbies()["versions"] = [](QWidget* parent, const GameDefinition&,
                                             std::function<void(const Json&)> start) {
    auto* button = new QPushButton("Start", parent);
    button->setObjectName("lobby-start");
    // The callback is captured by value because the click comes long after this factory has
    // returned.
    QObject::connect(button, &QPushButton::clicked, [start] { start(Json{{"level", 3}}); });
    return static_cast<QWidget*>(button);
  };
  // The fixture built the picker before the lobby was registered, so it has to be refreshed to
  // take the lobby into account.
  picker->refresh();
  tile("versions")->click();
  EXPECT_EQ(find("variant-chooser"), nullptr);
  auto* start = find<QPushButton>("lobby-start");
  ASSERT_NE(start, nullptr);
  // The lobby is the same one across refreshes of the picker.
  picker->refresh();
  // Comparing pointers shows that the widget itself survived, so anything a player had set in the
  // lobby would survive a refresh too.
  EXPECT_EQ(find<QPushButton>("lobby-start"), start);
  start->click();
  rig.settle(100);
  // The friend gets exactly what the lobby passed to start(); no "variant" is added, although this
  // game has versions.
  EXPECT_EQ(rig.b.controller->setup(), (Json{{"level", 3}}));
}

TEST_F(GamePickerTest, ARealtimeGameIsDisabledWhileTheLinkIsTooSlow) {
  // Both reports differ only in the number: 800 disables the game and 700 enables it again, so the
  // limit lies between them. The test refreshes after each report before it looks at the tile.
  rig.a.linkStats.reportLink(false, 800.0);
  picker->refresh();
  GameListTile* cook = tile("cook");
  EXPECT_FALSE(cook->isEnabled());
  EXPECT_EQ(cook->subtitle(),
            "The connection is too slow for this game live. Try Fix connection, or play alone.");
  rig.a.linkStats.reportLink(false, 700.0);
  picker->refresh();
  // The tile is looked up again because a refresh may replace it, which would leave the earlier
  // pointer dangling.
  EXPECT_TRUE(tile("cook")->isEnabled());
  EXPECT_EQ(tile("cook")->subtitle(), "2 to 2 players");
}

}  // namespace
}  // namespace qv::games
