/*
 * Implements the built-in art as widgets over one base that stores a paint function, a repaint key
 * and an aspect. A setter in a subclass stores its value and calls refresh, which builds a new key
 * and function and passes them to setPainting. That schedules a repaint only if the key changed,
 * and paintEvent later runs the stored function. The key must therefore name whatever can change
 * the picture.
 */
#include "games_art/ui/art_elements.h"

#include <QGridLayout>
#include <QPainter>

#include <cmath>
#include <utility>

#include "games_art/art_painters.h"

namespace qv::games_art {

namespace {

constexpr int kHintHeight = 64;

// Serves the elements whose picture can change by skin alone, giving for example "back|2".
QString skinKey(const char* tag, int skin) {
  return QStringLiteral("%1|%2").arg(QLatin1String(tag)).arg(skin);
}

}  // namespace

// The aspect is width over height and must not be zero, because heightForWidth divides by it.
ArtElement::ArtElement(QString repaintKey, PaintFn paint, double aspect, QWidget* parent)
    : QWidget(parent), key_(std::move(repaintKey)), paint_(std::move(paint)), aspect_(aspect) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// The function is stored before the keys are compared, so a later paint uses the newest one even
// if no repaint is asked for. A value missing from the key would leave the old picture on screen
// until something else causes a paint.
void ArtElement::setPainting(QString repaintKey, PaintFn paint) {
  paint_ = std::move(paint);
  if (repaintKey == key_) return;
  key_ = std::move(repaintKey);
  update();
}

int ArtElement::heightForWidth(int width) const {
  // With an aspect of 2, a width of 101 gives 50.5, which rounds to 51.
  return static_cast<int>(std::lround(width / aspect_));
}

QSize ArtElement::sizeHint() const {
  return {static_cast<int>(std::lround(kHintHeight * aspect_)), kHintHeight};
}

void ArtElement::paintEvent(QPaintEvent*) {
  // Calling an empty std::function would throw.
  if (!paint_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paint_(painter, QSizeF(size()));
}

// Replaces the current child; null just removes it. The grid is made at the first call and reused,
// since a widget can hold only one layout.
void ArtElement::setCentredChild(QWidget* child) {
  auto* grid = qobject_cast<QGridLayout*>(layout());
  if (grid == nullptr) {
    grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
  }
  // takeAt hands over the layout item but does not touch its widget, so the two are freed apart.
  // The old widget goes through deleteLater, as it may still be handling an event, and it is kept
  // if the same child is set again.
  while (QLayoutItem* item = grid->takeAt(0)) {
    if (QWidget* old = item->widget(); old != nullptr && old != child) old->deleteLater();
    delete item;
  }
  // The alignment centres the child at its preferred size instead of stretching it over the cell.
  if (child != nullptr) grid->addWidget(child, 0, 0, Qt::AlignCenter);
}

// The base starts with an empty key and function because skin_ is set only after it. The refresh
// in the body then supplies both, and its key always differs from the empty one.
ArtCardBack::ArtCardBack(int skin, QWidget* parent)
    : ArtElement({}, {}, kCardAspect, parent), skin_(skin) {
  setAccessibleName(QStringLiteral("Card back"));
  refresh();
}

void ArtCardBack::setSkin(int skin) {
  skin_ = skin;
  refresh();
}

void ArtCardBack::refresh() {
  // The function captures this copy, not the widget, so it depends only on values that are in the
  // key.
  const int skin = skin_;
  setPainting(skinKey("back", skin),
              [skin](QPainter& p, QSizeF size) { paintArtCardBack(p, size, skin); });
}

ArtCardFace::ArtCardFace(QString icon, int skin, QWidget* parent)
    : ArtElement({}, {}, kCardAspect, parent), icon_(std::move(icon)), skin_(skin) {
  refresh();
}

void ArtCardFace::setIcon(QString icon) {
  icon_ = std::move(icon);
  refresh();
}

void ArtCardFace::setSkin(int skin) {
  skin_ = skin;
  refresh();
}

void ArtCardFace::refresh() {
  setAccessibleName(icon_);
  const int skin = skin_;
  // Converted once here and moved into the function, so painting does not convert the text again.
  std::string icon = icon_.toStdString();
  setPainting(QStringLiteral("face|%1|%2").arg(icon_).arg(skin),
              [skin, icon = std::move(icon)](QPainter& p, QSizeF size) {
                paintArtCardFace(p, size, icon, skin);
              });
}

// The child is optional and sits in the grid above the painting. Changing it does not touch the
// repaint key.
ArtTile::ArtTile(int skin, QWidget* child, bool highlighted, QWidget* parent)
    : ArtElement({}, {}, 1, parent), skin_(skin), highlighted_(highlighted) {
  refresh();
  if (child != nullptr) setCentredChild(child);
}

void ArtTile::setSkin(int skin) {
  skin_ = skin;
  refresh();
}

void ArtTile::setHighlighted(bool highlighted) {
  highlighted_ = highlighted;
  refresh();
}

void ArtTile::refresh() {
  const int skin = skin_;
  const bool highlighted = highlighted_;
  setPainting(
      QStringLiteral("tile|%1|%2").arg(skin).arg(highlighted),
      [skin, highlighted](QPainter& p, QSizeF size) { paintArtTile(p, size, skin, highlighted); });
}

ArtPad::ArtPad(int skin, bool lit, QWidget* child, QWidget* parent)
    : ArtElement({}, {}, 1, parent), skin_(skin), lit_(lit) {
  refresh();
  if (child != nullptr) setCentredChild(child);
}

void ArtPad::setSkin(int skin) {
  skin_ = skin;
  refresh();
}

void ArtPad::setLit(bool lit) {
  lit_ = lit;
  refresh();
}

// A pad that goes from unlit to lit gets a new key, so it repaints; setting the same state again
// does not.
void ArtPad::refresh() {
  const int skin = skin_;
  const bool lit = lit_;
  setPainting(QStringLiteral("pad|%1|%2").arg(skin).arg(lit),
              [skin, lit](QPainter& p, QSizeF size) { paintArtPad(p, size, skin, lit); });
}

ArtMark::ArtMark(ArtMarkKind kind, int skin, QWidget* parent)
    : ArtElement({}, {}, 1, parent), kind_(kind), skin_(skin) {
  refresh();
}

void ArtMark::setKind(ArtMarkKind kind) {
  kind_ = kind;
  refresh();
}

void ArtMark::setSkin(int skin) {
  skin_ = skin;
  refresh();
}

void ArtMark::refresh() {
  // The name follows the kind, so a screen reader hears the new mark after setKind.
  setAccessibleName(kind_ == ArtMarkKind::x ? QStringLiteral("X") : QStringLiteral("O"));
  const ArtMarkKind kind = kind_;
  const int skin = skin_;
  setPainting(QStringLiteral("mark|%1|%2").arg(QLatin1String(toString(kind).data())).arg(skin),
              [kind, skin](QPainter& p, QSizeF size) { paintArtMark(p, size, kind, skin); });
}

ArtDie::ArtDie(int value, int skin, QWidget* parent)
    : ArtElement({}, {}, 1, parent), value_(value), skin_(skin) {
  refresh();
}

void ArtDie::setValue(int value) {
  value_ = value;
  refresh();
}

void ArtDie::setSkin(int skin) {
  skin_ = skin;
  refresh();
}

void ArtDie::refresh() {
  // Clamped before the key is built: going from 6 to 9 keeps the same key and causes no repaint,
  // while value() still returns 9.
  const int shown = clampDieValue(value_);
  const int skin = skin_;
  setAccessibleName(QStringLiteral("Die %1").arg(shown));
  setPainting(QStringLiteral("die|%1|%2").arg(shown).arg(skin),
              [shown, skin](QPainter& p, QSizeF size) { paintArtDie(p, size, shown, skin); });
}

// keyUtf8_ is made from artKey_, not from the moved parameter. This relies on artKey_ being
// declared before it in the class, because members are set in that order.
ArtPlaceholder::ArtPlaceholder(QString artKey, int skin, QWidget* parent)
    : ArtElement({}, {}, 1, parent),
      artKey_(std::move(artKey)),
      keyUtf8_(artKey_.toStdString()),
      skin_(skin) {
  refresh();
}

void ArtPlaceholder::setSkin(int skin) {
  skin_ = skin;
  refresh();
}

void ArtPlaceholder::refresh() {
  const int skin = skin_;
  // The art key is left out of the repaint key because it has no setter and stays fixed for the
  // widget's life.
  setPainting(skinKey("ph", skin), [skin, key = keyUtf8_](QPainter& p, QSizeF size) {
    paintArtPlaceholder(p, size, key, skin);
  });
}

}  // namespace qv::games_art
