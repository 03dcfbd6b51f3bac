// What the conversation and quiz games' boards share: defensive reads of
// the host's view map, a board that builds its body again from every view
// (keeping only the focus and what its live regions last said), and the
// small symbols the boards draw.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "games_core/content_pack.h"
#include "games_core/json.h"
#include "games_ui/ui/board/following_board.h"
#include "games_ui/ui/board/game_view_context.h"
#include "games_ui/ui/board/game_widgets.h"

class QVBoxLayout;

namespace qv::games::content {

// Views come from the host: a member of the wrong type counts as absent.
QString viewText(const Json& view, std::string_view key, const QString& fallback = {});
// Any number, truncated and held to the int range.
int viewInt(const Json& view, std::string_view key, int fallback = 0);
// True only for the boolean true.
bool viewFlag(const Json& view, std::string_view key);
// The entry for `id` of the map under `key` is the boolean true.
bool viewFlagOf(const Json& view, std::string_view key, const std::string& id);
// The entry for `id` of the map under `key` as a number, else the fallback.
int viewIntOf(const Json& view, std::string_view key, const std::string& id, int fallback = 0);
// The texts of the list under `key` (other entries skipped).
std::vector<std::string> viewTexts(const Json& view, std::string_view key);
// "tone" by its name; light for a missing or unknown name.
ToneLevel viewTone(const Json& view);

class ContentBoard : public QWidget, public FollowingBoard {
 public:
  void refresh() final;
  QWidget* body() const noexcept { return body_; }
  const GameViewContext& context() const noexcept { return context_; }
  // A text that is announced whenever the board shows it with another text
  // than on the last build.
  LiveText* live(const char* region, const QString& text, TextRole role, QWidget* parent,
                 Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
  // The same for a widget whose spoken label is the text.
  void speak(const char* region, QWidget* widget, const QString& text);

 protected:
  ContentBoard(const GameViewContext& context, QWidget* parent);
  // The body for the current view, a child of the board.
  virtual QWidget* build() = 0;

 private:
  struct Said {
    QWidget* widget;
    QString text;
  };
  GameViewContext context_;
  QVBoxLayout* layout_;
  QWidget* body_ = nullptr;
  bool built_ = false;
  std::map<std::string, QString> said_;
  std::map<std::string, Said> saying_;
};

// A vertical column that fills the board's width; the games viewport
// around the board scrolls it.
QWidget* boardColumn(QWidget* parent, QVBoxLayout** layout);
// The role's font, `factor` times as large and bold (the large numbers).
QFont displayFont(TextRole role, double factor);
// The height of `text` wrapped at `width` in `font`. Remembered, as boards
// built again from every view ask for the same texts at the same widths
// (text shaping is most of a rebuild otherwise). GUI thread only.
int wrappedHeight(const QFont& font, const QString& text, int width);
// A wrapped plain text.
QLabel* boardText(const QString& text, TextRole role, QWidget* parent,
                  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);

enum class ContentSymbol {
  check,
  cross,
  arrowUp,
  arrowDown,
  bell,
  heart,
  laugh,
  sparkles,
  handHeart,
  partyPopper,
  bulb,
};

void paintContentSymbol(QPainter& painter, ContentSymbol symbol, const QRectF& box,
                        const QColor& colour);

// A symbol in a square; hidden from assistive technology.
class ContentGlyph final : public QWidget {
 public:
  ContentGlyph(ContentSymbol symbol, int size, QWidget* parent = nullptr);
  ContentSymbol symbol() const noexcept { return symbol_; }
  QSize sizeHint() const override { return {size_, size_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ContentSymbol symbol_;
  int size_;
};

// A games button with a symbol before its label (or alone, for the icon
// look, spoken by its tooltip).
GameButton* symbolButton(ContentSymbol symbol, const QString& label, ButtonLook look,
                         std::function<void()> onTap, QWidget* parent = nullptr,
                         int symbolSize = 20);

}  // namespace qv::games::content
