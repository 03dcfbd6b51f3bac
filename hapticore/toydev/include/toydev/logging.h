#pragma once

// The log facade every layer of the toy stack emits through: records carry
// a level and a target (the module's path). One process-wide logger may be
// installed; until then, and above the global limit, records go nowhere.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace qv::toydev::logging {

enum class Level : uint8_t { Error = 0, Warn = 1, Info = 2, Debug = 3, Trace = 4 };

class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void log(Level level, std::string_view target, std::string_view message) = 0;
};

// Installs the process-wide logger; false when one was installed already
// (the first one stays). The logger must outlive every record.
bool setLogger(Logger* logger);
// The global level limit: records above it are never built. Starts below
// Error (nothing passes) until a logger raises it.
void setMaxLevel(int level);
int maxLevel();

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message);

// "{}" placeholders filled in order; surplus placeholders stay as they are.
void appendArg(std::string& out, std::string_view v);
void appendArg(std::string& out, const std::string& v);
void appendArg(std::string& out, const char* v);
void appendArg(std::string& out, bool v);
void appendArg(std::string& out, char v);
void appendArg(std::string& out, double v);
void appendSigned(std::string& out, long long v);
void appendUnsigned(std::string& out, unsigned long long v);

template <class T>
requires std::is_integral_v<T> &&
    (!std::is_same_v<T, bool>)&&(!std::is_same_v<T, char>)void appendArg(std::string& out, T v) {
  if constexpr (std::is_signed_v<T>)
    appendSigned(out, static_cast<long long>(v));
  else
    appendUnsigned(out, static_cast<unsigned long long>(v));
}

inline void formatInto(std::string& out, std::string_view tmpl) {
  out.append(tmpl);
}

template <class A, class... Rest>
void formatInto(std::string& out, std::string_view tmpl, const A& a, const Rest&... rest) {
  const auto at = tmpl.find("{}");
  if (at == std::string_view::npos) {
    out.append(tmpl);
    return;
  }
  out.append(tmpl.substr(0, at));
  appendArg(out, a);
  formatInto(out, tmpl.substr(at + 2), rest...);
}

template <class... A>
std::string format(std::string_view tmpl, const A&... args) {
  std::string out;
  out.reserve(tmpl.size() + 16 * sizeof...(A));
  formatInto(out, tmpl, args...);
  return out;
}

template <class... A>
void log(Level level, std::string_view target, std::string_view tmpl, const A&... args) {
  if (!enabled(level, target)) return;
  emit(level, target, format(tmpl, args...));
}

}  // namespace qv::toydev::logging
