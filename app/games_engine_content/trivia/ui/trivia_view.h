// The trivia board: both scores, the question card, a status line, the
// buzzer while the question is open, and four answer buttons that mark the
// tried and the right answer. Both players see the same board; what
// differs comes from comparing the view's ids with the own.
#pragma once

#include <QAbstractButton>

#include "games_engine_content/ui/content_board.h"

namespace qv::games::content {

QWidget* buildTriviaView(QWidget* parent, const GameViewContext& context);
// "choices" holds four entries.
bool triviaBoardCanShow(const Json& view);

// One answer: "A.  " and the answer (struck through once tried), a check
// or a cross after it, filled when it is the revealed right answer.
class TriviaAnswerButton final : public QAbstractButton {
 public:
  enum class Mark { none, correct, wrong };
  TriviaAnswerButton(int position, const QString& answer, Mark mark, QWidget* parent = nullptr);
  Mark mark() const noexcept { return mark_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString letter_;
  QString answer_;
  Mark mark_;
};

class TriviaView final : public ContentBoard {
 public:
  static constexpr int kBuzzHeight = 64;
  static constexpr int kAnswerHeight = 56;

  TriviaView(const GameViewContext& context, QWidget* parent);

  LiveText* status() const noexcept { return status_; }
  QLabel* header() const noexcept { return header_; }
  // Null outside the buzz phase.
  QAbstractButton* buzz() const noexcept { return buzz_; }
  // Null unless somebody is answering.
  QLabel* answering() const noexcept { return answering_; }
  TriviaAnswerButton* answer(int position) const;
  QWidget* scoreColumn(int seat) const;

 protected:
  QWidget* build() override;

 private:
  LiveText* status_ = nullptr;
  QLabel* header_ = nullptr;
  QAbstractButton* buzz_ = nullptr;
  QLabel* answering_ = nullptr;
  TriviaAnswerButton* answers_[4] = {};
  QWidget* scores_[2] = {};
};

}  // namespace qv::games::content
