// What the conversation boards share: defensive reads of the view map, a
// board that rebuilds its column from every new view while keeping its own
// few fields, live texts announced only when their text changes or first
// shows, a counted text field and a segmented choice.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "games_core/content_pack.h"
#include "games_core/json.h"
#include "games_ui/ui/board/following_board.h"
#include "games_ui/ui/board/game_view_context.h"
#include "games_ui/ui/board/game_widgets.h"

class QLabel;
class QPlainTextEdit;
class QHBoxLayout;
class QVBoxLayout;

namespace qv::games::content {

// Reads that never throw: a missing or mistyped value gives the fallback.
std::optional<std::string> textAt(const Json& view, std::string_view key);
std::int64_t intAt(const Json& view, std::string_view key, std::int64_t fallback);
// The tone under `key` by name; anything else is light.
ToneLevel toneAt(const Json& view, std::string_view key);
// Entry of a map keyed by player id, as an integer.
std::int64_t entryInt(const Json& view, std::string_view key, const std::string& id);
// Entry of a map keyed by player id is JSON true.
bool entryTrue(const Json& view, std::string_view key, const std::string& id);
QString qtext(const std::string& text);

// The view builder for a board of this kind: the board while the view has
// a text "phase", else the placeholder.
bool hasPhase(const Json& view);
template <class Board>
GameViewBuilder followPhaseView() {
  return followView(
      [](QWidget* parent, const GameViewContext& context) -> QWidget* {
        if (!hasPhase(context.view())) return nullptr;
        return new Board(context, parent);
      },
      hasPhase);
}

// A board built top to bottom from the current view into a fresh column
// on every refresh (the games viewport scrolls it); the subclass keeps the
// little state its game allows in members.
class ColumnBoard : public QWidget, public FollowingBoard {
 public:
  ColumnBoard(const GameViewContext& context, QWidget* parent, int maxWidth = 0);
  void refresh() final;
  const GameViewContext& context() const noexcept { return context_; }
  // Widgets by identifier within the current column.
  QWidget* part(const QString& id) const;

 protected:
  // Called by the first refresh (from the subclass's constructor) and every
  // later one.
  virtual void build(QVBoxLayout* column) = 0;
  // A live text, announced when its text differs from the last build's or
  // when it was not shown in the last build.
  LiveText* live(const QString& id, const QString& text, TextRole role, QWidget* parent,
                 Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
  // A region spoken with `label`, announced when `content` (the label when
  // empty) differs from the last build's or was not shown then.
  void liveRegion(const QString& id, QWidget* region, const QString& label,
                  const QString& content = QString());
  // Keeps a widget across rebuilds: lifted out of the old column before
  // that is retired.
  void keep(QWidget* widget) { kept_.push_back(widget); }
  void release(QWidget* widget);
  QWidget* column() const noexcept { return body_; }

 private:
  GameViewContext context_;
  QHBoxLayout* outer_;
  QWidget* body_ = nullptr;
  int maxWidth_;
  std::map<QString, QString> spoken_;
  std::map<QString, QString> spokenNow_;
  std::vector<QWidget*> kept_;
};

// A multi-line field with a floating label and a "n/max" counter; input
// beyond `maxChars` UTF-16 units is refused. `enterMovesOn`: the return
// key moves the focus on instead of breaking the line.
class CountedField final : public QWidget {
 public:
  CountedField(const QString& label, int maxChars, int minLines, int maxLines, bool enterMovesOn,
               QWidget* parent = nullptr);
  QString text() const;
  void setText(const QString& text);
  QPlainTextEdit* edit() const noexcept { return edit_; }
  QLabel* counter() const noexcept { return counter_; }
  void onChange(std::function<void()> changed) { changed_ = std::move(changed); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void capAndCount();
  QPlainTextEdit* edit_;
  QLabel* counter_;
  int max_;
  bool enterMovesOn_;
  std::function<void()> changed_;
};

// One segment of a segmented choice: checked shows as filled, no mark.
class Segment final : public QAbstractButton {
 public:
  enum class Edge { first, middle, last };
  Segment(const QString& label, bool selected, Edge edge, std::function<void()> onSelect,
          QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void nextCheckState() override {}

 private:
  Edge edge_;
};

// A row of segments grouped under a spoken label.
QWidget* segmentedChoice(const QString& label, const std::vector<QString>& names, int selected,
                         const std::function<bool(int)>& enabled,
                         const std::function<void(int)>& onSelect, QWidget* parent);

// A label that wraps, in plain text.
QLabel* textLine(const QString& text, TextRole role, QWidget* parent,
                 Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
// A row of widgets spread evenly across the width.
QWidget* spreadRow(const std::vector<QWidget*>& items, QWidget* parent);
// A row of plain labels spread across the width, each named by its id.
QWidget* spreadLabels(const std::vector<std::pair<QString, QString>>& idsAndTexts, QWidget* parent);
// A card with a vertical layout of its own, returned through `column`.
GameCard* cardWith(QVBoxLayout*& column, QWidget* parent, int spacing = 8);
// A circle with a short text (a statement's number or an option's letter).
QWidget* roundBadge(const QString& text, QWidget* parent);

}  // namespace qv::games::content
