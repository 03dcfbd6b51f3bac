/*
 * Draws the games' common widgets in the colours of the stage they stand on, and gives them roles
 * for screen readers. Colours come through gameThemeOf: the painted widgets ask it again at each
 * paint, while plain labels hold theirs in a palette that ThemeInk renews when they are shown.
 * Icons go through paintGameIcon, which copies a cached layer filled by drawIcon. WrapLayout
 * measures and places with one routine, so its height and its geometry agree. Role setters store a
 * property on the widget, and roleFactory reads it when Qt asks for an interface.
 */
#include "games_ui/ui/board/game_widgets.h"

#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "base/ui/accessibility.h"
#include "base/ui/kept_text.h"
#include "games_ui/stage/style/ui/web_game_theme.h"
#include "games_ui/stage/ui/stage_scope.h"
#include "games_ui/ui/board/content_transform.h"

namespace qv::games {

// Returns the theme of the stage scope found for the widget, or else one web theme built on the
// first such call and shared from then on. The answer depends on where the widget sits in the
// tree, so a colour read before a widget joins a stage can differ from the one read after.
const stage::GameTheme& gameThemeOf(const QWidget* widget) {
  if (const stage::StageScope* scope = stage::StageScope::maybeOf(widget)) return scope->theme();
  static const stage::GameTheme surrounding = stage::webGameTheme();
  return surrounding;
}

// Goes through fromRgba because constructing a QColor straight from a QRgb drops the alpha and
// makes the colour opaque.
QColor argbColor(stage::Argb argb) {
  return QColor::fromRgba(argb);
}

// Sizes are in pixels, not points, so the fixed paddings and heights used with these fonts do not
// depend on the screen's logical DPI. Roles that set no weight keep the default font's own.
QFont roleFont(TextRole role) {
  QFont f;
  switch (role) {
    case TextRole::titleSmall:
      f.setPixelSize(14);
      f.setWeight(QFont::Medium);
      break;
    case TextRole::titleMedium:
      f.setPixelSize(16);
      f.setWeight(QFont::Medium);
      break;
    case TextRole::titleLarge:
      f.setPixelSize(22);
      break;
    case TextRole::labelLarge:
      f.setPixelSize(14);
      f.setWeight(QFont::Medium);
      break;
    case TextRole::labelMedium:
      f.setPixelSize(12);
      f.setWeight(QFont::Medium);
      break;
    case TextRole::bodySmall:
    case TextRole::small:
      f.setPixelSize(12);
      break;
    case TextRole::body:
      f.setPixelSize(14);
      break;
  }
  return f;
}

namespace {

// Strokes and fills on a 24-unit box.
void drawIcon(QPainter& p, GameIcon icon, const QColor& c) {
  QPen pen(c, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Fills a path without an outline, then puts the stroke pen and the empty brush back, so a case
  // can go on to draw lines. The speaker relies on this: its body is filled and its arcs are
  // stroked straight after.
  auto fill = [&](const QPainterPath& path) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(path);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
  };
  switch (icon) {
    case GameIcon::controller: {
      QPainterPath body;
      body.addRoundedRect(QRectF(2, 7, 20, 11), 5.5, 5.5);
      fill(body);
      p.setPen(QPen(QColor(0, 0, 0, 0), 0));
      // Clear mode erases whatever the shapes cover, so the black only marks where to cut. It
      // would also erase anything behind the icon, which is why the icon must be drawn on a
      // transparent layer of its own and not directly on a widget.
      p.setCompositionMode(QPainter::CompositionMode_Clear);
      p.setPen(QPen(Qt::black, 1.8, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(6, 12.5), QPointF(10, 12.5));
      p.drawLine(QPointF(8, 10.5), QPointF(8, 14.5));
      p.setBrush(Qt::black);
      p.setPen(Qt::NoPen);
      p.drawEllipse(QPointF(15.5, 11), 1.2, 1.2);
      p.drawEllipse(QPointF(17.5, 14), 1.2, 1.2);
      // Back to normal blending, or whatever is drawn next with this painter would erase too.
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      break;
    }
    case GameIcon::phone: {
      QPainterPath h;
      h.moveTo(5, 3.5);
      h.lineTo(8.5, 3.5);
      h.lineTo(10, 8);
      h.lineTo(8, 9.5);
      h.cubicTo(9.2, 12, 12, 14.8, 14.5, 16);
      h.lineTo(16, 14);
      h.lineTo(20.5, 15.5);
      h.lineTo(20.5, 19);
      h.cubicTo(20.5, 20, 19.5, 20.8, 18.5, 20.5);
      h.cubicTo(11, 19.5, 4.5, 13, 3.5, 5.5);
      h.cubicTo(3.3, 4.4, 4, 3.5, 5, 3.5);
      fill(h);
      break;
    }
    case GameIcon::speaker:
    case GameIcon::speakerOff: {
      QPainterPath s;
      s.moveTo(3, 9);
      s.lineTo(7, 9);
      s.lineTo(12, 4.5);
      s.lineTo(12, 19.5);
      s.lineTo(7, 15);
      s.lineTo(3, 15);
      s.closeSubpath();
      fill(s);
      if (icon == GameIcon::speaker) {
        // Qt counts arc angles in sixteenths of a degree from three o'clock. Starting at -60 and
        // spanning 120 degrees gives a wave that bulges to the right, away from the speaker.
        p.drawArc(QRectF(10, 8, 8, 8), -60 * 16, 120 * 16);
        p.drawArc(QRectF(9, 4.5, 13, 15), -60 * 16, 120 * 16);
      } else {
        p.drawLine(QPointF(15, 9), QPointF(21, 15));
        p.drawLine(QPointF(21, 9), QPointF(15, 15));
      }
      break;
    }
    case GameIcon::chat: {
      QPainterPath b;
      b.addRoundedRect(QRectF(3, 4, 18, 13), 3, 3);
      p.drawPath(b);
      p.drawLine(QPointF(7, 17), QPointF(6, 21));
      p.drawLine(QPointF(6, 21), QPointF(11, 17));
      break;
    }
    case GameIcon::gear: {
      p.drawEllipse(QPointF(12, 12), 3, 3);
      for (int i = 0; i < 8; ++i) {
        // Eight teeth, 45 degrees apart. For i = 2 the angle is 90 degrees, and the tooth runs
        // from (12, 18) to (12, 21), which is downwards because y grows down.
        const double a = i * M_PI / 4;
        p.drawLine(QPointF(12 + 6 * std::cos(a), 12 + 6 * std::sin(a)),
                   QPointF(12 + 9 * std::cos(a), 12 + 9 * std::sin(a)));
      }
      p.drawEllipse(QPointF(12, 12), 6, 6);
      break;
    }
    case GameIcon::hangUp: {
      QPainterPath h;
      h.moveTo(2, 14.5);
      h.cubicTo(7, 9, 17, 9, 22, 14.5);
      h.lineTo(20, 17);
      h.lineTo(16.5, 15.5);
      h.lineTo(16.5, 13);
      h.cubicTo(13.5, 12, 10.5, 12, 7.5, 13);
      h.lineTo(7.5, 15.5);
      h.lineTo(4, 17);
      h.closeSubpath();
      fill(h);
      break;
    }
    case GameIcon::swap: {
      p.drawLine(QPointF(4, 8), QPointF(19, 8));
      p.drawLine(QPointF(15, 4), QPointF(19, 8));
      p.drawLine(QPointF(15, 12), QPointF(19, 8));
      p.drawLine(QPointF(20, 16), QPointF(5, 16));
      p.drawLine(QPointF(9, 12), QPointF(5, 16));
      p.drawLine(QPointF(9, 20), QPointF(5, 16));
      break;
    }
    case GameIcon::leave: {
      p.drawLine(QPointF(10, 4), QPointF(4, 4));
      p.drawLine(QPointF(4, 4), QPointF(4, 20));
      p.drawLine(QPointF(4, 20), QPointF(10, 20));
      p.drawLine(QPointF(9, 12), QPointF(20, 12));
      p.drawLine(QPointF(16, 8), QPointF(20, 12));
      p.drawLine(QPointF(16, 16), QPointF(20, 12));
      break;
    }
    case GameIcon::info: {
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.drawLine(QPointF(12, 11), QPointF(12, 17));
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawEllipse(QPointF(12, 7.5), 1.3, 1.3);
      break;
    }
    case GameIcon::playCircle: {
      QPainterPath d;
      d.addEllipse(QPointF(12, 12), 10, 10);
      QPainterPath t;
      t.moveTo(10, 8);
      t.lineTo(16, 12);
      t.lineTo(10, 16);
      t.closeSubpath();
      // The triangle is subtracted from the disc, so it is a real hole that shows the ground
      // behind the icon and needs no second colour.
      fill(d.subtracted(t));
      break;
    }
    case GameIcon::hourglass: {
      p.drawLine(QPointF(6, 3), QPointF(18, 3));
      p.drawLine(QPointF(6, 21), QPointF(18, 21));
      QPainterPath g;
      g.moveTo(7, 3);
      g.cubicTo(7, 8, 12, 10, 12, 12);
      g.cubicTo(12, 14, 7, 16, 7, 21);
      // Starts a second subpath in the same path. Both sides pass through (12, 12), which makes
      // the waist.
      g.moveTo(17, 3);
      g.cubicTo(17, 8, 12, 10, 12, 12);
      g.cubicTo(12, 14, 17, 16, 17, 21);
      p.drawPath(g);
      break;
    }
    case GameIcon::timer: {
      p.drawEllipse(QPointF(12, 13.5), 8, 8);
      p.drawLine(QPointF(12, 13.5), QPointF(12, 9));
      p.drawLine(QPointF(9.5, 2.5), QPointF(14.5, 2.5));
      break;
    }
    case GameIcon::fit: {
      p.drawLine(QPointF(3, 8), QPointF(3, 3));
      p.drawLine(QPointF(3, 3), QPointF(8, 3));
      p.drawLine(QPointF(16, 3), QPointF(21, 3));
      p.drawLine(QPointF(21, 3), QPointF(21, 8));
      p.drawLine(QPointF(21, 16), QPointF(21, 21));
      p.drawLine(QPointF(21, 21), QPointF(16, 21));
      p.drawLine(QPointF(8, 21), QPointF(3, 21));
      p.drawLine(QPointF(3, 21), QPointF(3, 16));
      p.drawRect(QRectF(8, 8, 8, 8));
      break;
    }
    case GameIcon::play: {
      QPainterPath t;
      t.moveTo(8, 5);
      t.lineTo(19, 12);
      t.lineTo(8, 19);
      t.closeSubpath();
      fill(t);
      break;
    }
    case GameIcon::foldUp: {
      p.drawLine(QPointF(6, 15), QPointF(12, 9));
      p.drawLine(QPointF(12, 9), QPointF(18, 15));
      break;
    }
    case GameIcon::tune: {
      for (int i = 0; i < 3; ++i) {
        const double y = 6 + i * 6;
        p.drawLine(QPointF(3, y), QPointF(21, y));
        // Staggers the knobs: x is 8, 15 and 11 on the lines at y = 6, 12 and 18.
        const double x = i == 1 ? 15 : (i == 0 ? 8 : 11);
        p.setBrush(c);
        p.drawEllipse(QPointF(x, y), 2, 2);
        p.setBrush(Qt::NoBrush);
      }
      break;
    }
    case GameIcon::sun: {
      p.drawEllipse(QPointF(12, 12), 4, 4);
      for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4;
        p.drawLine(QPointF(12 + 7 * std::cos(a), 12 + 7 * std::sin(a)),
                   QPointF(12 + 9.5 * std::cos(a), 12 + 9.5 * std::sin(a)));
      }
      break;
    }
    case GameIcon::cloud: {
      QPainterPath cl;
      cl.moveTo(7, 18);
      cl.cubicTo(3, 18, 3, 12, 7, 12);
      cl.cubicTo(7, 7, 14, 5, 16, 10);
      cl.cubicTo(21, 10, 22, 18, 17, 18);
      cl.closeSubpath();
      p.drawPath(cl);
      break;
    }
    case GameIcon::drop: {
      QPainterPath d;
      d.moveTo(12, 3);
      d.cubicTo(15, 8, 19, 11, 19, 15);
      d.cubicTo(19, 19, 15.5, 21, 12, 21);
      d.cubicTo(8.5, 21, 5, 19, 5, 15);
      d.cubicTo(5, 11, 9, 8, 12, 3);
      p.drawPath(d);
      break;
    }
    case GameIcon::backspace: {
      QPainterPath b;
      b.moveTo(8, 5);
      b.lineTo(21, 5);
      b.lineTo(21, 19);
      b.lineTo(8, 19);
      b.lineTo(2, 12);
      b.closeSubpath();
      p.drawPath(b);
      p.drawLine(QPointF(11, 9), QPointF(17, 15));
      p.drawLine(QPointF(17, 9), QPointF(11, 15));
      break;
    }
    case GameIcon::clear:
      p.drawLine(QPointF(6, 6), QPointF(18, 18));
      p.drawLine(QPointF(18, 6), QPointF(6, 18));
      break;
    case GameIcon::shuffle:
      p.drawLine(QPointF(3, 7), QPointF(8, 7));
      p.drawLine(QPointF(8, 7), QPointF(15, 17));
      p.drawLine(QPointF(15, 17), QPointF(20, 17));
      p.drawLine(QPointF(3, 17), QPointF(8, 17));
      p.drawLine(QPointF(8, 17), QPointF(15, 7));
      p.drawLine(QPointF(15, 7), QPointF(20, 7));
      p.drawLine(QPointF(17.5, 4.5), QPointF(20, 7));
      p.drawLine(QPointF(17.5, 9.5), QPointF(20, 7));
      p.drawLine(QPointF(17.5, 14.5), QPointF(20, 17));
      p.drawLine(QPointF(17.5, 19.5), QPointF(20, 17));
      break;
    case GameIcon::check:
      p.drawLine(QPointF(5, 12.5), QPointF(10, 17.5));
      p.drawLine(QPointF(10, 17.5), QPointF(19, 7));
      break;
    case GameIcon::person:
    case GameIcon::personOutline: {
      QPainterPath head;
      head.addEllipse(QPointF(12, 8), 4, 4);
      QPainterPath body;
      body.moveTo(4, 21);
      body.cubicTo(4, 15, 8, 13.5, 12, 13.5);
      body.cubicTo(16, 13.5, 20, 15, 20, 21);
      body.closeSubpath();
      // Both variants share one outline, so switching between them does not shift the figure.
      if (icon == GameIcon::person) {
        fill(head);
        fill(body);
      } else {
        p.drawPath(head);
        p.drawPath(body);
      }
      break;
    }
    case GameIcon::undo: {
      QPainterPath a;
      a.moveTo(5, 10);
      a.lineTo(15, 10);
      a.cubicTo(18.5, 10, 20, 12.5, 20, 14.5);
      a.cubicTo(20, 16.5, 18.5, 19, 15, 19);
      a.lineTo(9, 19);
      p.drawPath(a);
      p.drawLine(QPointF(9, 6), QPointF(5, 10));
      p.drawLine(QPointF(9, 14), QPointF(5, 10));
      break;
    }
    case GameIcon::trash: {
      p.drawLine(QPointF(4, 6), QPointF(20, 6));
      p.drawLine(QPointF(9, 6), QPointF(10, 3));
      p.drawLine(QPointF(10, 3), QPointF(14, 3));
      p.drawLine(QPointF(14, 3), QPointF(15, 6));
      QPainterPath b;
      b.moveTo(6, 6);
      b.lineTo(7, 21);
      b.lineTo(17, 21);
      b.lineTo(18, 6);
      p.drawPath(b);
      p.drawLine(QPointF(10, 10), QPointF(10, 17));
      p.drawLine(QPointF(14, 10), QPointF(14, 17));
      break;
    }
    case GameIcon::skipNext: {
      QPainterPath t;
      t.moveTo(6, 6);
      t.lineTo(15, 12);
      t.lineTo(6, 18);
      t.closeSubpath();
      fill(t);
      p.drawLine(QPointF(17.5, 6), QPointF(17.5, 18));
      break;
    }
    case GameIcon::lightbulb: {
      QPainterPath b;
      b.moveTo(9, 17);
      b.lineTo(9, 14.5);
      b.cubicTo(6.5, 13, 5, 11, 5, 9);
      b.cubicTo(5, 5, 8, 2.5, 12, 2.5);
      b.cubicTo(16, 2.5, 19, 5, 19, 9);
      b.cubicTo(19, 11, 17.5, 13, 15, 14.5);
      b.lineTo(15, 17);
      b.closeSubpath();
      p.drawPath(b);
      p.drawLine(QPointF(9.5, 20), QPointF(14.5, 20));
      break;
    }
    case GameIcon::key: {
      p.drawEllipse(QPointF(7.5, 12), 4, 4);
      p.drawLine(QPointF(11.5, 12), QPointF(21, 12));
      p.drawLine(QPointF(18, 12), QPointF(18, 16));
      p.drawLine(QPointF(21, 12), QPointF(21, 15));
      break;
    }
    case GameIcon::checkCircle: {
      QPainterPath d;
      d.addEllipse(QPointF(12, 12), 10, 10);
      QPainterPath tick;
      tick.moveTo(6.5, 12.5);
      tick.lineTo(10.5, 16.5);
      tick.lineTo(17.5, 8.5);
      // A tick is only a line and has no area to subtract. The stroker turns it into the outline
      // of a stroke 2.4 units wide, which can then be cut from the disc.
      const QPainterPath cut = QPainterPathStroker(QPen(Qt::black, 2.4)).createStroke(tick);
      fill(d.subtracted(cut));
      break;
    }
    case GameIcon::lock: {
      p.drawRoundedRect(QRectF(5, 10.5, 14, 10.5), 2, 2);
      QPainterPath shackle;
      shackle.moveTo(8, 10.5);
      shackle.lineTo(8, 7.5);
      shackle.cubicTo(8, 2.5, 16, 2.5, 16, 7.5);
      shackle.lineTo(16, 10.5);
      p.drawPath(shackle);
      p.drawLine(QPointF(12, 14.5), QPointF(12, 17));
      break;
    }
  }
}

// The default ink for text and glyphs, looked up afresh for the widget's present place in the
// tree.
QColor onSurface(const QWidget* w) {
  return argbColor(gameThemeOf(w).scheme.onSurface);
}

// A label given the text colour of the theme where it was made takes the
// colour of the theme where it is shown: boards build their cards before
// the cards join the stage, and on a light pack the surrounding dark
// theme's light text would vanish on the light cards. A colour set on the
// label since is its own and stays.
class ThemeInk final : public QObject {
 public:
  static ThemeInk& instance() {
    static auto* ink = new ThemeInk;  // lives as long as the labels it watches
    return *ink;
  }
  // Remembers the colour given, so that a later Show can tell it from one set by someone else.
  // Calling it again for the same label is harmless: Qt keeps a filter object once per target, and
  // the property is overwritten.
  void follow(QLabel* label, const QColor& applied) {
    label->setProperty(kApplied, applied);
    label->installEventFilter(this);
  }

 protected:
  // Works only on Show, since by then the label stands in the tree it will be seen in. It returns
  // false on every path, so the label still receives its event.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    auto* label = static_cast<QLabel*>(watched);
    const QColor applied = label->property(kApplied).value<QColor>();
    QPalette pal = label->palette();
    // A palette colour other than the remembered one means the label was recoloured since, and it
    // is left alone.
    if (pal.color(QPalette::WindowText) != applied) return false;
    const QColor now = onSurface(label);
    if (now == applied) return false;
    pal.setColor(QPalette::WindowText, now);
    label->setPalette(pal);
    // The new colour becomes the remembered one. Without this the next Show would take the label's
    // own updated ink for a foreign colour and stop following the theme.
    label->setProperty(kApplied, now);
    return false;
  }

 private:
  static constexpr const char* kApplied = "qvThemeInk";
};

}  // namespace

namespace {

// The icons' layers, drawn once per icon, side, pixel ratio and colour: a
// board paints the same few icons every frame.
struct IconLayer {
  // The first four fields are the key and must all match for the layer to be reused. The pixel
  // ratio is among them because the same side needs a different number of pixels on another
  // screen.
  GameIcon icon;
  double side;
  qreal dpr;
  QRgba64 colour;
  QImage layer;
};

// Looks for a matching layer and otherwise draws one. The first 32 are appended; after that `next`
// walks round the slots and replaces the oldest, so after slot 31 comes slot 0. The returned
// reference holds only until the next call, which may move or overwrite the entries, so use it at
// once. The store is per thread and needs no lock.
const QImage& iconLayer(GameIcon icon, double side, qreal dpr, const QColor& colour) {
  static constexpr std::size_t kKept = 32;
  thread_local std::vector<IconLayer> kept;
  thread_local std::size_t next = 0;
  const QRgba64 rgba = colour.rgba64();
  for (const IconLayer& k : kept) {
    if (k.icon == icon && k.side == side && k.dpr == dpr && k.colour == rgba) return k.layer;
  }
  // Drawn in a layer: the controller's buttons are cut out of its body.
  QImage layer(QSize(std::ceil(side * dpr), std::ceil(side * dpr)),
               QImage::Format_ARGB32_Premultiplied);
  // With the ratio set, painting is in logical units while the image has device pixels: a side of
  // 15 at a ratio of 1.25 needs 18.75 pixels and gets 19.
  layer.setDevicePixelRatio(dpr);
  // A new QImage holds uninitialised pixels, so it has to be cleared before anything is blended
  // onto it.
  layer.fill(Qt::transparent);
  {
    // The painter lives in its own block so that it has finished with the image before the image
    // is moved into the entry.
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    // Maps the 24-unit box to the side asked for. At a side of 18 the factor is 0.75, so the
    // 2-unit strokes come out 1.5 wide.
    p.scale(side / 24.0, side / 24.0);
    drawIcon(p, icon, colour);
  }
  IconLayer entry{icon, side, dpr, rgba, std::move(layer)};
  if (kept.size() < kKept) {
    kept.push_back(std::move(entry));
    return kept.back().layer;
  }
  IconLayer& slot = kept[next];
  next = (next + 1) % kKept;
  slot = std::move(entry);
  return slot.layer;
}

}  // namespace

// Draws the largest square that fits the box, centred: a box 40 by 24 gives a side of 24 placed 8
// in from the left. An empty box draws nothing, which also keeps zero-sized images out of the
// cache.
void paintGameIcon(QPainter& painter, GameIcon icon, const QRectF& box, const QColor& colour) {
  const double side = std::min(box.width(), box.height());
  if (side <= 0) return;
  // The layer is made for the ratio of the device being painted on, so it is copied pixel for
  // pixel and stays sharp.
  const qreal dpr = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
  const QPointF at(box.x() + (box.width() - side) / 2, box.y() + (box.height() - side) / 2);
  painter.drawImage(at, iconLayer(icon, side, dpr, colour));
}

// Lets the mouse through, so a glyph laid over a button or a card does not swallow its clicks.
GameGlyph::GameGlyph(GameIcon icon, int size, std::optional<QColor> colour, QWidget* parent)
    : QWidget(parent), icon_(icon), size_(size), colour_(colour) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GameGlyph::setIcon(GameIcon icon) {
  if (icon_ == icon) return;
  icon_ = icon;
  update();
}

void GameGlyph::setColour(std::optional<QColor> colour) {
  colour_ = colour;
  update();
}

void GameGlyph::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Without a colour of its own the glyph takes the theme's ink at each paint, so it needs no help
  // from ThemeInk when it moves to another stage.
  paintGameIcon(p, icon_, rect(), colour_.value_or(onSurface(this)));
}

QLabel* plainLabel(const QString& text, TextRole role, QWidget* parent,
                   std::optional<QColor> colour) {
  return plainLabel(new QLabel(parent), text, role, colour);
}

// Dresses an existing label, and may be called again on the same one. Plain text format keeps
// markup in the string from being interpreted. The default ink comes from the parent's theme as it
// is now.
QLabel* plainLabel(QLabel* label, const QString& text, TextRole role,
                   std::optional<QColor> colour) {
  QWidget* parent = label->parentWidget();
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setFont(roleFont(role));
  label->setWordWrap(true);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, colour.value_or(onSurface(parent)));
  label->setPalette(pal);
  // Only a label without a chosen colour follows the theme; an explicit one must survive the move
  // to a stage.
  if (!colour) ThemeInk::instance().follow(label, pal.color(QPalette::WindowText));
  return label;
}

// The accessible name holds the whole text, because what is painted may be cut short.
ElidedLabel::ElidedLabel(const QString& text, TextRole role, QWidget* parent)
    : QWidget(parent), text_(text) {
  setFont(roleFont(role));
  setAccessibleName(text);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ElidedLabel::setText(const QString& text) {
  // Setting the same text again costs neither a layout pass nor a repaint, so callers may do it
  // freely on every refresh.
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text);
  // The size hint is computed from the text, so the layout has to be told to ask again.
  updateGeometry();
  update();
}

void ElidedLabel::setColour(std::optional<QColor> colour) {
  colour_ = colour;
  update();
}

QSize ElidedLabel::sizeHint() const {
  const QFontMetrics fm(font());
  return {fm.horizontalAdvance(text_) + 1, fm.height()};
}

// Lets a layout squeeze the label down to an ellipsis. A text narrower than the ellipsis asks only
// for its own width, so very short labels are not padded.
QSize ElidedLabel::minimumSizeHint() const {
  const QFontMetrics fm(font());
  return {std::min(fm.horizontalAdvance(text_) + 1, fm.horizontalAdvance(QStringLiteral("…")) + 1),
          fm.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(colour_.value_or(onSurface(this)));
  qv::ui::drawKeptText(p, rect(), Qt::AlignLeft | Qt::AlignVCenter,
                       qv::ui::keptElidedText(font(), text_, width()));
}

// Starts like plainLabel with no colour: the parent's ink now, and the ink of the stage once it is
// shown there.
LiveText::LiveText(const QString& text, TextRole role, QWidget* parent, Qt::Alignment alignment)
    : ui::KeptLabel(parent) {
  setTextFormat(Qt::PlainText);
  setText(text);
  setFont(roleFont(role));
  setWordWrap(true);
  setAlignment(alignment);
  setAccessibleName(text);
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, onSurface(parent));
  setPalette(pal);
  ThemeInk::instance().follow(this, pal.color(QPalette::WindowText));
}

void LiveText::setLive(const QString& text) {
  // Unchanged text stops here, so a screen reader is not told the same thing again each time the
  // game refreshes its state.
  if (text == this->text()) return;
  setText(text);
  ui::announce(this, text);
}

// The action decides whether the button is enabled: an empty function makes a disabled button. The
// click handler reads onTap_ when the click comes, so setAction can swap the action without
// connecting again.
GameButton::GameButton(ButtonLook look, const QString& text, std::function<void()> onTap,
                       QWidget* parent)
    : QAbstractButton(parent), look_(look), onTap_(std::move(onTap)) {
  setText(text);
  if (!text.isEmpty()) setAccessibleName(text);
  setCursor(Qt::PointingHandCursor);
  // Reached with the Tab key but not focused by a click, so the focus ring appears for keyboard
  // users and a click on the button does not take the focus from elsewhere.
  setFocusPolicy(Qt::TabFocus);
  setFont(roleFont(TextRole::labelLarge));
  // Noted now so that the first paint can already be kept, provided the font has not changed by
  // then.
  keptFont_ = font();
  setEnabled(static_cast<bool>(onTap_));
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (onTap_) onTap_();
  });
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void GameButton::setAction(std::function<void()> onTap) {
  onTap_ = std::move(onTap);
  setEnabled(static_cast<bool>(onTap_));
}

// A built-in icon and a painter exclude each other, so each setter clears the other. The size hint
// depends on the icon, hence updateGeometry as well as update.
void GameButton::setIcon(GameIcon icon, int size) {
  icon_ = icon;
  iconPainter_ = nullptr;
  iconSize_ = size;
  updateGeometry();
  update();
}

void GameButton::setIconPainter(IconPainter painter, int size) {
  icon_.reset();
  iconPainter_ = std::move(painter);
  iconSize_ = size;
  updateGeometry();
  update();
}

void GameButton::clearIcon() {
  icon_.reset();
  iconPainter_ = nullptr;
  updateGeometry();
  update();
}

// A button that shows only an icon has no text to be read out, so the tip becomes its name. Where
// there is text, the name taken from it stays.
void GameButton::setTip(const QString& tip) {
  setToolTip(tip);
  if (text().isEmpty()) setAccessibleName(tip);
}

void GameButton::setIconColour(std::optional<QColor> colour) {
  iconColour_ = colour;
  update();
}

void GameButton::setMinimum(QSize size) {
  minimum_ = size;
  updateGeometry();
}

// The size policy is fixed, so this is the button's actual size in a layout. A filled button with
// text 60 wide and an icon of 18 gets 60 + 48 + 18 + 8 = 134; with a font height of 17 it is 18 +
// 20 = 38 high. The minimum can only enlarge either side.
QSize GameButton::sizeHint() const {
  const QFontMetrics fm(font());
  int w = 0;
  int h = fm.height();
  if (look_ == ButtonLook::icon) {
    w = iconSize_;
    h = iconSize_;
  } else {
    const int pad = look_ == ButtonLook::text ? 12 : 24;
    w = fm.horizontalAdvance(text()) + 2 * pad;
    if (hasIcon()) w += iconSize_ + 8;
    h = std::max(h, hasIcon() ? iconSize_ : 0) + 20;
  }
  return {std::max(w, minimum_.width()), std::max(h, minimum_.height())};
}

// Equal to the hint, so a layout does not squeeze the button below its text and icon.
QSize GameButton::minimumSizeHint() const {
  return sizeHint();
}

void GameButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void GameButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

// The ink that belongs to each look's ground. paintLook uses it for text and icon and, thinned,
// for the hover wash, so the three stay in step.
QColor GameButton::foreground() const {
  const auto& s = gameThemeOf(this).scheme;
  switch (look_) {
    case ButtonLook::filled:
      return argbColor(s.onPrimary);
    case ButtonLook::tonal:
      return argbColor(s.onSecondaryContainer.value_or(s.onSurface));
    case ButtonLook::outlined:
    case ButtonLook::text:
      return argbColor(s.accentInk());
    case ButtonLook::icon:
      return argbColor(s.onSurface);
  }
  return argbColor(s.onSurface);
}

// Everything a button's paint reads; empty where that cannot be told (an
// icon the game paints itself).
QByteArray GameButton::paintInputs() const {
  if (iconPainter_) return {};
  const auto& s = gameThemeOf(this).scheme;
  QByteArray out;
  // Appends the raw bytes of a value. This suits plain values such as numbers, booleans and packed
  // colours; something holding a pointer would be compared by address, which is why the text goes
  // in as UTF-8 instead.
  const auto put = [&out](auto v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
  put(static_cast<int>(look_));
  put(isEnabled());
  put(hovered_);
  put(isDown());
  put(hasFocus());
  put(s.primary);
  put(s.surface);
  put(s.outline);
  put(s.secondaryContainer.value_or(s.surfaceContainerHighest.value_or(s.surface)));
  put(s.onPrimary);  // the foregrounds
  put(s.onSecondaryContainer.value_or(s.onSurface));
  put(s.onSurface);
  put(icon_ ? static_cast<int>(*icon_) : -1);
  put(iconSize_);
  put(iconColour_ ? iconColour_->rgba64() : QRgba64());
  // Tells a button with no icon colour from one whose colour has the same bytes as the placeholder
  // put in above.
  put(iconColour_.has_value());
  put(static_cast<int>(layoutDirection()));
  // The only part of varying length, so it goes last and the fields before it keep fixed
  // positions.
  out.append(text().toUtf8());
  return out;
}

void GameButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The font is told apart as it is; a new one is kept from the next paint.
  const bool sameFont = font() == keptFont_;
  if (!sameFont) keptFont_ = font();
  // An empty key stands for a paint that must not be reused, because of a new font or a painter
  // whose output cannot be foreseen. Both the look-up and the keeping below are then skipped.
  const QByteArray seen = sameFont ? paintInputs() : QByteArray();
  if (!seen.isEmpty() && kept_.lay(p, size(), seen)) return;
  paintLook(p);
  if (!seen.isEmpty()) kept_.keep(p);
}

// Paints from the ground up: fill, outline, hover or press wash, focus ring, then icon and text,
// so the later layers stay readable. Whatever a built-in look reads here has to be reflected in
// paintInputs, or an old picture would be laid after it changes.
void GameButton::paintLook(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  const auto& s = gameThemeOf(this).scheme;
  // Set before anything is drawn, so ground, outline, icon and text fade together.
  if (!isEnabled()) p.setOpacity(0.38);
  // Half a pixel in on each side centres a line one pixel wide on the pixels; on the very edge
  // half of it would be clipped.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // An icon button is rounded by half its height, which makes a square one a circle: 40 by 40
  // gives a box of 39 and a radius of 19.5. The other looks stop at 20, so a tall button keeps
  // straight sides.
  const double radius =
      look_ == ButtonLook::icon ? box.height() / 2 : std::min(20.0, box.height() / 2);
  QColor fill = Qt::transparent;
  if (look_ == ButtonLook::filled) fill = argbColor(s.primary);
  if (look_ == ButtonLook::tonal) {
    fill = argbColor(s.secondaryContainer.value_or(s.surfaceContainerHighest.value_or(s.surface)));
  }
  // The ink of a text or outlined look is chosen against the surface: on a
  // stage its ground is what the backdrop draws there, which a pack's mood
  // darkens past that (paper's "Back to call" read 3.9:1 for the seat that
  // lost), so the look lays the surface under its text.
  if (look_ == ButtonLook::text || look_ == ButtonLook::outlined) fill = argbColor(s.textGround());
  // The icon look leaves the fill transparent and skips this, so whatever lies behind it shows.
  if (fill.alpha() > 0) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, radius, radius);
  }
  if (look_ == ButtonLook::outlined) {
    p.setPen(QPen(argbColor(s.outline), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, radius, radius);
  }
  const QColor fg = foreground();
  if (isEnabled() && (hovered_ || isDown())) {
    QColor wash = fg;
    // Pressed wins over hovered, since a pressed button is usually hovered too.
    wash.setAlphaF(isDown() ? 0.12 : 0.08);
    p.setPen(Qt::NoPen);
    p.setBrush(wash);
    p.drawRoundedRect(box, radius, radius);
  }
  if (hasFocus()) {
    p.setPen(QPen(argbColor(s.primary), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius, radius);
  }
  const int textW = text().isEmpty() ? 0 : qv::ui::keptAdvance(font(), text());
  const int iconW = hasIcon() ? iconSize_ : 0;
  const int gap = (hasIcon() && textW > 0) ? 8 : 0;
  // Capped at the width so that x never goes below zero: an overlong text starts at the left edge
  // and is elided. In a button 134 wide, an icon of 18, a gap of 8 and text of 60 total 86, so x
  // is 24 and the text begins at 50.
  const int total = std::min(width(), iconW + gap + textW);
  double x = (width() - total) / 2.0;
  if (hasIcon()) {
    const QRectF box(x, (height() - iconSize_) / 2.0, iconSize_, iconSize_);
    if (iconPainter_) {
      iconPainter_(p, box, iconColour_.value_or(fg));
    } else {
      paintGameIcon(p, *icon_, box, iconColour_.value_or(fg));
    }
    x += iconW + gap;
  }
  if (textW > 0) {
    p.setPen(fg);
    p.setFont(font());
    // The text gets only the width left after the icon, and is cut to it with an ellipsis.
    qv::ui::drawKeptText(
        p, QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
        qv::ui::keptElidedText(font(), text(), std::max(0, width() - static_cast<int>(x))));
  }
}

GameCard::GameCard(QMargins padding, QWidget* parent) : QFrame(parent), padding_(padding) {
  setContentsMargins(padding);
}

// QFrame sets its contents margins to its frame widths on a style change.
void GameCard::changeEvent(QEvent* event) {
  // The base class must run first, because it is what resets the margins; restoring them before it
  // would have no effect.
  QFrame::changeEvent(event);
  if (contentsMargins() != padding_) setContentsMargins(padding_);
}

void GameCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto& s = gameThemeOf(this).scheme;
  p.setPen(Qt::NoPen);
  // Not every theme names a highest container colour, so the plain surface stands in for it.
  p.setBrush(argbColor(s.surfaceContainerHighest.value_or(s.surface)));
  p.drawRoundedRect(QRectF(rect()), 12, 12);
}

// Listens to clicked, which Qt emits for a user's press but not for setChecked, so setting the
// state from code does not run onSelect. By the time it runs, the click has already toggled the
// check.
ChoiceChip::ChoiceChip(const QString& label, bool selected, std::function<void()> onSelect,
                       QWidget* parent)
    : QAbstractButton(parent) {
  setText(label);
  setCheckable(true);
  setChecked(selected);
  setFont(roleFont(TextRole::labelLarge));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  connect(this, &QAbstractButton::clicked, this, [onSelect = std::move(onSelect)] {
    if (onSelect) onSelect();
  });
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ChoiceChip::sizeHint() const {
  const QFontMetrics fm(font());
  // Room for the tick (18) and the gap after it (8). Text 40 wide asks for 40 + 32 = 72 unchecked
  // and 98 checked, or kMinTap where that is larger.
  const int check = isChecked() ? 18 + 8 : 0;
  return {std::max(kMinTap, fm.horizontalAdvance(text()) + 32 + check), kMinTap};
}

void ChoiceChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto& s = gameThemeOf(this).scheme;
  // The visible chip is 13 lower than the widget, so the area that takes a tap is taller than what
  // is drawn.
  const QRectF box = QRectF(rect()).adjusted(0.5, 6.5, -0.5, -6.5);
  if (isChecked()) {
    p.setPen(Qt::NoPen);
    p.setBrush(argbColor(s.secondaryContainerFill()));
  } else {
    p.setPen(QPen(argbColor(s.outline), 1));
    p.setBrush(argbColor(s.textGround()));
  }
  p.drawRoundedRect(box, 8, 8);
  const QColor fg = isChecked() ? argbColor(s.onSecondaryContainerInk()) : argbColor(s.onSurface);
  double x = 16;
  if (isChecked()) {
    p.setPen(QPen(fg, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double cy = height() / 2.0;
    p.drawLine(QPointF(x + 2, cy), QPointF(x + 7, cy + 5));
    p.drawLine(QPointF(x + 7, cy + 5), QPointF(x + 16, cy - 5));
    // Matches the 26 that sizeHint adds: with the tick, the text starts at 42 instead of 16, and
    // the 16 on the right remains.
    x += 26;
  }
  p.setPen(fg);
  p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

GameListTile::GameListTile(const QString& title, const QString& subtitle,
                           std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent) {
  setText(title);
  setAccessibleName(title);
  setAccessibleDescription(subtitle);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  // Read before onTap is moved into the handler below, after which it could no longer be relied
  // on.
  const bool tappable = static_cast<bool>(onTap);
  connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(8, 4, 4, 4);
  row_->setSpacing(8);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  title_ = new ElidedLabel(title, TextRole::titleMedium, this);
  subtitle_ = new ElidedLabel(subtitle, TextRole::bodySmall, this);
  subtitle_->setVisible(!subtitle.isEmpty());
  texts->addWidget(title_);
  texts->addWidget(subtitle_);
  row_->addLayout(texts, 1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Comes last because disabling sends an EnabledChange to changeEvent, which uses title_ and
  // subtitle_; both must exist by then.
  setEnabled(tappable);
}

// The tile holds one trailing widget. The former one is retired and the new one becomes the tile's
// child; null just removes what was there.
void GameListTile::setTrailing(QWidget* trailing) {
  if (trailing_ != nullptr) retire(trailing_);
  trailing_ = trailing;
  if (trailing_ != nullptr) {
    trailing_->setParent(this);
    row_->addWidget(trailing_, 0, Qt::AlignVCenter);
    // Reparenting hides a widget, so it has to be shown again explicitly.
    trailing_->show();
  }
}

void GameListTile::setSubtitle(const QString& subtitle) {
  subtitle_->setText(subtitle);
  // An empty subtitle is hidden, not merely blank, so the layout gives it no line.
  subtitle_->setVisible(!subtitle.isEmpty());
  setAccessibleDescription(subtitle);
}

// ElidedLabel paints with its own pen and does not fade by itself when disabled, so the tile hands
// it a faded ink. When enabled the colour is left empty, which returns both labels to the theme's
// ink.
void GameListTile::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() != QEvent::EnabledChange) return;
  std::optional<QColor> colour;
  if (!isEnabled()) {
    colour = argbColor(gameThemeOf(this).scheme.onSurface);
    colour->setAlphaF(0.38);
  }
  title_->setColour(colour);
  subtitle_->setColour(colour);
}

QString GameListTile::title() const {
  return title_->text();
}

QString GameListTile::subtitle() const {
  return subtitle_->text();
}

QSize GameListTile::sizeHint() const {
  const QSize inner = row_->sizeHint();
  // At least 48 high, so a tile without a subtitle is still easy to hit.
  return {inner.width(), std::max(48, inner.height())};
}

QSize GameListTile::minimumSizeHint() const {
  const QSize inner = row_->minimumSize();
  return {inner.width(), std::max(48, inner.height())};
}

void GameListTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (underMouse() && isEnabled()) p.fillRect(rect(), QColor(255, 255, 255, 14));
  if (hasFocus()) {
    p.setPen(QPen(argbColor(gameThemeOf(this).scheme.primary), 2));
    p.drawRect(rect().adjusted(1, 1, -1, -1));
  }
}

// Lays items out in lines from the left and wraps where the width runs out. Margins are zero, and
// the size computations here do not add any.
WrapLayout::WrapLayout(int spacing, int lineSpacing, QWidget* parent)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

// Deletes the layout items, which the layout owns. The widgets they stand for belong to their
// parent widget and are not deleted with them.
WrapLayout::~WrapLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void WrapLayout::addItem(QLayoutItem* item) {
  items_.push_back(item);
}

// Qt walks a layout by asking for rising indices until it gets null, so an index out of range has
// to answer null.
QLayoutItem* WrapLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

// Hands the item over: the caller owns it afterwards and must delete it.
QLayoutItem* WrapLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  return item;
}

// A dry run of the same routine that places the items, so the height promised here is the height
// used for that width.
int WrapLayout::heightForWidth(int width) const {
  return arrange(QRect(0, 0, width, 0), false);
}

// The wish is everything on one line. Empty items, such as hidden widgets, add neither width nor
// spacing.
QSize WrapLayout::sizeHint() const {
  int w = 0;
  int h = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize s = item->sizeHint();
    w += (w > 0 ? spacing_ : 0) + s.width();
    h = std::max(h, s.height());
  }
  return {w, h};
}

// The largest single item decides, because at worst each item takes a line of its own.
QSize WrapLayout::minimumSize() const {
  QSize size;
  for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  return size;
}

void WrapLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

// With even_ set, a first dry run counts the lines needed, and the items are then spread over that
// many. Seven items that fill one line with five and leave two need 2 lines, so at most (7 + 2 -
// 1) / 2 = 4 go on each: 4 and 3. A single line needs no evening out.
int WrapLayout::arrange(const QRect& rect, bool apply) const {
  if (!even_) return arrange(rect, apply, std::numeric_limits<int>::max(), nullptr);
  int lines = 0;
  const int height = arrange(rect, false, std::numeric_limits<int>::max(), &lines);
  if (lines <= 1)
    return apply ? arrange(rect, true, std::numeric_limits<int>::max(), nullptr) : height;
  int shown = 0;
  // Counts only what will be placed; hidden items would make the share per line too large.
  for (QLayoutItem* item : items_) shown += item->isEmpty() ? 0 : 1;
  return arrange(rect, apply, (shown + lines - 1) / lines, nullptr);
}

// Walks the items once, gathering a line until it is full or too wide. With apply false nothing
// moves and only the height and the number of lines are found. The width limit holds whatever
// perLine says.
int WrapLayout::arrange(const QRect& rect, bool apply, int perLine, int* lines) const {
  int x = rect.x();
  int y = rect.y();
  int lineHeight = 0;
  bool any = false;
  int count = 0;
  std::vector<std::pair<QLayoutItem*, QRect>> line;
  auto place = [&] {
    if (!line.empty()) ++count;
    const int shift = centred_ && !line.empty()
                          ? std::max(0, (rect.right() + 1 - line.back().second.right() - 1) / 2)
                          : 0;
    if (apply) {
      for (auto& [item, box] : line) item->setGeometry(box.translated(shift, 0));
    }
    line.clear();
  };
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize s = item->sizeHint();
    const bool full = static_cast<int>(line.size()) >= perLine;
    // The checks on `any` and x keep an item wider than the whole space from wrapping for ever:
    // the first on a line is placed regardless. In a width of 100 with spacing 8, items 40 wide
    // start at 0 and 48; the third would run from 96 to 136 and opens a new line.
    if (any && (full || x + s.width() > rect.right() + 1) && x > rect.x()) {
      place();
      x = rect.x();
      y += lineHeight + lineSpacing_;
      lineHeight = 0;
    }
    line.emplace_back(item, QRect(QPoint(x, y), s));
    x += s.width() + spacing_;
    lineHeight = std::max(lineHeight, s.height());
    any = true;
  }
  // The last line is still waiting when the loop ends.
  place();
  if (lines != nullptr) *lines = count;
  return any ? y + lineHeight - rect.y() : 0;
}

namespace {

constexpr const char* kRoleProperty = "qv.accessibleRole";
// A negative number cannot be mistaken for one of Qt's roles, which count up from zero.
constexpr int kHidden = -1;

// Takes a widget and what is under it from the screen reader: it reports itself invisible and has
// no children, so nothing below can be reached through it.
class HiddenAccessible final : public DrawnAccessible {
 public:
  explicit HiddenAccessible(QWidget* w) : DrawnAccessible(w, QAccessible::NoRole) {}
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.invisible = true;
    return s;
  }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
};

// A button of ours that a screen reader can press, as it presses Qt's own.
class PressAccessible final : public DrawnAccessible {
 public:
  explicit PressAccessible(QWidget* w) : DrawnAccessible(w, QAccessible::Button) {}
  QStringList actionNames() const override {
    // Puts the press in front of the widget's ordinary actions, which remain available.
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& action) override {
    if (action != pressAction()) {
      QAccessibleWidget::doAction(action);
      return;
    }
    // After the caller's turn, as Qt's buttons click: the press may
    // rebuild the board this interface belongs to.
    QMetaObject::invokeMethod(
        widget(),
        [w = QPointer<QWidget>(widget())] {
          // Everything is checked again when the queued call runs, since the widget may have been
          // deleted or disabled in between. A cleared pointer makes the cast give null, and
          // nothing happens.
          if (auto* p = dynamic_cast<AccessiblePress*>(w.data()); p && w->isEnabled())
            p->accessiblePress();
        },
        Qt::QueuedConnection);
  }
};

// Answers only for widgets that carry the role property. For all others, and for those marked
// modal, it returns null, which lets Qt go on to its other factories.
QAccessibleInterface* roleFactory(const QString&, QObject* object) {
  if (object == nullptr || !object->isWidgetType() || ::qv::ui::markedModal(object)) return nullptr;
  const QVariant role = object->property(kRoleProperty);
  if (!role.isValid()) return nullptr;
  auto* w = static_cast<QWidget*>(object);
  // Has to be tested before the number is cast to a role, since it is not one.
  if (role.toInt() == kHidden) return new HiddenAccessible(w);
  // Being a button by role is not enough: only a widget that implements AccessiblePress can be
  // pressed this way. Others get the plain interface with the button role.
  if (role.toInt() == QAccessible::Button && dynamic_cast<AccessiblePress*>(w) != nullptr)
    return new PressAccessible(w);
  return new DrawnAccessible(w, static_cast<QAccessible::Role>(role.toInt()));
}

void setRoleProperty(QWidget* widget, int role) {
  // Each time: Qt drops its factories with each application (tests make
  // several) and skips one it holds.
  QAccessible::installFactory(&roleFactory);
  widget->setProperty(kRoleProperty, role);
}

}  // namespace

void hideFromAccessibility(QWidget* widget) {
  // The property is set before the query because the query makes an interface if there is none
  // yet, and that one should already be hidden.
  setRoleProperty(widget, kHidden);
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget)) {
    // Qt caches interfaces, so one made before the widget was hidden would go on answering.
    // Dropping it makes the next look-up go through the factory.
    if (!made->state().invisible)
      QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
}

// True for hidden widgets as well, since hiding is stored in the same property.
bool hasAccessibleRole(const QObject* object) {
  return object != nullptr && object->property(kRoleProperty).isValid();
}

void setAccessibleRole(QWidget* widget, QAccessible::Role role) {
  setRoleProperty(widget, static_cast<int>(role));
  // An interface made before (a name change makes one) is dropped, so the
  // next look-up gets the new role.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget)) {
    if (made->role() != role) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
}

namespace {

// The board around a scroll area asks for its page's height: when the page
// has laid itself out anew, the board's own hint has moved too.
class PageFollower final : public QObject {
 public:
  // The scroll area is its parent, so it is deleted with it. It watches the viewport first,
  // because the page arrives later as the viewport's child.
  explicit PageFollower(QScrollArea* scroll)
      : QObject(scroll), scroll_(scroll), viewport_(scroll->viewport()) {
    viewport_->installEventFilter(this);
  }

 protected:
  // Reads only what it kept: the scroll area's children still send events
  // while it is being destroyed, when it is no longer a scroll area.
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Each widget put into the viewport gets the filter too, so a page that replaces another is
    // followed without further calls.
    if (watched == viewport_ && event->type() == QEvent::ChildAdded) {
      if (auto* page = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
        page->installEventFilter(this);
    } else if (event->type() == QEvent::LayoutRequest && watched->parent() == viewport_) {
      // Queued: the page's layout settles after this filter has run.
      QMetaObject::invokeMethod(
          this,
          [scroll = scroll_] {
            // Both are checked when the call runs: by then the scroll area may be gone, or may
            // stand without a parent.
            if (scroll && scroll->parentWidget() != nullptr)
              scroll->parentWidget()->updateGeometry();
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  QPointer<QScrollArea> scroll_;
  QPointer<QWidget> viewport_;
};

}  // namespace

// A frameless area that scrolls only up and down: the page is resized to the available width, and
// the board's ground shows through the viewport.
QScrollArea* boardScrollArea(QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  // Made before any page is set, so that it sees the page being added. The scroll area owns it.
  new PageFollower(scroll);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  return scroll;
}

// Tells how large the page wants to be at the given width, or nothing while no page is set. The
// width returned is the page's own wish, not the one passed in. The height is the larger of two
// answers: if 300 wide needs 420 and the plain hint says 380, it is 420.
std::optional<QSize> boardPageHint(const QScrollArea* scroll, int width) {
  const QWidget* page = scroll->widget();
  if (page == nullptr) return std::nullopt;
  // During early layout the width can be zero or negative, so the page is asked about at least 1.
  const int w = std::max(width, 1);
  const int h = page->hasHeightForWidth() ? page->heightForWidth(w) : page->sizeHint().height();
  return QSize(page->sizeHint().width(), std::max(h, page->sizeHint().height()));
}

// Deletion waits for the event loop, so a widget may be retired from one of its own handlers, such
// as the click that replaces it. The caller must drop its pointer. Null is accepted.
void retire(QWidget* widget) {
  if (widget == nullptr) return;
  // Out of the tree at once, so nothing finds it; deleted on a later turn.
  widget->hide();
  // A widget without a parent counts as a window of its own, so it is hidden before it is
  // detached.
  widget->setParent(nullptr);
  widget->deleteLater();
}

}  // namespace qv::games
