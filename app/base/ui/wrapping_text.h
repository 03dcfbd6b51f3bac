// Text that breaks inside long words. QLabel wraps only between words, so
// one long name or word made its line as wide as itself, and the panel
// around it cut it off. Zero-width spaces are chances to break that show
// nothing; a label keeps the text itself as its accessible name.
#pragma once

#include <QString>

class QLabel;

namespace qv::ui {

// `text` with a zero-width space after every `run` characters of a stretch
// without a space, keeping surrogate pairs and combining marks together.
QString withBreakChances(const QString& text, int run = 12);

// Shows `text` on `label` wrapping, long words included; its accessible
// name stays `text`.
void setWrappingText(QLabel* label, const QString& text);

}  // namespace qv::ui
