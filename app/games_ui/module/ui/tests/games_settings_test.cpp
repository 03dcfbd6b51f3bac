/*
 * Drives the settings section against a real module attached to a feature host, with a virtual
 * scheduler in place of real time. Tests find widgets by object name, click or choose, then check
 * the shared style settings or the controller. A change can rebuild the section and replace its
 * widgets, so they are looked up again after each change instead of being kept. Two tests also
 * save a picture of the section, and one uses a navigator of its own to check how a solo page and
 * a dialog share the screen.
 */
#include "games_ui/module/ui/games_settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QScrollArea>

#include <memory>
#include <string>
#include <vector>

#include "base/ui/navigator.h"
#include "base/ui/overlay.h"
#include "base/virtual_scheduler.h"
#include "feature_api/feature_host.h"
#include "games_ui/module/games_module.h"
#include "games_ui/module/ui/games_widget_screens.h"
#include "games_ui/session/games_controller.h"
#include "games_ui/session/testing/test_game.h"
#include "games_ui/stage/packs/pack_catalogue.h"
#include "games_ui/stage/style/style_settings.h"
#include "games_ui/texts/games_ui_localizations.h"
#include "games_ui/texts/ui/games_ui_texts_scope.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::games {
namespace {

using v2::testing::capture;

// Reads find nothing and writes are dropped, so no test sees settings left by another.
class NoPersistence final : public feature::AppPersistence {
 public:
  QCoro::Task<std::optional<std::string>> read(std::string) override { co_return std::nullopt; }
  QCoro::Task<> write(std::string, std::string) override { co_return; }
};

struct SettingsTest : ::testing::Test {
  // Runs once before the first test of the suite; the pack combos checked below need the packs
  // installed.
  static void SetUpTestSuite() { stage::installStylePacks(); }
  SettingsTest() {
    GamesModule::Options o;
    o.definitions = {testing::testGameDefinition(2)};
    // A second game with its own id gives the per-game group two entries, "tapper" and "duo", that
    // can be set apart from each other.
    GameDefinition second = testing::testGameDefinition(2, nullptr, "duo");
    second.title = "Duo";
    o.definitions.push_back(second);
    o.solo = {
        {"cook", "Cook", "Play alone with two chefs.", [](QWidget* p) { return new QWidget(p); }}};
    // The module receives plain pointers to these fixture members, so they must outlive it.
    o.linkStats = &linkStats;
    o.suspendGate = &gate;
    o.style = &style;
    module = std::make_shared<GamesModule>(scheduler.clock(), scheduler, std::move(o));
    host = std::make_unique<feature::FeatureHost>(
        std::vector<feature::FeatureHost::ModulePtr>{module}, std::make_shared<NoPersistence>(),
        scheduler.clock());
    capture(host->attach());
    // Advancing by zero runs what is already due without moving the clock, so the attach can
    // finish and the module has the controller that build() dereferences.
    scheduler.advance(std::chrono::milliseconds(0));
    // The texts are set on the window before any section exists, so that a section built under it
    // can find them.
    provideGamesUiLocalizations(&window, &texts);
    window.resize(560, 1100);
    // The settings dialog's dark page, as in the product.
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor(0x10, 0x17, 0x22));
    pal.setColor(QPalette::WindowText, Qt::white);
    window.setPalette(pal);
    window.setAutoFillBackground(true);
  }
  // Replaces the section, so widget pointers from an earlier build are dangling afterwards. The
  // developer flag goes to both the host and the section to keep the two in agreement. The page
  // callbacks only count, so no lab or credits page has to open.
  GamesSettings* build(bool developer) {
    delete section;
    host->setDevBuild(developer);
    section = new GamesSettings(
        *module, *module->controller(), developer,
        GamesSettings::Pages{[this](QWidget*) { ++labs; }, [this](QWidget*) { ++credits; }},
        &window);
    section->setGeometry(0, 0, window.width(), window.height());
    window.show();
    // Lets the layout settle, since the width checks read real control sizes.
    QApplication::processEvents();
    return section;
  }
  // The rows and switches have no meta-object of their own: findChild
  // would take any button for them.
  template <class T = QWidget>
  T* find(const QString& name) {
    // Pending events run first because they may rebuild the section. Deferred deletes are then
    // sent explicitly, as processEvents() alone does not promise to deliver them, and a discarded
    // widget of the same name could otherwise be found.
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* w : section->findChildren<QWidget*>(name)) {
      // A widget inside a hidden parent counts as absent, so null means "not shown" as well as
      // "not there".
      if (auto* t = dynamic_cast<T*>(w); t != nullptr && w->isVisibleTo(section)) return t;
    }
    return nullptr;
  }
  // Includes hidden rows, so a caller interested in what the user sees must filter by visibility.
  std::vector<GameSettingsRow*> rows() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::vector<GameSettingsRow*> out;
    for (QWidget* w : section->findChildren<QWidget*>()) {
      if (auto* row = dynamic_cast<GameSettingsRow*>(w)) out.push_back(row);
    }
    return out;
  }
  std::vector<std::string> comboTexts(QComboBox* combo) {
    std::vector<std::string> out;
    for (int i = 0; i < combo->count(); ++i) out.push_back(combo->itemText(i).toStdString());
    return out;
  }
  // A failed assertion here leaves only this helper, not the calling test. The combo may be
  // replaced while the events run, so callers fetch it again before using it further.
  void choose(QComboBox* combo, const QString& text) {
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo->setCurrentIndex(index);
    // setCurrentIndex() does not emit activated(), which Qt reserves for a user's choice, so it is
    // emitted by hand. This also covers choosing the entry that is already current.
    combo->activated(index);
    QApplication::processEvents();
  }
  // Returns false when the picture cannot be written, which fails the expectation around the call.
  bool save(const char* name) {
    QDir().mkpath(QV_SCREENS_DIR);
    return section->grab().save(QStringLiteral(QV_SCREENS_DIR "/") + name);
  }

  // Members are destroyed in reverse order, so the host and module go before the style, gate, link
  // stats and scheduler they were given. Keep those declared first.
  base::VirtualScheduler scheduler;
  feature::LinkStatsHub linkStats{scheduler.clock()};
  feature::BackgroundSuspendGate gate;
  stage::StyleSettings style;
  std::shared_ptr<GamesModule> module;
  std::unique_ptr<feature::FeatureHost> host;
  GamesUiLocalizationsEn texts;
  QWidget window;
  // Owned by the window as its child; build() may delete it early because a deleted child removes
  // itself from its parent.
  GamesSettings* section = nullptr;
  int labs = 0;
  int credits = 0;
};

TEST_F(SettingsTest, RowsInOrderWithoutDeveloperOptions) {
  build(false);
  std::vector<std::string> titles;
  for (GameSettingsRow* row : rows()) {
    if (row->isVisibleTo(section)) titles.push_back(row->text().toStdString());
  }
  // The order counts as well as the titles. No per-game row is listed, because that group is not
  // shown in the starting style mode.
  EXPECT_EQ(titles, (std::vector<std::string>{"Game sounds", "Visual style", "Turn display",
                                              "Effects level", "Full effects", "Reduce motion",
                                              "Game haptics", "Pause call background while playing",
                                              "Play Cook alone", "Game credits"}));
  EXPECT_EQ(find<GameSettingsRow>("games-sounds")->accessibleDescription(),
            "Short tones for turns and results. Call audio is never changed.");
  EXPECT_EQ(find<GameSettingsRow>("games-solo-cook")->accessibleDescription(),
            "Play alone with two chefs.");
  EXPECT_EQ(find<GameSettingsRow>("games-style-full")->accessibleDescription(),
            "Punchier slams, shake and brighter bursts (never more than 3 flashes per second). "
            "Off keeps flashes gentle.");
  EXPECT_EQ(find("dev-selfplay"), nullptr);
  for (GameSettingsRow* row : rows()) {
    if (row->control() != nullptr) {
      EXPECT_LE(row->control()->width(), GameSettingsRow::kMaxControlWidth)
          << row->text().toStdString();
    }
  }
  EXPECT_TRUE(save("games_settings.png"));
}

TEST_F(SettingsTest, TheSoundsSwitchMutesAndALongPressOpensTheLab) {
  for (bool developer : {false, true}) {
    build(developer);
    // Only the lab count is reset for each round; the credits count runs on, which is why the last
    // check expects 1 in the first round and 2 in the second.
    labs = 0;
    ASSERT_FALSE(module->controller()->soundMuted);
    auto* sounds = find<QAbstractButton>("games-sounds-switch");
    ASSERT_NE(sounds, nullptr);
    // The switch shows sounds being on, the opposite of the controller's soundMuted.
    EXPECT_TRUE(sounds->isChecked());
    // A click on the row must act like a click on the switch: the row mutes here and the switch
    // unmutes below, which also leaves the next round its unmuted start.
    find<GameSettingsRow>("games-sounds")->click();
    EXPECT_TRUE(module->controller()->soundMuted);
    EXPECT_FALSE(find<QAbstractButton>("games-sounds-switch")->isChecked());
    find<QAbstractButton>("games-sounds-switch")->click();
    EXPECT_FALSE(module->controller()->soundMuted);
    // A long press opens the lab and switches nothing.
    auto* row = find<GameSettingsRow>("games-sounds");
    // A context-menu request takes the same path as a held press, so the test need not wait out
    // the 500 ms.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), row->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(row, &menu);
    EXPECT_EQ(labs, 1) << developer;
    EXPECT_FALSE(module->controller()->soundMuted);
    find<GameSettingsRow>("games-credits")->click();
    EXPECT_EQ(credits, developer ? 2 : 1);
  }
}

TEST_F(SettingsTest, DeveloperOptionsAddTheSelfPlaySection) {
  build(true);
  EXPECT_NE(find("dev-selfplay"), nullptr);
  EXPECT_TRUE(save("games_settings_developer.png"));
}

// A solo game opened from the settings dialog takes the dialog's place: the
// navigator draws dialogs over every page, and the dialog's close pops it
// only while it is on top.
// The settings dialog would cover a page opened from it: it waits hidden
// under the game and comes back when the game is left.
TEST_F(SettingsTest, AGameOpenedFromTheDialogShowsAboveIt) {
  ui::Navigator navigator;
  navigator.resize(560, 900);
  navigator.push(
      std::make_unique<ui::Route>(QStringLiteral("home"), ui::Route::Kind::page, nullptr));
  // Filled in by the dialog's builder, and used below as the widget deep in the dialog from which
  // the game is opened.
  QWidget* inside = nullptr;
  navigator.push(std::make_unique<ui::Route>(QStringLiteral("settings"), ui::Route::Kind::dialog,
                                             [&inside](QWidget* parent) {
                                               auto* dialog = new QWidget(parent);
                                               inside = new QWidget(dialog);
                                               return dialog;
                                             }));
  navigator.show();
  ASSERT_NE(inside, nullptr);
  GamesWidgetScreens screens;
  ASSERT_TRUE(screens.openSolo(inside, module->soloGames().front()));
  // Home, settings and the game: the dialog stays on the stack under the game instead of being
  // popped.
  ASSERT_EQ(navigator.depth(), 3u);
  EXPECT_EQ(navigator.top()->name(), "games-solo-cook");
  EXPECT_TRUE(navigator.top()->view()->isVisible());
  EXPECT_FALSE(inside->isVisible());
  EXPECT_EQ(navigator.overlay().entryCount(), 0);
  // Leaving the game must bring back the same dialog, so the widget captured at the start is
  // checked again.
  navigator.pop();
  EXPECT_EQ(navigator.top()->name(), "settings");
  EXPECT_TRUE(inside->isVisible());
}

TEST_F(SettingsTest, ThePinnedStyleShowsAChoosablePack) {
  build(false);
  // Neither "flat" nor "nothing" is offered as a choice, so both must show the first entry; "ink"
  // is offered and must show as itself.
  for (const char* pin : {"flat", "nothing", "ink"}) {
    style.mode = stage::StyleMode::pin;
    style.pin = pin;
    // Writing the fields directly tells nobody; notify() is what makes the section follow.
    style.notify();
    auto* combo = find<QComboBox>("games-style-pin-choice");
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 13);
    // Each entry is named and shows its colours.
    EXPECT_EQ(combo->itemText(0), "Style 1 · Neon");
    // Labels count from one and indexes from zero, so index 7 reads "Style 8".
    EXPECT_EQ(combo->itemText(7), "Style 8 · Retro handheld");
    EXPECT_EQ(combo->itemText(12), "Style 13 · Origami");
    EXPECT_FALSE(combo->itemIcon(0).isNull());
    // Compares rendered pixels, which shows that the packs' icons differ in looks and not just as
    // objects.
    EXPECT_NE(combo->itemIcon(0).pixmap(16).toImage(), combo->itemIcon(1).pixmap(16).toImage());
    EXPECT_EQ(combo->currentText(), std::string(pin) == "ink" ? "Style 4 · Ink" : "Style 1 · Neon")
        << pin;
  }
  style.pin = "flat";
  style.notify();
  // With "flat" pinned the combo already shows Neon, so the index does not change here; the choice
  // must still be stored and replace "flat".
  choose(find<QComboBox>("games-style-pin-choice"), "Style 1 · Neon");
  EXPECT_EQ(style.pin, "neon");
}

TEST_F(SettingsTest, PerGamePacksAndTheModeSwitch) {
  build(false);
  // Both a pin and per-game packs are set, so that the mode switch below can be shown to keep the
  // two.
  style.mode = stage::StyleMode::pin;
  style.pin = "paper";
  style.per = {{"tapper", "flat"}, {"duo", "candy"}};
  style.notify();
  EXPECT_NE(find("games-style-pin"), nullptr);
  EXPECT_EQ(find("games-style-per-game"), nullptr);
  choose(find<QComboBox>("games-style-mode-choice"), "Choose per game");
  EXPECT_EQ(style.mode, stage::StyleMode::perGame);
  EXPECT_EQ(find("games-style-pin"), nullptr);
  ASSERT_NE(find("games-style-per-game"), nullptr);
  EXPECT_EQ(style.pin, "paper");
  EXPECT_EQ(style.per.size(), 2u);
  // The group starts closed, and its header has to be clicked before the per-game combos can be
  // found.
  find<QAbstractButton>("games-style-per-game-header")->click();
  auto* tapper = find<QComboBox>("games-style-per-tapper");
  auto* duo = find<QComboBox>("games-style-per-duo");
  ASSERT_NE(tapper, nullptr);
  ASSERT_NE(duo, nullptr);
  EXPECT_EQ(comboTexts(tapper).front(), "Random (default)");
  // The 13 packs plus the "Random (default)" entry in front.
  EXPECT_EQ(tapper->count(), 14);
  EXPECT_EQ(tapper->currentText(), "Random (default)");  // flat is no choice
  EXPECT_EQ(duo->currentText(), "Style 5 · Candy");      // candy
  choose(duo, "Random (default)");
  // Choosing random removes the game's entry instead of storing a value for it.
  EXPECT_FALSE(style.per.contains("duo"));
  choose(find<QComboBox>("games-style-per-tapper"), "Style 2 · Glass");
  EXPECT_EQ(style.per.at("tapper"), "glass");
  // The group stays open across the rebuilds.
  EXPECT_NE(find("games-style-per-row-duo"), nullptr);
}

TEST_F(SettingsTest, TurnDisplayEffectsLevelAndSwitches) {
  build(false);
  auto* turn = find<QComboBox>("games-style-turn-choice");
  ASSERT_NE(turn, nullptr);
  EXPECT_EQ(turn->count(), 7);
  EXPECT_EQ(turn->itemText(0), "Auto");
  // Entry 0 is "Auto", so index 5 is the fifth actual variant, stored as ring.
  choose(turn, turn->itemText(5));
  EXPECT_EQ(style.turn, stage::TurnVariant::ring);
  choose(find<QComboBox>("games-style-turn-choice"), "Auto");
  // "Auto" is stored as an empty optional, not as a variant of its own; the effects level below
  // works the same way.
  EXPECT_FALSE(style.turn.has_value());
  auto* quality = find<QComboBox>("games-style-quality-choice");
  EXPECT_EQ(comboTexts(quality), (std::vector<std::string>{"Auto", "High", "Medium", "Low"}));
  choose(quality, "Medium");
  // The label and the stored name differ: "Medium" is kept as lite.
  EXPECT_EQ(style.quality, stage::StageQuality::lite);
  choose(find<QComboBox>("games-style-quality-choice"), "Auto");
  EXPECT_FALSE(style.quality.has_value());
  struct Case {
    const char* key;
    // A pointer to the member lets one loop check each switch against its own field.
    bool stage::StyleSettings::*field;
  };
  for (const Case c : {Case{"games-style-full", &stage::StyleSettings::full},
                       Case{"games-style-rm", &stage::StyleSettings::rm},
                       Case{"games-style-hap", &stage::StyleSettings::hap},
                       Case{"games-style-pause", &stage::StyleSettings::pause}}) {
    // Read before the click, so the check holds whatever the field's default is.
    const bool before = style.*c.field;
    find<GameSettingsRow>(c.key)->click();
    EXPECT_EQ(style.*c.field, !before) << c.key;
  }
}

}  // namespace
}  // namespace qv::games
