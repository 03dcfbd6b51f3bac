// The compliment cards board: the sticker strip, the tone chooser, then the
// opt-in (with the round just played), the giver's example or the
// receiver's sticker choice, and the end card. The same view reaches both
// players; the board tells giver from receiver by the view's "giver". Its
// only state is the example being typed and the card it was typed for.
#pragma once

#include <QString>

#include <optional>
#include <string>

#include "games_engine_content/ui/board_parts.h"

namespace qv::games::content {

QWidget* buildComplimentsView(QWidget* parent, const GameViewContext& context);

class ComplimentsBoard final : public ColumnBoard {
 public:
  static constexpr int kMaxExample = 200;

  ComplimentsBoard(const GameViewContext& context, QWidget* parent);

  // The card face's icon: the id's digits as a number, modulo the 24 icons
  // ("heart" without digits).
  static QString iconFor(const std::string& cardId);
  // "Heart" for "heart"; an unknown id as it is.
  static QString stickerName(const std::string& sticker);

  CountedField* exampleField() const noexcept { return field_; }
  const std::optional<std::string>& lastCardId() const noexcept { return lastCard_; }

 protected:
  void build(QVBoxLayout* column) override;

 private:
  QWidget* stickerStrip(QWidget* parent);
  QWidget* toneChooser(const std::string& phase, QWidget* parent);
  void optInPanel(QVBoxLayout* column);
  QWidget* lastResult(QWidget* parent);
  void givePanel(QVBoxLayout* column);
  void reactPanel(QVBoxLayout* column);
  QWidget* traitHeader(QWidget* parent);
  QWidget* stickerButton(const std::string& sticker, QWidget* parent);
  QWidget* done(QWidget* parent);
  bool isGiver() const;
  // Who wrote the shown compliment: in the opt-in after a round the view's
  // "giver" already names the next round's giver, so it is the other one.
  QString authorName() const;

  CountedField* field_ = nullptr;
  std::optional<std::string> lastCard_;
};

}  // namespace qv::games::content
