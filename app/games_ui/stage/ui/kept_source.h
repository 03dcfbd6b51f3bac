// Kept source pictures for stage effects: a graphics effect may lay down
// the picture it made at its last paint for as long as nothing under its
// widget asked to be repainted.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <QtGlobal>

namespace qv::stage {

// Whether `picture`, taken from `source` through QGraphicsEffect's
// sourcePixmap, still shows what `source` draws.
//
// Qt draws an effect's source afresh for every paint and tells the effect
// nothing of changes, but it files each source picture it hands out in
// QPixmapCache and takes it out again on every update() below the effect's
// widget (the repaint manager's markDirty). A picture still shared with
// the cache is therefore current. That holds only while updates reach a
// repaint manager: the widget shown in a window with a backing store.
bool sourceStillCurrent(const QPixmap& picture, const QWidget& source, const QPainter& painter);
// Whether updates under `source` reach a repaint manager at all.
bool tracksUpdates(const QWidget& source);

// Makes sure QPixmapCache can hold a kept picture of `bytes` (with room for
// Qt's own use of the cache): a picture it cannot hold is never current.
void makeRoomForKeptPicture(qint64 bytes);

}  // namespace qv::stage
