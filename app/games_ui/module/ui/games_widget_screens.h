// The games screens as the product shows them: the call dock with the
// full-screen game, the "Games" settings section, the solo and self-play
// pages on the navigator, the call-ended notice in the overlay's snack bar,
// and the art resolver's loading.
#pragma once

#include <QPointer>

#include <memory>

#include "base/ui/localizations_delegate.h"
#include "games_ui/module/games_screens.h"
#include "games_ui/module/ui/games_settings.h"
#include "games_ui/texts/games_ui_localizations.h"
#include "games_ui/ui/board/board_memory.h"
#include "games_ui/ui/shell/game_screen_env.h"

namespace qv::games {

class GameDock;

class GamesWidgetScreens final : public GamesScreens {
 public:
  // The process's motion preference and stage when unset.
  explicit GamesWidgetScreens(std::optional<GameScreenEnv> env = std::nullopt,
                              GamesSettings::Pages pages = {});

  QWidget* callDock(QWidget* parent, GamesModule& module,
                    const feature::CallPanelContext& context) override;
  QWidget* settingsSection(QWidget* parent, GamesModule& module) override;
  bool openSolo(QWidget* context, const SoloGame& game) override;
  bool openSelfPlay(QWidget* context, GamesModule& module,
                    std::unique_ptr<GamesController> controller) override;
  bool mounted(QWidget* context) const override;
  bool showCallEndedNotice(QWidget* context) override;
  QCoro::Task<> loadArt() override;

 private:
  GameScreenEnv env_;
  GamesSettings::Pages pages_;
  QPointer<GameDock> dock_;
  BoardMemory memory_;
};

// The games texts for every view below the root.
class GamesUiLocalizationsDelegate final
    : public ui::TypedLocalizationsDelegate<GamesUiLocalizations> {
 public:
  bool isSupported(std::string_view locale) const override;
  bool shouldReload(const ui::LocalizationsDelegate&) const override { return false; }
  QCoro::Task<std::shared_ptr<const GamesUiLocalizations>> load(std::string locale) const override;
};

}  // namespace qv::games
