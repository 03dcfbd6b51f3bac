// The two truths and a lie board: the header strip over the phase's panel.
// The writer and the guesser get different views (the lie reaches the
// guesser only at the reveal); the board tells them apart by "writer". The
// writer's unfinished form is its only state, one form per round.
#pragma once

#include <QAbstractButton>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "games_engine_content/ui/board_parts.h"

namespace qv::games::content {

QWidget* buildTwotruthsView(QWidget* parent, const GameViewContext& context);

// One statement as a card: its number, its text and an optional labelled
// chip. Tappable only with an action; labelled, it anchors "correct".
class StatementTile final : public QAbstractButton {
 public:
  static constexpr int kMinHeight = 48;
  StatementTile(int position, const QString& text, std::function<void()> onTap,
                std::optional<QString> label, const QString& hint, QWidget* parent = nullptr);
  int position() const noexcept { return position_; }
  const std::optional<QString>& label() const noexcept { return label_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int position_;
  std::optional<QString> label_;
  std::function<void()> onTap_;
};

// The writer's three statements and the marked lie.
class WriteForm final : public QWidget {
 public:
  static constexpr int kMaxChars = 140;
  WriteForm(const GameViewContext& context, QString identity, QWidget* parent = nullptr);
  const QString& identity() const noexcept { return identity_; }
  // A statement is marked and every field holds more than white space.
  bool ready() const;
  void submit();
  void mark(int position);
  int marked() const noexcept { return lie_; }
  CountedField* field(int position) const { return fields_[static_cast<std::size_t>(position)]; }
  QAbstractButton* marker(int position) const {
    return markers_[static_cast<std::size_t>(position)];
  }
  GameButton* sendButton() const noexcept { return send_; }
  void setIdea(const QString& idea);

 private:
  void update();
  const GameViewContext& context_;
  QString identity_;
  QLabel* idea_;
  std::array<CountedField*, 3> fields_{};
  std::array<QAbstractButton*, 3> markers_{};
  GameButton* send_;
  int lie_ = -1;
};

class TwotruthsBody final : public ColumnBoard {
 public:
  TwotruthsBody(const GameViewContext& context, QWidget* parent);
  WriteForm* form() const noexcept { return form_; }

 protected:
  void build(QVBoxLayout* column) override;

 private:
  QWidget* header(QWidget* parent);
  QWidget* guessList(QWidget* parent, bool writer);
  QWidget* revealView(QWidget* parent, bool writer);
  WriteForm* form_ = nullptr;
};

}  // namespace qv::games::content
