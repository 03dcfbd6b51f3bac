// The know me board: the points line, the round line and the phase's body
// (opt-in with a tone to suggest, the question, the reveal, the end text).
// The subject's answer reaches only the subject before the reveal. The
// tone this player is about to suggest is the board's own, light at first
// and kept from round to round.
#pragma once

#include <QString>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "games_engine_content/ui/board_parts.h"

namespace qv::games::content {

QWidget* buildKnowmeView(QWidget* parent, const GameViewContext& context);

class KnowmeBoard final : public ColumnBoard {
 public:
  KnowmeBoard(const GameViewContext& context, QWidget* parent);
  // The tone this seat is about to suggest.
  ToneLevel localTone() const;

 protected:
  void build(QVBoxLayout* column) override;

 private:
  // KnowmeBoardState's parts.
  std::vector<std::string> options() const;
  ToneLevel viewTone() const;
  QWidget* points(QWidget* parent);
  void optIn(QVBoxLayout* column);
  void question(QVBoxLayout* column, const std::string& phase);
  QWidget* optionButtons(QWidget* parent, const char* action);
  void reveal(QVBoxLayout* column);
  QWidget* done(QWidget* parent);
  // The option at a view key's position, or none.
  std::optional<QString> optionAt(std::string_view key) const;

  // By own id: in self-play the two seats share the board, and each
  // suggests its own tone.
  std::map<std::string, ToneLevel> tones_;
};

}  // namespace qv::games::content
