#include "games_ui/stage/ui/kept_source.h"

#include <QPainter>
#include <QPixmapCache>

#include <algorithm>

namespace qv::stage {

bool tracksUpdates(const QWidget& source) {
  // Without a repaint manager update() marks nothing, and nothing would
  // take the picture out of the cache.
  return source.isVisible() && source.updatesEnabled() &&
         source.window()->backingStore() != nullptr;
}

bool sourceStillCurrent(const QPixmap& picture, const QWidget& source, const QPainter& painter) {
  const QPaintDevice* device = painter.device();
  return !picture.isNull() && !picture.isDetached() && tracksUpdates(source) && device != nullptr &&
         device->devicePixelRatio() == picture.devicePixelRatio();
}

void makeRoomForKeptPicture(qint64 bytes) {
  // Room for two stage-sized pictures beside what Qt's styles keep there.
  const qint64 wantedKb = 2 * bytes / 1024 + 10 * 1024;
  if (QPixmapCache::cacheLimit() < wantedKb) {
    QPixmapCache::setCacheLimit(static_cast<int>(std::min<qint64>(wantedKb, 256 * 1024)));
  }
}

}  // namespace qv::stage
