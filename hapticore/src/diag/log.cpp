#include "diag/log.h"

#include <atomic>
#include <mutex>

namespace qv::hapticore::diag {

namespace {

constexpr std::string_view kHardwareManagerTarget = "vellamor_server_hwmgr_carnodex";

// The host sets the sink from any thread while engine threads log: a plain
// pointer would be a data race, so it is published with release/acquire.
std::atomic<ToyLogSink> gSink{nullptr};

class SinkLogger final : public toydev::logging::Logger {
 public:
  bool enabled(Level level, std::string_view target) const override {
    return passes(level, target);
  }
  void log(Level level, std::string_view target, std::string_view message) override {
    ToyLogSink out = gSink.load(std::memory_order_acquire);
    if (out == nullptr) return;
    const std::string line = formatLine(target, message);
    out(sinkLevel(level), line.c_str());
  }
};

}  // namespace

void installLogger() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Never destroyed: detached engine threads may log during exit.
    static SinkLogger* logger = new SinkLogger;
    if (toydev::logging::setLogger(logger))
      toydev::logging::setMaxLevel(static_cast<int>(Level::Debug));
  });
}

void setSink(ToyLogSink sink) {
  gSink.store(sink, std::memory_order_release);
}
ToyLogSink sink() {
  return gSink.load(std::memory_order_acquire);
}

bool passes(Level level, std::string_view target) {
  if (target.starts_with("hapticore"))
    return static_cast<int>(level) <= toydev::logging::maxLevel();
  if (target.starts_with(kHardwareManagerTarget)) return level <= Level::Info;
  return level <= Level::Warn;
}

std::string formatLine(std::string_view target, std::string_view message) {
  const auto at = target.rfind("::");
  const std::string_view last = at == std::string_view::npos ? target : target.substr(at + 2);
  std::string line;
  line.reserve(last.size() + message.size() + 3);
  line.push_back('[');
  line.append(last);
  line.append("] ");
  line.append(message);
  // Every control character becomes a space, so text that came from a toy
  // (an advertised name) cannot end the line or forge another one. C1
  // controls (U+0080..U+009F, two bytes in UTF-8) become one space too.
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c == 0x7F) {
      out.push_back(' ');
    } else if (c == 0xC2 && i + 1 < line.size() &&
               static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(line[i + 1]) <= 0x9F) {
      out.push_back(' ');
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

uint32_t sinkLevel(Level level) {
  switch (level) {
    case Level::Error:
      return 0;
    case Level::Warn:
      return 1;
    case Level::Info:
      return 2;
    default:
      return 3;
  }
}

std::string shortLabel(std::string_view text) {
  // Count back four scalar values: skip UTF-8 continuation bytes.
  size_t at = text.size();
  int chars = 0;
  while (at > 0 && chars < 4) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) ++chars;
  }
  return ".." + std::string(text.substr(at));
}

}  // namespace qv::hapticore::diag
