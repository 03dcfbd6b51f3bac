// The small controls the games screens are built of: icons, buttons in four
// looks, cards, live texts, elided titles, choice chips and list tiles. They
// take their colours from the stage's theme when they sit on a stage and
// from the surrounding web look otherwise. Every button is at least 44 by
// 44; texts from peers are plain text.
#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QMargins>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/ui/kept_text.h"
#include "games_ui/stage/style/game_theme.h"

class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace qv::games {

inline constexpr int kMinTap = 44;

enum class GameIcon {
  controller,
  phone,
  speaker,
  speakerOff,
  chat,
  gear,
  hangUp,
  swap,
  leave,
  info,
  playCircle,
  hourglass,
  timer,
  fit,
  play,
  foldUp,
  tune,
  sun,
  cloud,
  drop,
  backspace,
  clear,
  shuffle,
  check,
  person,
  personOutline,
  undo,
  trash,
  skipNext,
  lightbulb,
  key,
  checkCircle,
  lock,
};

inline QString qstr(const std::string& text) {
  return QString::fromStdString(text);
}

// The theme of the nearest stage, else the surrounding one.
const stage::GameTheme& gameThemeOf(const QWidget* widget);
QColor argbColor(stage::Argb argb);

// Type roles of the games screens.
enum class TextRole {
  titleSmall,
  titleMedium,
  titleLarge,
  labelLarge,
  labelMedium,
  bodySmall,
  body,
  small
};
QFont roleFont(TextRole role);

void paintGameIcon(QPainter& painter, GameIcon icon, const QRectF& box, const QColor& colour);

// An icon drawn in a square; hidden from assistive technology.
class GameGlyph : public QWidget {
 public:
  GameGlyph(GameIcon icon, int size, std::optional<QColor> colour = std::nullopt,
            QWidget* parent = nullptr);
  GameIcon icon() const noexcept { return icon_; }
  void setIcon(GameIcon icon);
  void setColour(std::optional<QColor> colour);
  QSize sizeHint() const override { return {size_, size_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  GameIcon icon_;
  int size_;
  std::optional<QColor> colour_;
};

// A plain-text label in a type role (peer names and titles never become
// rich text). Without a colour of its own it takes the on-surface colour of
// where it is first shown: one made before it is placed under the stage
// would keep the look off the stage (light text on a light pack).
QLabel* plainLabel(const QString& text, TextRole role, QWidget* parent,
                   std::optional<QColor> colour = std::nullopt);
// The same set on a label the caller made (of a class of its own).
QLabel* plainLabel(QLabel* label, const QString& text, TextRole role,
                   std::optional<QColor> colour = std::nullopt);

// One line, cut with an ellipsis; its accessible name is the whole text.
class ElidedLabel : public QWidget {
 public:
  ElidedLabel(const QString& text, TextRole role, QWidget* parent = nullptr);
  const QString& text() const noexcept { return text_; }
  void setText(const QString& text);
  void setColour(std::optional<QColor> colour);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  std::optional<QColor> colour_;
};

// A text announced to assistive technology whenever it changes.
class LiveText : public ui::KeptLabel {
 public:
  LiveText(const QString& text, TextRole role, QWidget* parent = nullptr,
           Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
  void setLive(const QString& text);
};

enum class ButtonLook { filled, tonal, outlined, text, icon };

class GameButton : public QAbstractButton {
 public:
  GameButton(ButtonLook look, const QString& text, std::function<void()> onTap,
             QWidget* parent = nullptr);
  // An icon before the text (or alone for the icon look).
  void setIcon(GameIcon icon, int size);
  // An icon a game draws itself, in place of one of the games icons.
  using IconPainter = std::function<void(QPainter&, const QRectF& box, const QColor& colour)>;
  void setIconPainter(IconPainter painter, int size);
  void clearIcon();
  std::optional<GameIcon> icon() const noexcept { return icon_; }
  // The tooltip is also the spoken label of a button without text.
  void setTip(const QString& tip);
  void setIconColour(std::optional<QColor> colour);
  void setMinimum(QSize size);
  void setAction(std::function<void()> onTap);
  ButtonLook look() const noexcept { return look_; }
  // The paints laid from the kept one.
  int keptPaints() const noexcept { return kept_.lays(); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QColor foreground() const;
  QByteArray paintInputs() const;
  void paintLook(QPainter& p);
  ButtonLook look_;
  std::function<void()> onTap_;
  bool hasIcon() const { return icon_.has_value() || static_cast<bool>(iconPainter_); }
  std::optional<GameIcon> icon_;
  IconPainter iconPainter_;
  int iconSize_ = 18;
  std::optional<QColor> iconColour_;
  QSize minimum_{kMinTap, kMinTap};
  bool hovered_ = false;
  // A button looks the same on most frames of a stage.
  ui::KeptPaint kept_;
  QFont keptFont_;
};

// A rounded card on the raised surface colour; callers give it a layout.
class GameCard : public QFrame {
 public:
  explicit GameCard(QMargins padding, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QMargins padding_;
};

// A choice chip: a checkable button whose state is its caller's.
class ChoiceChip : public QAbstractButton {
 public:
  ChoiceChip(const QString& label, bool selected, std::function<void()> onSelect,
             QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void nextCheckState() override {}
};

// A list row: title, an optional one-line subtitle and a trailing part.
class GameListTile : public QAbstractButton {
 public:
  GameListTile(const QString& title, const QString& subtitle, std::function<void()> onTap,
               QWidget* parent = nullptr);
  // The tile takes the widget.
  void setTrailing(QWidget* trailing);
  QWidget* trailing() const noexcept { return trailing_; }
  void setSubtitle(const QString& subtitle);
  QString title() const;
  QString subtitle() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  ElidedLabel* title_;
  ElidedLabel* subtitle_;
  QHBoxLayout* row_;
  QWidget* trailing_ = nullptr;
};

// Lines of widgets that wrap, with spacing between items and lines.
class WrapLayout final : public QLayout {
 public:
  WrapLayout(int spacing, int lineSpacing, QWidget* parent = nullptr);
  ~WrapLayout() override;
  // Each line centred in the width rather than starting at the left.
  void setCentred(bool centred) { centred_ = centred; }
  // Lines as even as the items allow (ten keys in two lines of five, not
  // nine and one alone).
  void setEven(bool even) { even_ = even; }
  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  int arrange(const QRect& rect, bool apply) const;
  // Returns the height; `lines` gets the number of lines.
  int arrange(const QRect& rect, bool apply, int perLine, int* lines) const;
  std::vector<QLayoutItem*> items_;
  int spacing_;
  int lineSpacing_;
  bool centred_ = false;
  bool even_ = false;
};

// Gives a widget another role for assistive technology (a heading, a group,
// a screen of its own); its label is its accessible name.
void setAccessibleRole(QWidget* widget, QAccessible::Role role);
// Whether setAccessibleRole (or hideFromAccessibility) chose its interface.
bool hasAccessibleRole(const QObject* object);
// A widget given the button role that also implements this offers the
// press action to assistive technology, which calls `accessiblePress`.
class AccessiblePress {
 public:
  virtual ~AccessiblePress() = default;
  virtual void accessiblePress() = 0;
};
// Leaves a widget out for assistive technology (a decoration).
void hideFromAccessibility(QWidget* widget);

// A board's vertical scrolling over the stage: frameless, transparent, the
// content as wide as the area.
QScrollArea* boardScrollArea(QWidget* parent);
// What a board around such an area asks for: its page at the given width
// (none without a page).
std::optional<QSize> boardPageHint(const QScrollArea* scroll, int width);

// Replaces a widget that may be on the call stack (a button whose tap led
// here): hidden now, deleted on a later turn.
void retire(QWidget* widget);

}  // namespace qv::games
