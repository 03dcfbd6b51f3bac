/*
 * Wraps the connection log in two callbacks that keep a reference to it: entries copies the
 * current list, empty when there is none, and listen drops the list it is handed.
 */
#include "settings/shell_settings_inputs.h"

#include "net/connection_log.h"

namespace qv::settings {

ObservedLog observedLog(app::ConnectionLog& log) {
  ObservedLog observed;
  observed.entries = [&log] {
    return log.entries() ? *log.entries() : std::vector<app::DiagnosticEntry>();
  };
  observed.listen = [&log](std::function<void()> fn) {
    return log.listen([fn = std::move(fn)](const app::ConnectionLog::Entries&) { fn(); });
  };
  return observed;
}

}  // namespace qv::settings
