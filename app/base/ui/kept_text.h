// Plain text drawn as QPainter::drawText(rect, flags, text) draws it, with
// its layout kept between paints: a button that shows the same text in the
// same font lays out and shapes it once, not on every paint.
#pragma once

#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QString>

namespace qv::ui {

// The same pixels as painter.drawText(rect, flags, text). Texts and flags
// whose drawing Qt changes first (mnemonics, tabs, line breaks, justified
// or right-to-left layouts, decorated fonts) go to drawText.
void drawKeptText(QPainter& painter, const QRectF& rect, int flags, const QString& text);

// QFontMetrics(font).elidedText(text, Qt::ElideRight, width), kept per
// text, font and width (eliding lays the text out).
QString keptElidedText(const QFont& font, const QString& text, int width);
// QFontMetrics(font).horizontalAdvance(text), kept the same way.
int keptAdvance(const QFont& font, const QString& text);

}  // namespace qv::ui
