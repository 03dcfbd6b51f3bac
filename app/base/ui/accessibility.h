// Identifiers and spoken labels: a control's identifier is its object name,
// its label the accessible name; live regions announce their text.
#pragma once

#include <QString>

class QObject;
class QWidget;

namespace qv::ui {

void identify(QWidget* widget, const char* identifier);
// Raises the accessibility event of a changed live region.
void announce(QWidget* region, const QString& text);
// The descendant with that identifier, or null.
QWidget* findIdentified(QWidget* root, const QString& identifier);

// Marks a veil that takes every press over what lies beneath it (a
// modal's dimmed backdrop): screen readers and the product tests read it
// as modal, so what it covers is known to be out of reach while it shows.
// A veil that is itself the dialog (its card inside) is read as one.
void markModal(QWidget* veil, bool dialog = false);
// Whether markModal marked it: a factory of other interfaces leaves such a
// widget to the modal one, whichever factory is asked first.
bool markedModal(const QObject* object);

// Serves plain scroll areas to screen readers with children that are
// looked up within bounds. Qt's own interface counts the scroll bars only
// while they are visible yet hands out a child by index unchecked, so a
// reader that counted before a bar hid reads past the end and the program
// crashes. Call once the application object exists; a repeat does nothing.
void guardScrollAreaAccessibility();

}  // namespace qv::ui
