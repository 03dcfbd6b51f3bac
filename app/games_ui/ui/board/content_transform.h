// Draws a child widget through a transform (scaled, moved) and sends the
// pointer presses, moves and releases that land on it to the widget drawn
// under the pointer, in that widget's own coordinates. At the identity the
// child draws and takes input as any other widget.
#pragma once

#include <QAccessibleWidget>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTransform>

class QGraphicsEffect;
class QWidget;

namespace qv::games {

class ContentTransform final : public QObject {
 public:
  // `content` is a child of `host` placed at its origin.
  ContentTransform(QWidget* host, QWidget* content);
  ~ContentTransform() override;

  void setTransform(const QTransform& transform);
  const QTransform& transform() const noexcept { return transform_; }
  bool active() const noexcept { return !transform_.isIdentity(); }
  // The widget under a point of the host as drawn, or null outside the
  // drawn content.
  QWidget* targetAt(QPointF hostPoint, QPointF* local = nullptr) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* host_;
  QPointer<QWidget> content_;
  QTransform transform_;
  QPointer<QWidget> grab_;
  bool dispatching_ = false;
};

// Where `widget` is drawn on screen: its rectangle through every
// transformed content above it, clipped to the hosts that clip it.
QRect drawnScreenRect(const QWidget* widget);

// A widget's accessibility interface whose rectangle is where the widget is
// drawn, so a screen reader or a test points at a zoomed board's controls
// where they show. Plain widgets get it once a content is transformed.
class DrawnAccessible : public QAccessibleWidget {
 public:
  explicit DrawnAccessible(QWidget* widget, QAccessible::Role role = QAccessible::Client)
      : QAccessibleWidget(widget, role) {}
  QRect rect() const override;
  // A label given a role of its own (a heading) is named by its text, as
  // Qt's own label interface names it.
  QString text(QAccessible::Text t) const override;
};

}  // namespace qv::games
