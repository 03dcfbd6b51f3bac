#include "games_engine_card/registration/ui/card_board_parts.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

#include <map>
#include <utility>

namespace qv::games::card {

QIcon markIcon(const QString& mark, QColor colour) {
  static std::map<std::pair<QString, QRgb>, QIcon> made;
  const auto key = std::pair(mark, colour.rgba());
  if (auto it = made.find(key); it != made.end()) return it->second;
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QFont f = p.font();
  f.setPixelSize(48);
  f.setBold(true);
  p.setFont(f);
  p.setPen(colour);
  p.drawText(pixmap.rect(), Qt::AlignCenter, mark);
  p.end();
  return made.emplace(key, QIcon(pixmap)).first->second;
}

}  // namespace qv::games::card
