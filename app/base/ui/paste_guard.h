// Qt 6.4 crashes in QWidgetTextControl::insertFromMimeData when a text edit
// pastes clipboard data that holds no text, which is what an X clipboard
// that nobody owns gives (right after start, say). Every paste by key or by
// the middle button into an editable QPlainTextEdit or QTextEdit of the
// application goes through the guard instead: the clipboard's text, as
// plain text, or nothing.
#pragma once

class QApplication;

namespace qv::ui {

// Installs the guard once for the whole application; later calls do nothing.
void installPasteGuard(QApplication& app);

}  // namespace qv::ui
