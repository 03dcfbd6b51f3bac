// The would you rather board: the header, then the opt-in, the secret pick,
// the reveal or the end card, at most 560 wide. It keeps one flag of its
// own: whether this player has uncovered the reveal's discussion prompt.
#pragma once

#include <QAbstractButton>
#include <QString>

#include <optional>
#include <set>
#include <string>

#include "games_engine_content/ui/board_parts.h"

namespace qv::games::content {

QWidget* buildWyrView(QWidget* parent, const GameViewContext& context);

// "medium" is medium, anything else light.
ToneLevel wyrToneLevel(const Json& view);

// One option of the pick: its letter in a badge, its text and, for the own
// pick, a lock mark. Checked while it holds the own pick.
class OptionButton final : public QAbstractButton {
 public:
  static constexpr int kMinHeight = 56;
  OptionButton(const QString& letter, const QString& text, bool ownPick, bool enabled,
               std::function<void()> onTap, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void nextCheckState() override {}

 private:
  QString letter_;
  bool ownPick_;
};

class WyrBoard final : public ColumnBoard {
 public:
  static constexpr int kMaxWidth = 560;
  WyrBoard(const GameViewContext& context, QWidget* parent);
  bool discussShown() const;

 protected:
  void build(QVBoxLayout* column) override;

 private:
  QWidget* header(QWidget* parent);
  void optIn(QVBoxLayout* column);
  void pick(QVBoxLayout* column);
  void reveal(QVBoxLayout* column);
  QWidget* over(QWidget* parent);
  std::optional<std::string> pickOf(const std::string& id) const;

  // RevealState: who uncovered the discuss prompt of this reveal (in
  // self-play the two seats share the board); cleared whenever the reveal
  // is newly shown.
  std::set<std::string> discuss_;
  bool wasReveal_ = false;
};

}  // namespace qv::games::content
