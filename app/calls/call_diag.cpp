/*
 * Turns call events into text lines for the console and an optional sink, and passes raw events to
 * an optional hook. callDiag() formats a line, prints it within a budget and gives it to the sink
 * regardless of that budget. diag() only reaches the hook, and diagDetailsToCallDiag() has the
 * matching signature to lead that route back into callDiag(). One mutex guards the shared state
 * and is released before either callback runs.
 */
#include "calls/call_diag.h"

#include <QDebug>

#include <chrono>
#include <mutex>

namespace qv::calls {

namespace {

struct Hooks {
  std::mutex mutex;
  CallDiagSink sink;
  CallDiagHook hook;
  // Console budget: a burst of lines, then one per interval.
  std::chrono::steady_clock::time_point windowStart;
  int inWindow = 0;
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

constexpr int kConsoleLinesPerWindow = 40;
constexpr auto kConsoleWindow = std::chrono::seconds(10);

bool consoleAllows() {
  Hooks& h = hooks();
  std::lock_guard lock(h.mutex);
  const auto now = std::chrono::steady_clock::now();
  if (now - h.windowStart >= kConsoleWindow) {
    h.windowStart = now;
    h.inWindow = 0;
  }
  // Refused lines count too: the 40th line in a window prints, the 41st does not.
  return ++h.inWindow <= kConsoleLinesPerWindow;
}

}  // namespace

std::string redactCallId(std::optional<std::string_view> id) {
  if (!id || id->empty()) return "-";
  return std::string(id->substr(0, 8));
}

void callDiag(std::string_view event, const DiagDetails& details) {
  std::string line = "[call] ";
  line += event;
  for (const auto& [key, value] : details) {
    line += ' ';
    line += key;
    line += '=';
    // An absent value prints as "-", an empty one as nothing after the "=".
    line += value ? *value : "-";
  }
  if (consoleAllows()) qDebug().noquote() << QString::fromStdString(line);
  // Copied so that it runs unlocked: a sink that calls setCallDiagSink() would otherwise lock the
  // same non-recursive mutex twice.
  CallDiagSink sink;
  {
    Hooks& h = hooks();
    std::lock_guard lock(h.mutex);
    sink = h.sink;
  }
  if (!sink) return;
  try {
    sink(line);
  } catch (...) {
  }
}

void setCallDiagSink(CallDiagSink sink) {
  Hooks& h = hooks();
  std::lock_guard lock(h.mutex);
  h.sink = std::move(sink);
}

bool hasCallDiagSink() {
  Hooks& h = hooks();
  std::lock_guard lock(h.mutex);
  return static_cast<bool>(h.sink);
}

void setCallDiagHook(CallDiagHook hook) {
  Hooks& h = hooks();
  std::lock_guard lock(h.mutex);
  h.hook = std::move(hook);
}

void diag(std::string_view event, std::string_view details) {
  CallDiagHook hook;
  {
    Hooks& h = hooks();
    std::lock_guard lock(h.mutex);
    hook = h.hook;
  }
  if (!hook) return;
  try {
    hook(event, details);
  } catch (...) {
  }
}

void diagDetailsToCallDiag(std::string_view event, std::string_view details) {
  DiagDetails pairs;
  std::size_t start = 0;
  // Pieces without "=" or with nothing before it are dropped: "a=1 b =2 c=" yields a with "1" and
  // c with an empty value.
  while (start <= details.size()) {
    const std::size_t end = std::min(details.find(' ', start), details.size());
    const std::string_view piece = details.substr(start, end - start);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && eq > 0) {
      pairs.emplace_back(std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1)));
    }
    start = end + 1;
  }
  callDiag(event, pairs);
}

}  // namespace qv::calls
