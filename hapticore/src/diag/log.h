#pragma once

// The library's logger: filters records by target, formats them as
// "[" + last target part + "] " + message and hands them to the host's sink.

#include <string>
#include <string_view>

#include "hapticore/hapticore.h"
#include "toydev/logging.h"

namespace qv::hapticore::diag {

using toydev::logging::Level;

// Installs the logger as the process-wide facility on the first call and
// raises the global limit to debug; later calls do nothing.
void installLogger();
void setSink(ToyLogSink sink);
ToyLogSink sink();

// The filter alone: the library's own targets up to the global limit, the
// Bluetooth LE hardware manager's up to info, everyone else error and warn.
bool passes(Level level, std::string_view target);
// The line the sink receives, control characters already replaced.
std::string formatLine(std::string_view target, std::string_view message);
uint32_t sinkLevel(Level level);

template <class... A>
void log(Level level, std::string_view target, std::string_view tmpl, const A&... args) {
  toydev::logging::log(level, target, tmpl, args...);
}

inline bool enabled(Level level, std::string_view target) {
  return toydev::logging::enabled(level, target);
}

// ".." and the last four characters (Unicode scalar values) of a text.
std::string shortLabel(std::string_view text);

}  // namespace qv::hapticore::diag
