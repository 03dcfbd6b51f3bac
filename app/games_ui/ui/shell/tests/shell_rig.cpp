/*
 * Supplies what the games screen tests share: a catalogue whose entries differ in the ways the
 * picker reacts to, a stage environment driven by the virtual scheduler, a window with texts and a
 * dark background, and helpers that read accessibility data or save a picture. The kit and the
 * window own what they hand out by pointer, so they must outlive the screens built on them.
 */
#include "games_ui/ui/shell/tests/shell_rig.h"

#include <QApplication>
#include <QDir>

#include <QPalette>
#include "base/asset_bundle.h"

#include "games_ui/texts/ui/games_ui_texts_scope.h"

namespace qv::games::testing {

// The order and gaps are relied on by tests: versions stands between two competitive games to
// prove grouping, Long has no description so its hint can be absent, and duo alone has a game
// description to show as subtitle.
std::vector<GameDefinition> pickerCatalogue() {
  std::vector<GameDefinition> defs;
  defs.push_back(testGameDefinition(3));
  GameDefinition versions = testGameDefinition(3, nullptr, "versions");
  versions.title = "Versions";
  versions.category = GameCategory::bonding;
  versions.variants = {{"short", "Short", "Three rounds"}, {"long", "Long", ""}};
  defs.push_back(versions);
  GameDefinition duo = testGameDefinition(3, nullptr, "duo");
  duo.title = "Duo";
  duo.description = "Two of a kind";
  duo.variants = {{"a", "First", ""}, {"b", "Second", ""}};
  defs.push_back(duo);
  GameDefinition cook;
  cook.id = "cook";
  cook.title = "Cook";
  cook.category = GameCategory::cooperative;
  cook.kind = GameKind::realtime;
  cook.variants = {{"x", "X", ""}, {"y", "Y", ""}};
  defs.push_back(cook);
  return defs;
}

// The stopwatch reads the scheduler's clock, so flash timing follows virtual time. Effects get an
// empty asset bundle, a null device and a callback that drops its messages, so no graphics
// hardware is needed.
StageKit::StageKit(base::VirtualScheduler& s)
    : scheduler(s),
      watch(s.clock()),
      programs(std::make_unique<fx::FxPrograms>(
          s, [] { return std::make_shared<base::MemoryAssetBundle>(); },
          [] { return static_cast<gfx::Device*>(nullptr); }, [](std::string_view) {})) {}

StageKit::~StageKit() = default;

// The stage part is a factory that captures this kit. Stages made from it share one flash
// governor, settings object and program cache, and the constant seed gives them the same starting
// point.
GameScreenEnv StageKit::env() {
  return GameScreenEnv{motion, [this] {
                         return stage::StageEnv{.scheduler = scheduler,
                                                .clock = scheduler.clock(),
                                                .programs = programs.get(),
                                                .flashes = &flashes,
                                                .flashTime = [this] { return watch.seconds(); },
                                                .settings = &settings,
                                                .loadDecisions = [] { return fx::FxDecisions{}; },
                                                .seed = 7};
                       }};
}

Window::Window(QSize size) : root(std::make_unique<QWidget>()) {
  // The texts are passed by address. They are declared before the root, so they are destroyed
  // after it and its children.
  provideGamesUiLocalizations(root.get(), &texts);
  root->resize(size);
  // The call screen's dark page, as in the product.
  QPalette pal = root->palette();
  pal.setColor(QPalette::Window, QColor(0x10, 0x17, 0x22));
  root->setPalette(pal);
  // Makes the widget fill itself with the palette's window colour.
  root->setAutoFillBackground(true);
}

// A widget without an accessible node gives an empty name, so a test fails on the comparison and
// does not crash.
QString accessibleName(QWidget* widget) {
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
  return node != nullptr ? node->text(QAccessible::Name) : QString();
}

QAccessible::Role accessibleRole(QWidget* widget) {
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
  return node != nullptr ? node->role() : QAccessible::NoRole;
}

bool saveScreen(QWidget* widget, const QString& name) {
  // Layouts settle on the Qt loop, which virtual time does not run.
  QApplication::processEvents();
  // Saving does not create folders, so the path is made first; an existing one is fine. The result
  // is false if the picture could not be written.
  QDir().mkpath(QV_SCREENS_DIR "/games");
  return widget->grab().save(QV_SCREENS_DIR "/games/" + name + ".png");
}

}  // namespace qv::games::testing
