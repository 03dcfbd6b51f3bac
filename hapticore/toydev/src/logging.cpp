/*
 * Holds the process-wide logger and level limit and turns log arguments into text. Both settings
 * are atomics, so they can be set while other threads log. enabled() does the filtering and emit()
 * only forwards, so the level check has to come before emit().
 */
#include "toydev/logging.h"

#include <cstdio>

namespace qv::toydev::logging {

namespace {
std::atomic<Logger*> gLogger{nullptr};
// With -1, levels numbered from 0 up stay off until setMaxLevel() raises the limit.
std::atomic<int> gMaxLevel{-1};
}  // namespace

// The first logger wins: the exchange succeeds only while the pointer is null, and otherwise
// returns false and changes nothing. The logger is not owned here and must outlive all logging.
bool setLogger(Logger* logger) {
  Logger* expected = nullptr;
  return gLogger.compare_exchange_strong(expected, logger, std::memory_order_acq_rel);
}

void setMaxLevel(int level) {
  gMaxLevel.store(level, std::memory_order_release);
}
int maxLevel() {
  return gMaxLevel.load(std::memory_order_acquire);
}

bool enabled(Level level, std::string_view target) {
  if (static_cast<int>(level) > gMaxLevel.load(std::memory_order_acquire)) return false;
  Logger* logger = gLogger.load(std::memory_order_acquire);
  return logger != nullptr && logger->enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message) {
  Logger* logger = gLogger.load(std::memory_order_acquire);
  if (logger != nullptr) logger->log(level, target, message);
}

void appendArg(std::string& out, std::string_view v) {
  out.append(v);
}
void appendArg(std::string& out, const std::string& v) {
  out.append(v);
}
void appendArg(std::string& out, const char* v) {
  out.append(v ? v : "(null)");
}
void appendArg(std::string& out, bool v) {
  out.append(v ? "true" : "false");
}
void appendArg(std::string& out, char v) {
  out.push_back(v);
}
void appendArg(std::string& out, double v) {
  char buf[64];
  // %g keeps six significant digits: 0.1234567 becomes 0.123457.
  std::snprintf(buf, sizeof buf, "%g", v);
  out.append(buf);
}
void appendSigned(std::string& out, long long v) {
  out.append(std::to_string(v));
}
void appendUnsigned(std::string& out, unsigned long long v) {
  out.append(std::to_string(v));
}

}  // namespace qv::toydev::logging
