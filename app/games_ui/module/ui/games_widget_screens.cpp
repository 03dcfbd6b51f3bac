/*
 * Turns the games module's requests into widgets, navigator pages and overlay messages. The call
 * dock is kept and handed out again while it still fits; settings sections and pages are built
 * anew for each request. Pages and the notice are placed by looking up from a context widget, and
 * those calls return false when no navigator or overlay is found there. Docks get a pointer to the
 * one board memory held here, so this object must outlive them, while the screen environment is
 * passed on to docks and self-play pages.
 */
#include "games_ui/module/ui/games_widget_screens.h"

#include <QLabel>

#include "base/ui/accessibility.h"
#include "base/ui/navigator.h"
#include "base/ui/overlay.h"
#include "feature_api/feature_host_api.h"
#include "games_art/art_resolver.h"
#include "games_art/ui/art.h"
#include "games_ui/module/games_module.h"
#include "games_ui/stage/ui/stage_env.h"
#include "games_ui/ui/shell/game_dock.h"
#include "games_ui/ui/shell/self_play_page.h"
#include "safety/ui/reduced_motion.h"

namespace qv::games {

namespace {

ArtBuilder defaultArt() {
  return [](const QString& key, int skin) { return games_art::art(key, skin); };
}

// The context may be the overlay layer itself; otherwise the layer of the navigator above it is
// used, and null means there is nowhere to show a message.
ui::OverlayLayer* messengerAbove(QWidget* context) {
  if (auto* layer = dynamic_cast<ui::OverlayLayer*>(context)) return layer;
  if (ui::Navigator* navigator = ui::Navigator::of(context)) return &navigator->overlay();
  return nullptr;
}

}  // namespace

// The default stage is a callable, so the process's stage is looked up when a screen asks for it,
// not while this object is constructed.
GamesWidgetScreens::GamesWidgetScreens(std::optional<GameScreenEnv> env, GamesSettings::Pages pages)
    : env_(env ? *env
               : GameScreenEnv{safety_ui::desktopMotionPreference(),
                               [] { return stage::StageEnv::process(); }}),
      pages_(std::move(pages)) {}

// Returns null while the module has no controller. The kept dock is a QPointer, so it reads as
// null once its parent has deleted it; that, a released dock, another parent or another controller
// each lead to a new dock.
QWidget* GamesWidgetScreens::callDock(QWidget* parent, GamesModule& module,
                                      const feature::CallPanelContext& context) {
  GamesController* controller = module.controller();
  if (controller == nullptr) return nullptr;
  // The call screen asks again whenever its host's slots may have changed;
  // the dock it shows follows the controller itself, and a new one would
  // lose the picker's choice and the board's picks.
  if (dock_ != nullptr && !dock_->released() && dock_->parentWidget() == parent &&
      &dock_->controller() == controller) {
    // Only the call context is handed on here; the builders, chrome and other inputs stay those
    // the dock was built with.
    dock_->place(context);
    return dock_;
  }
  GamesModule* m = &module;
  dock_ =
      new GameDock(GameDockInputs{.controller = *controller,
                                  .builders = module.views(),
                                  .topInset = context.topInset,
                                  .hapticSwitchBottom = context.hapticSwitchBottom,
                                  .mainViewOnTop = context.callPageOnTop,
                                  .chrome = module.host() ? &module.host()->callChrome() : nullptr,
                                  .setSoundMuted = [m](bool muted) { m->setSoundMuted(muted); },
                                  .collapsed = module.collapsed(),
                                  .art = defaultArt(),
                                  .env = env_,
                                  .memory = &memory_},
                   parent);
  return dock_;
}

// Without a controller the caller still gets a widget, an empty one, so it need not check for
// null.
QWidget* GamesWidgetScreens::settingsSection(QWidget* parent, GamesModule& module) {
  if (module.controller() == nullptr) return new QWidget(parent);
  return new GamesSettings(module, *module.controller(), module.developerOptions(), pages_, parent);
}

// Returns false, with nothing pushed, when there is no navigator or the game has no builder. The
// route name carries the game's id, so "cook" becomes "games-solo-cook".
bool GamesWidgetScreens::openSolo(QWidget* context, const SoloGame& game) {
  ui::Navigator* navigator = ui::Navigator::of(context);
  if (navigator == nullptr || !game.builder) return false;
  navigator->push(
      std::make_unique<ui::Route>(QStringLiteral("games-solo-") + QString::fromStdString(game.id),
                                  ui::Route::Kind::page, game.builder),
      context);
  return true;
}

bool GamesWidgetScreens::openSelfPlay(QWidget* context, GamesModule& module,
                                      std::unique_ptr<GamesController> controller) {
  ui::Navigator* navigator = ui::Navigator::of(context);
  if (navigator == nullptr) return false;  // the controller goes with this frame
  // A route's builder is copied; the page takes the controller once.
  auto held = std::make_shared<std::unique_ptr<GamesController>>(std::move(controller));
  // The route keeps a pointer into the module, which must still exist when the page is built; the
  // environment is copied instead.
  const GameViewBuilders* views = &module.views();
  GameScreenEnv env = env_;
  navigator->push(
      std::make_unique<ui::Route>(QStringLiteral("games-self-play"), ui::Route::Kind::page,
                                  [held, views, env](QWidget* parent) -> QWidget* {
                                    // The first build empties the shared holder, so a further
                                    // build of the same route gets a blank widget instead of a
                                    // page without a controller.
                                    if (!*held) return new QWidget(parent);
                                    return new SelfPlayPage(std::move(*held), *views, defaultArt(),
                                                            env, parent);
                                  }),
      context);
  return true;
}

// Asks about the top-level window only: a hidden widget inside a visible window still counts as
// mounted.
bool GamesWidgetScreens::mounted(QWidget* context) const {
  return context != nullptr && context->window() != nullptr && context->window()->isVisible();
}

bool GamesWidgetScreens::showCallEndedNotice(QWidget* context) {
  ui::OverlayLayer* layer = messengerAbove(context);
  if (layer == nullptr) return false;
  const QString text = QString::fromUtf8(GamesModule::kCallEndedText);
  layer->showMessage(text, GamesModule::kCallEndedMs,
                     QString::fromUtf8(GamesModule::kCallEndedKey));
  // The announcement needs the widget that shows the message; without one only the announcement is
  // skipped and the call still returns true.
  if (layer->message() != nullptr) ui::announce(layer->message(), text);
  return true;
}

QCoro::Task<> GamesWidgetScreens::loadArt() {
  co_await games_art::ArtResolver::instance().load();
}

bool GamesUiLocalizationsDelegate::isSupported(std::string_view locale) const {
  return GamesUiLocalizationsLoader::isSupported(locale);
}

// Nothing is awaited, so the texts are ready as soon as the task is returned.
QCoro::Task<std::shared_ptr<const GamesUiLocalizations>> GamesUiLocalizationsDelegate::load(
    std::string locale) const {
  co_return std::shared_ptr<const GamesUiLocalizations>(GamesUiLocalizationsLoader::load(locale));
}

}  // namespace qv::games
