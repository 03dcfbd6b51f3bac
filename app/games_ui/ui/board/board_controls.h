// Ready-made controls for the games' views: a square-celled grid that sizes
// itself to its space and previews presses on the stage, a row of cards
// with selection, and the conversation games' round opt-in, prompt card and
// tone chip. They hold no game state: everything comes from their inputs.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "games_core/content_pack.h"

class QScrollArea;

namespace qv::games {

// "Light", "Medium", "Deep".
QString toneName(ToneLevel tone);

class TileGridBoard final : public QWidget {
 public:
  using CellBuilder = std::function<QWidget*(QWidget* parent, int row, int column)>;
  using OnTap = std::function<void(int row, int column)>;
  using Label = std::function<QString(int row, int column)>;
  struct Options {
    int rows = 3;
    int columns = 3;
    double gap = 4;
    double minCell = 44;
    double maxCell = 110;
  };

  // The cell edge for the space given (none: unbounded).
  static double cellSize(const Options& o, std::optional<double> width,
                         std::optional<double> height);
  // "tgb-2-5" for row 2, column 5.
  static std::string cellId(int row, int column);

  // `onTap` empty: read-only. `boundedHeight`: the board also fits the
  // height it is given (else it is as high as its cells need).
  TileGridBoard(Options options, CellBuilder builder, OnTap onTap, Label label,
                bool boundedHeight = false, QWidget* parent = nullptr);

  double cell() const noexcept { return cell_; }
  // The grid's own width (wider than the board only when the minimum forces it).
  int gridWidth() const;
  QWidget* cellAt(int row, int column) const;
  bool tappable() const noexcept { return static_cast<bool>(onTap_); }
  bool hasHeightForWidth() const override { return !bounded_; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layOut();

  Options o_;
  OnTap onTap_;
  bool bounded_;
  QScrollArea* scroll_;
  QWidget* grid_;
  std::vector<QWidget*> cells_;
  double cell_ = 0;
};

class CardHand final : public QWidget {
 public:
  static constexpr int kMaxHeight = 240;
  using CardBuilder = std::function<QWidget*(QWidget* parent, int index)>;
  using OnTap = std::function<void(int index)>;
  using Label = std::function<QString(int index)>;

  // The application font's size over the system's default, at least 1.
  static double textScale();
  // The card's size at a text scale.
  static QSize cardSize(int width, int height, double scale);

  CardHand(int count, CardBuilder builder, OnTap onTap, std::set<int> selected, Label label,
           int cardWidth, int cardHeight, QWidget* parent = nullptr);
  QSize card() const noexcept { return card_; }
  QWidget* cardAt(int index) const;

 private:
  QSize card_;
  std::vector<QWidget*> cards_;
};

class ToneChip final : public QWidget {
 public:
  explicit ToneChip(ToneLevel tone, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ToneLevel tone_;
};

class RoundOptIn final : public QWidget {
 public:
  RoundOptIn(ToneLevel tone, bool waiting, std::function<void()> onAccept,
             std::function<void()> onDecline, QWidget* parent = nullptr);
};

class PromptCard final : public QWidget {
 public:
  // Takes the actions.
  PromptCard(const QString& text, ToneLevel tone, std::function<void()> onSkip,
             std::optional<QString> skipLabel, std::vector<QWidget*> actions,
             QWidget* parent = nullptr);
};

}  // namespace qv::games
