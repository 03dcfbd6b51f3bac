/*
 * Supplies a sink that prints each line unquoted through Qt's debug log.
 */
#include "persistence/diagnostics.h"

#include <QDebug>

namespace qv::persistence {

DiagnosticSink debugConsole() {
  return [](const std::string& line) { qDebug().noquote() << QString::fromStdString(line); };
}

}  // namespace qv::persistence
