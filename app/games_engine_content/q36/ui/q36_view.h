// The 36 questions board: where the players are, the opt-in before each
// set, the open question with Done and Skip, the closing card, and the
// counts of answered and skipped questions.
#pragma once

#include "games_engine_content/ui/content_board.h"

namespace qv::games::content {

QWidget* buildQ36View(QWidget* parent, const GameViewContext& context);
// "phase" is a text.
bool q36BoardCanShow(const Json& view);

class Q36View final : public ContentBoard {
 public:
  Q36View(const GameViewContext& context, QWidget* parent);

  LiveText* progress() const noexcept { return progress_; }
  // Null outside the card phase.
  LiveText* status() const noexcept { return status_; }
  // "Done", or the disabled waiting line; null outside the card phase.
  GameButton* done() const noexcept { return done_; }
  QLabel* counters() const noexcept { return counters_; }

 protected:
  QWidget* build() override;

 private:
  LiveText* progress_ = nullptr;
  LiveText* status_ = nullptr;
  GameButton* done_ = nullptr;
  QLabel* counters_ = nullptr;
};

}  // namespace qv::games::content
