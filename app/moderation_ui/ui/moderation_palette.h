// The colours of the moderation panel and the report queue, by role.
#pragma once

#include <QColor>
#include <QCoroTask>
#include <QString>

#include <functional>

namespace qv::moderation_ui {

struct ModerationPalette {
  QColor surface{0x1A, 0x22, 0x30};
  QColor border{0x3D, 0x4F, 0x66};
  QColor text{0xEE, 0xF5, 0xFF};
  QColor mutedText{0x9F, 0xB0, 0xC4};
  QColor warning{0xE0, 0xA8, 0x4F};
  QColor supportAccent{0x6F, 0xB6, 0xD9};
  QColor link{0x9C, 0xC9, 0xEF};

  // The report queue's variant: lighter muted text.
  static ModerationPalette reportQueue() {
    ModerationPalette p;
    p.mutedText = QColor(0xB2, 0xC4, 0xDA);
    return p;
  }
};

// Opens a URI in the browser; answers whether it did (never throws).
using UrlOpener = std::function<QCoro::Task<bool>(QString uri)>;

}  // namespace qv::moderation_ui
