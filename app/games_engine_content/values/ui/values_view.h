// The values sort board: the opt-in, the own ranking with its move
// buttons, the reveal of both orders with their alignment, and the notice
// of a round that ended without one. Every view builds the chosen panel
// anew; a press only sends an action.
#pragma once

#include "games_engine_content/ui/content_board.h"

namespace qv::games::content {

// The placeholder when the view has no "phase".
QWidget* buildValuesView(QWidget* parent, const GameViewContext& context);
bool valuesBoardCanShow(const Json& view);

class ValuesView final : public ContentBoard {
 public:
  ValuesView(const GameViewContext& context, QWidget* parent);

 protected:
  QWidget* build() override;
};

namespace values {

// Card id to its {"id", "label", "desc"} entry.
std::map<std::string, const Json*> cardsById(const Json& view);

class OptIn final : public QWidget {
 public:
  OptIn(ToneLevel tone, ContentBoard& board, QWidget* parent);
};

// A card with the rank, the label over the description, and the two move
// buttons. The texts are painted: ten rows of labels would not be rebuilt
// within a frame.
class RankRow final : public GameCard {
 public:
  RankRow(int rank, int total, const QString& label, const QString& description, bool locked,
          std::function<void()> up, std::function<void()> down, QWidget* parent = nullptr);
  GameButton* up() const noexcept { return up_; }
  GameButton* down() const noexcept { return down_; }
  const QString& label() const noexcept { return label_; }
  const QString& description() const noexcept { return description_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The texts' box for a row width.
  QRect textBox(int width) const;
  int rank_;
  QString label_;
  QString description_;
  GameButton* up_;
  GameButton* down_;
  mutable int measuredWidth_ = -1;
  mutable int measuredHeight_ = 0;
  mutable int titleHeight_ = 0;
  mutable int descriptionHeight_ = 0;
};

class Rank final : public QWidget {
 public:
  Rank(ToneLevel tone, ContentBoard& board, QWidget* parent);
  LiveText* status() const noexcept { return status_; }
  // Null once submitted.
  GameButton* submit() const noexcept { return submit_; }
  const std::vector<RankRow*>& rows() const noexcept { return rows_; }

 private:
  LiveText* status_;
  GameButton* submit_ = nullptr;
  std::vector<RankRow*> rows_;
};

class Reveal final : public QWidget {
 public:
  Reveal(ContentBoard& board, QWidget* parent);
  // A card's label: its entry's "label", else the id.
  static QString name(const std::map<std::string, const Json*>& cards, const std::string& id);
  QWidget* alignment() const noexcept { return alignment_; }
  QLabel* shared() const noexcept { return shared_; }
  // The entries of the own column (0) and the other player's (1).
  const std::vector<QLabel*>& entries(int column) const { return entries_[column]; }

 private:
  QWidget* column(const QString& heading, const std::vector<std::string>& order,
                  const std::map<std::string, const Json*>& cards,
                  const std::vector<std::string>& overlaps, int index, QWidget* parent);
  QWidget* alignment_;
  QLabel* shared_;
  std::vector<QLabel*> entries_[2];
};

class Ended final : public QWidget {
 public:
  Ended(ContentBoard& board, QWidget* parent);
};

}  // namespace values
}  // namespace qv::games::content
