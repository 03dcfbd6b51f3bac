// The small pieces the moderation and safety screens share: painted icons,
// plain-text labels, text, filled and outlined buttons, and the boxed live
// region that screen readers announce when it comes on screen.
#pragma once

#include <QColor>
#include <QFrame>
#include <QPushButton>
#include <QString>
#include <QWidget>

class QLabel;

namespace qv::moderation_ui {

enum class IconShape { info, pause, heartOutline, error, flag, block, moreVertical, close, record };

class IconMark : public QWidget {
 public:
  IconMark(IconShape shape, QColor color, int size, QWidget* parent = nullptr);
  IconShape shape() const { return shape_; }
  QColor color() const { return color_; }
  QSize sizeHint() const override { return {size_, size_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  IconShape shape_;
  QColor color_;
  int size_;
};

// Peer or server text too: always plain text, wrapped.
QLabel* textLabel(const QString& text, const QColor& color, double pixelSize = 14,
                  int weight = QFont::Normal, QWidget* parent = nullptr);

// A flat button that reads as a link.
class TextButton : public QPushButton {
 public:
  TextButton(const QString& text, const QColor& color, QWidget* parent = nullptr);
};

// An icon-only button with a tooltip that is also its spoken label.
class IconButton : public QPushButton {
 public:
  IconButton(IconShape shape, const QColor& color, const QString& tooltip, int iconSize = 18,
             QWidget* parent = nullptr);
};

enum class ButtonLook { filled, danger, outlined };

// At least 44 × 44 logical pixels, as every tap target of these screens.
class ActionButton : public QPushButton {
 public:
  ActionButton(const QString& text, ButtonLook look, QWidget* parent = nullptr);
};

// A rounded box that announces its text when it is shown or the text changes.
class LiveRegion : public QFrame {
 public:
  LiveRegion(QColor background, QColor border, QWidget* parent = nullptr);
  void setAnnouncement(const QString& text);
  const QString& announcement() const { return text_; }
  void setBorderColor(QColor border);

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor background_;
  QColor border_;
  QString text_;
};

}  // namespace qv::moderation_ui
