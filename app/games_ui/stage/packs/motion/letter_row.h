// Painted banner lettering one character at a time: the characters of a
// text laid out left to right in a font, each single space a gap of
// 0.3 × size, the row scaled down (never up) to fit its box and centred
// there. Pack banner styles draw each character through a callback.
#pragma once

#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QString>

#include <functional>

namespace qv::stage {

struct LetterCell {
  int index = 0;  // among all characters, spaces included
  int count = 0;
  QString character;
  QRectF box;  // the character's advance by the line height, unscaled
};

// Paints nothing for an empty text. `draw` gets the painter already moved
// and scaled into the row, and is not called for spaces.
void paintLetterRow(QPainter& canvas, const QRectF& box, const QString& text, const QFont& font,
                    double size, const std::function<void(QPainter&, const LetterCell&)>& draw);

}  // namespace qv::stage
