/*
 * Turns an art key into a widget. The resolver is asked first for a pack file; if its bytes load
 * and decode, an ArtImage shows them, and otherwise the built-in element for the key is made. An
 * exception on the way ends in a placeholder.
 */
#include "games_art/ui/art.h"

#include <QPainter>

#include <utility>

#include "base/asset_bundle.h"
#include "games_art/art_resolver.h"
#include "games_art/ui/art_elements.h"

namespace qv::games_art {

// The switch has no default, so compilers can warn when a new kind is not handled. The placeholder
// case leaves the switch for the last return, which also catches a value outside the enum.
QWidget* buildTier0(const Tier0Art& spec, QWidget* parent) {
  switch (spec.kind) {
    case ArtElementKind::cardBack:
      return new ArtCardBack(spec.skin, parent);
    case ArtElementKind::cardFace:
      return new ArtCardFace(QString::fromStdString(spec.icon), spec.skin, parent);
    case ArtElementKind::tile:
      return new ArtTile(spec.skin, nullptr, false, parent);
    case ArtElementKind::pad:
      return new ArtPad(spec.skin, false, nullptr, parent);
    case ArtElementKind::mark:
      return new ArtMark(spec.mark, spec.skin, parent);
    case ArtElementKind::die:
      return new ArtDie(spec.dieValue, spec.skin, parent);
    case ArtElementKind::placeholder:
      break;
  }
  return new ArtPlaceholder(QString::fromStdString(spec.artKey), spec.skin, parent);
}

QWidget* tier0Art(const QString& key, int skin, QWidget* parent) {
  return buildTier0(ArtResolver::instance().tier0(key.toStdString(), skin), parent);
}

QWidget* art(const QString& key, int skin, QWidget* parent) {
  try {
    ArtResolver& resolver = ArtResolver::instance();
    const std::string utf8 = key.toStdString();
    const Tier0Art spec = resolver.tier0(utf8, skin);
    // Without a file, without bytes or with data that does not decode, control falls through to
    // the built-in element.
    if (const std::optional<std::string> file = resolver.fileFor(utf8)) {
      if (auto bytes = base::rootAssetBundle()->loadBytes(*file)) {
        QImage image = QImage::fromData(bytes->data(), static_cast<int>(bytes->size()));
        if (!image.isNull()) return new ArtImage(std::move(image), parent);
      }
    }
    return buildTier0(spec, parent);
  } catch (...) {
    // Uses the caller's own key and skin, since the spec may not exist yet when the exception
    // comes.
    return new ArtPlaceholder(key, skin, parent);
  }
}

ArtImage::ArtImage(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void ArtImage::paintEvent(QPaintEvent*) {
  if (image_.isNull() || width() <= 0 || height() <= 0) return;
  const double side = std::min(width(), height());
  const QRectF square((width() - side) / 2, (height() - side) / 2, side, side);
  // In a 200 by 100 widget the square has side 100 and starts at x 50. A 400 by 200 image then
  // shrinks to 100 by 50 and is drawn at (50, 25).
  const QSizeF fitted = QSizeF(image_.size()).scaled(square.size(), Qt::KeepAspectRatio);
  const QRectF target(square.center().x() - fitted.width() / 2,
                      square.center().y() - fitted.height() / 2, fitted.width(), fitted.height());
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, image_);
}

}  // namespace qv::games_art
