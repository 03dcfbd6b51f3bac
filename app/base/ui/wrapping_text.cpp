#include "base/ui/wrapping_text.h"

#include <QLabel>

namespace qv::ui {

QString withBreakChances(const QString& text, int run) {
  if (run <= 0) return text;
  QString out;
  out.reserve(text.size() + text.size() / run);
  int stretch = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    const bool breaks = c.isSpace() || c == QChar(0x200B);
    // A break goes before a new character, never between the halves of a
    // surrogate pair or before a mark that belongs to the one before.
    const bool startsCharacter = !c.isLowSurrogate() && !c.isMark();
    if (!breaks && startsCharacter && stretch >= run) {
      out += QChar(0x200B);
      stretch = 0;
    }
    out += c;
    if (breaks) {
      stretch = 0;
    } else if (startsCharacter) {
      ++stretch;
    }
  }
  return out;
}

void setWrappingText(QLabel* label, const QString& text) {
  label->setWordWrap(true);
  label->setText(withBreakChances(text));
  label->setAccessibleName(text);
}

}  // namespace qv::ui
