#pragma once
// The head-up bar of a cook screen, redrawn from the kitchen on every
// repaint: close, the level's name, the combo, misses of an endless run,
// the dash and wind marks, the score, the clock, switch and pause; below,
// a strip of the open orders and the next-order note.
#include <QWidget>

#include <functional>
#include <vector>

#include "base/broadcast.h"
#include "games_engine_cook/sim/cook_sim.h"

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace qv::games::cook {

class ItemIconWidget;

// One open order: the plated dish, its name, "Hurry" at a quarter of its
// time or less, and a bar of the time left.
class CookOrderChip : public QWidget {
 public:
  static constexpr int kWidth = 110;
  CookOrderChip(const CookPack& pack, int recipe, double fraction, QWidget* parent = nullptr);
  void set(int recipe, double fraction);
  double fraction() const noexcept { return fraction_; }
  bool hurry() const noexcept;
  QRgb barColour() const noexcept;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const CookPack& pack_;
  int recipe_ = -1;
  double fraction_ = 0;
  ItemIconWidget* icon_;
  QLabel* name_;
  QLabel* hurry_;
};

class CookHud : public QWidget {
 public:
  struct Actions {
    std::function<void()> close;
    std::function<void()> pause;
    std::function<void()> switchChef;  // none: no switch button
  };

  CookHud(const CookSim& sim, base::Broadcast<>& repaint, int selfIndex, bool paused,
          Actions actions, QWidget* parent = nullptr);
  // Reads the kitchen again (called on every repaint).
  void refresh();

  // The texts as shown, for tests and screen readers.
  QString comboText() const;
  QString missedText() const;
  QString scoreText() const;
  QString clockText() const;
  QString nextOrderText() const;
  int orderChips() const noexcept { return static_cast<int>(chips_.size()); }
  const std::vector<CookOrderChip*>& chips() const noexcept { return chips_; }

  static QString clockOf(const CookSim& sim);

 private:
  const CookSim& sim_;
  int self_;
  QLabel* combo_;
  QLabel* missed_;
  QLabel* dash_;
  QLabel* wind_;
  QLabel* score_;
  QLabel* clock_;
  QLabel* next_;
  QHBoxLayout* strip_;
  std::vector<CookOrderChip*> chips_;
  base::Subscription repaint_;
};

}  // namespace qv::games::cook
