// Small pieces the card boards share.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace qv::games::card {

// A drawn mark ("?", a heart, a bolt) as the icon a pack icon falls back on
// off the stage; made once per mark and colour.
QIcon markIcon(const QString& mark, QColor colour);

}  // namespace qv::games::card
