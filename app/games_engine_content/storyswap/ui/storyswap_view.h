// The story swap board: the story count and both players' reactions, then
// the tone and the opt-in before a story, the prompt while it is told, the
// stickers while the listener reacts, and the closing line. Both players
// get the same view; the roles come from comparing "teller" with the own id.
#pragma once

#include "games_engine_content/ui/content_board.h"

namespace qv::games::content {

// The placeholder when "phase" is not a text.
QWidget* buildStoryswapView(QWidget* parent, const GameViewContext& context);
bool storyswapBoardCanShow(const Json& view);

struct StickerInfo {
  const char* id;
  const char* label;
  ContentSymbol symbol;
};
// The six stickers in their order.
const std::vector<StickerInfo>& storyswapStickers();

// A reaction as a chip: the sticker's symbol and label (an unknown id:
// the heart and the id).
class StickerChip final : public QWidget {
 public:
  StickerChip(const std::string& sticker, QWidget* parent = nullptr);
  const QString& label() const noexcept { return label_; }
  ContentSymbol symbol() const noexcept { return symbol_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  ContentSymbol symbol_;
};

class StoryswapView final : public ContentBoard {
 public:
  StoryswapView(const GameViewContext& context, QWidget* parent);

  // Null in "done".
  QLabel* header() const noexcept { return header_; }
  LiveText* ownScore() const noexcept { return own_; }
  LiveText* peerScore() const noexcept { return peer_; }
  // The phase's first line (the opt-in's "Next up", the headings, the end).
  QLabel* lead() const noexcept { return lead_; }
  // Null when absent in this phase and role.
  LiveText* status() const noexcept { return status_; }
  QWidget* toneChips() const noexcept { return tones_; }
  GameButton* done() const noexcept { return done_; }
  GameButton* lighter() const noexcept { return lighter_; }
  LiveText* skipNote() const noexcept { return skipNote_; }
  const std::vector<GameButton*>& stickers() const noexcept { return stickers_; }
  QWidget* reactions() const noexcept { return reactions_; }
  GameButton* next() const noexcept { return next_; }

 protected:
  QWidget* build() override;

 private:
  QWidget* scoreRow(QWidget* body);
  QWidget* toneChooser(QWidget* body);
  void buildOptIn(QVBoxLayout* column, QWidget* body);
  void buildTelling(QVBoxLayout* column, QWidget* body);
  void buildReacting(QVBoxLayout* column, QWidget* body);

  bool teller_ = false;
  ToneLevel tone_ = ToneLevel::light;
  QString peerName_;
  QLabel* header_ = nullptr;
  LiveText* own_ = nullptr;
  LiveText* peer_ = nullptr;
  QLabel* lead_ = nullptr;
  LiveText* status_ = nullptr;
  QWidget* tones_ = nullptr;
  GameButton* done_ = nullptr;
  GameButton* lighter_ = nullptr;
  LiveText* skipNote_ = nullptr;
  std::vector<GameButton*> stickers_;
  QWidget* reactions_ = nullptr;
  GameButton* next_ = nullptr;
};

}  // namespace qv::games::content
