// The parts of the in-game shell: why the last game ended, the friend who
// cannot play, the invitation banners, whose turn it is and the turn timer,
// and the result card with its statistics.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/scheduler.h"
#include "games_core/game_lifecycle.h"

namespace qv::games {

class GameButton;
class GameGlyph;
class GamesController;
class LiveText;
class ElidedLabel;

std::string endNoticeText(GameEndReason reason);
// The result card's line: empty for a cooperative game without a winner.
std::string resultText(const GamesController& controller);

class EndNotice final : public QWidget {
 public:
  EndNotice(GameEndReason reason, std::function<void()> onDismiss, QWidget* parent = nullptr);
  GameEndReason reason() const noexcept { return reason_; }

 private:
  GameEndReason reason_;
};

class PeerUnsupportedNotice final : public QWidget {
 public:
  explicit PeerUnsupportedNotice(QWidget* parent = nullptr);
};

class IncomingInviteBanner final : public QWidget {
 public:
  IncomingInviteBanner(GamesController& controller, const std::string& title,
                       QWidget* parent = nullptr);
};

class OutgoingInviteBanner final : public QWidget {
 public:
  OutgoingInviteBanner(GamesController& controller, const std::string& title,
                       QWidget* parent = nullptr);
};

// The words for why a move was refused (a rules refusal code, or the
// board's "unavailable" for a place that takes no tap).
QString refusalWords(const std::string& reason);
// The words for a turn clock that ran out: whose it was, as this seat sees.
QString timeUpWords(const GamesController& controller, const std::optional<std::string>& player);

class TurnIndicator final : public QWidget {
 public:
  explicit TurnIndicator(GamesController& controller, QWidget* parent = nullptr);
  void refresh();
  QString text() const;

 private:
  GamesController& controller_;
  GameGlyph* icon_;
  LiveText* label_;
};

class TurnTimerDisplay final : public QWidget {
 public:
  static constexpr base::Millis kTick{1000};
  // `openTurnOnly`: shown only while nobody holds the turn (the stage's
  // turn display carries the clock of a turn someone holds).
  explicit TurnTimerDisplay(GamesController& controller, QWidget* parent = nullptr,
                            bool openTurnOnly = false);
  void refresh();
  QString text() const;
  // The bar's value, or none without a total.
  std::optional<double> progress() const noexcept { return progress_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  GamesController& controller_;
  bool openTurnOnly_;
  std::optional<std::uint64_t> seen_;
  std::int64_t baseline_ = 0;
  ElidedLabel* label_;
  QWidget* bar_;
  std::optional<double> progress_;
  base::TimerHandle tick_;
};

class ScoreStrip final : public QWidget {
 public:
  explicit ScoreStrip(GamesController& controller, QWidget* parent = nullptr);
};

// Dims the game area (taps on it do nothing) and shows the result card.
class ResultBar final : public QWidget {
 public:
  // `over`: a dimmed veil over the board with the card in its middle;
  // `below`: a row under a board that shows its own result card (the
  // realtime game's), which the veil and the card would hide.
  enum class Place { over, below };
  ResultBar(GamesController& controller, bool compact, QWidget* parent = nullptr,
            Place place = Place::over);
  Place place() const noexcept { return place_; }
  bool statsShown() const noexcept { return stats_; }
  QWidget* card() const noexcept { return card_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layOut();
  GamesController& controller_;
  Place place_;
  QWidget* card_;
  GameButton* statsButton_;
  ScoreStrip* strip_ = nullptr;
  bool stats_ = false;
};

}  // namespace qv::games
