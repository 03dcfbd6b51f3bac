#pragma once
// The small pieces the cook screens are built of: the kitchen view over the
// world painter, the round touch buttons, the chef and item icons, the emote
// bar, the live message and the translucent chip, and the buttons and
// labels in the cook look. Every control carries an identifier (object
// name) and a spoken label (accessible name).
#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "base/broadcast.h"
#include "games_engine_cook/paint/cook_drawing.h"
#include "games_engine_cook/paint/world_painter.h"

namespace qv::games::cook {

class CookControls;

inline constexpr QRgb kCookPage = 0xFF2B2A33;
inline constexpr QRgb kCookAmber = 0xFFFFB300;

// A plain-text label in white (or the colour) at a pixel size.
QLabel* cookLabel(const QString& text, QWidget* parent, double size = 15, bool bold = false,
                  QRgb colour = 0xFFFFFFFF);
// A button that never takes the keyboard focus (the screen keeps it).
QPushButton* cookButton(const QString& text, const char* id, std::function<void()> action,
                        QWidget* parent, bool filled = true);
// A small round icon button with a tooltip that is also its spoken label.
QPushButton* cookIconButton(const QString& glyph, const QString& tooltip, const char* id,
                            std::function<void()> action, QWidget* parent);

// The kitchen, repainted on every notification of the screen's repaint.
class CookWorldView : public QWidget {
 public:
  CookWorldView(base::Broadcast<>& repaint, QWidget* parent = nullptr);
  // The painter of the current build (none paints nothing).
  void setPainter(std::unique_ptr<CookWorldPainter> painter);
  CookWorldPainter* painter() const noexcept { return painter_.get(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Takes touches, so the stick keeps getting their moves.
  bool event(QEvent* event) override;

 private:
  std::unique_ptr<CookWorldPainter> painter_;
  base::Subscription repaint_;
};

// A round 72 px touch button showing its letter; reports held and released
// (and released once more when it goes while held).
class CookHoldButton : public QWidget {
 public:
  static constexpr int kSize = 72;
  CookHoldButton(const QString& letter, std::function<void(bool)> onChanged,
                 QWidget* parent = nullptr);
  ~CookHoldButton() override;
  bool held() const noexcept { return held_; }
  // The spoken label of a letter: "Grab or drop", "Work", "Dash", "Throw".
  static QString spokenLabel(const QString& letter);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void set(bool held);
  QString letter_;
  std::function<void(bool)> onChanged_;
  bool held_ = false;
};

// One item code (or a chef look) in a box.
class ItemIconWidget : public QWidget {
 public:
  ItemIconWidget(const CookPack& pack, int code, QWidget* parent = nullptr);
  void setCode(int code);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ItemIconPainter painter_;
  const CookPack& pack_;
};

class ChefPreviewWidget : public QWidget {
 public:
  explicit ChefPreviewWidget(int look, QWidget* parent = nullptr);
  void setLook(int look);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ChefPreviewPainter painter_;
};

// The three emote buttons at the top left of the kitchen.
class CookEmoteBar : public QWidget {
 public:
  CookEmoteBar(CookControls& controls, QWidget* parent = nullptr);
};

// A centred text read out as a live region.
class CookMessage : public QLabel {
 public:
  explicit CookMessage(const QString& text, QWidget* parent = nullptr);
};

// An on/off switch whose state is its caller's: a tap reports the wanted
// value, and the caller rebuilds.
class CookSwitch : public QAbstractButton {
 public:
  CookSwitch(bool on, const QString& label, const char* id, std::function<void(bool)> onTap,
             QWidget* parent = nullptr);
  QSize sizeHint() const override { return {44, 24}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void nextCheckState() override {}
};

// A row of exclusive segments; choosing one reports its value.
class CookSegments : public QWidget {
 public:
  struct Segment {
    QString label;
    int value;
    const char* id;
  };
  CookSegments(std::vector<Segment> segments, int value, std::function<void(int)> onPick,
               QWidget* parent = nullptr);
};

// Small white text on a translucent black rounded box.
class CookChip : public QLabel {
 public:
  explicit CookChip(const QString& text, QWidget* parent = nullptr);
};

}  // namespace qv::games::cook
