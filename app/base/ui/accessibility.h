// Identifiers and spoken labels: a control's identifier is its object name,
// its label the accessible name; live regions announce their text.
#pragma once

#include <QString>

class QWidget;

namespace qv::ui {

void identify(QWidget* widget, const char* identifier);
// Raises the accessibility event of a changed live region.
void announce(QWidget* region, const QString& text);
// The descendant with that identifier, or null.
QWidget* findIdentified(QWidget* root, const QString& identifier);

}  // namespace qv::ui
