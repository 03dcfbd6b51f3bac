// The "Games" settings section: the game sounds switch (a long press opens
// the style lab), the style block, the solo games, the developer self-play
// section when developer options are on, and the game credits. Neither view
// keeps state: both rebuild from the module, the controller and the shared
// style settings.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>

#include <vector>

#include "base/subscription.h"
#include "games_core/game_definition.h"

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace qv::stage {
class StyleSettings;
}

namespace qv::games {

class GamesController;
class GamesModule;

// A settings row: title, an optional subtitle, and a control on the right
// that takes at most 190 pixels.
class GameSettingsRow : public QAbstractButton {
 public:
  static constexpr int kMaxControlWidth = 190;
  GameSettingsRow(const QString& title, const QString& subtitle, QWidget* control,
                  QWidget* parent = nullptr);
  QWidget* control() const noexcept { return control_; }
  // Fires on a press held for 500 ms or a context-menu request; the tap of
  // that press is dropped.
  void setOnLongPress(std::function<void()> onLongPress);
  QSize sizeHint() const override;
  static constexpr int kLongPressMs = 500;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QWidget* control_;
  std::function<void()> onLongPress_;
  int pressTimer_ = 0;
  bool swallowRelease_ = false;
  void timerEvent(QTimerEvent* event) override;
};

// A switch whose state is its caller's (the row rebuilds with the new one).
class GameSettingsSwitch final : public QAbstractButton {
 public:
  GameSettingsSwitch(bool on, std::function<void(bool wanted)> onTap, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {44, 44}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void nextCheckState() override {}
};

class StyleSettingsSection final : public QWidget {
 public:
  // The games listed for per-game packs, in registration order.
  StyleSettingsSection(const std::vector<GameDefinition>& definitions,
                       stage::StyleSettings& settings, QWidget* parent = nullptr);
  void rebuild();

 private:
  const std::vector<GameDefinition>& definitions_;
  stage::StyleSettings& settings_;
  // The "Choose per game" group's own state, kept across rebuilds.
  bool perGameOpen_ = false;
  QWidget* body_ = nullptr;
  base::Subscription settingsSub_;
};

class GamesSettings final : public QWidget {
 public:
  // What the long press and the credits row open, on the navigator above
  // `context`; unset, the style lab and the credits page.
  struct Pages {
    std::function<void(QWidget* context)> lab;
    std::function<void(QWidget* context)> credits;
  };
  GamesSettings(GamesModule& module, GamesController& controller, bool developerOptions,
                Pages pages = {}, QWidget* parent = nullptr);
  void rebuild();

 private:
  GamesModule& module_;
  GamesController& controller_;
  bool developerOptions_;
  Pages pages_;
  QWidget* body_ = nullptr;
  base::Subscription controllerSub_;
};

}  // namespace qv::games
