#include <algorithm>
#include <charconv>

#include "tracker/autotune.h"

namespace qv::vision {

namespace {

// Only the double quote and the backslash are escaped; the rest is copied.
void appendNote(std::string& out, const std::string& note) {
  out += '"';
  for (char c : note) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

void appendNumber(std::string& out, double v) {
  char buf[64];
  // "%.6g" without the locale: the process runs under the user's locale.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  out.append(buf, r.ptr);
}

}  // namespace

std::string writeReport(bool ok, const std::vector<std::string>& notes,
                        std::vector<std::pair<std::string, double>> settings) {
  std::sort(settings.begin(), settings.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = ok ? "{\"ok\":true,\"notes\":[" : "{\"ok\":false,\"notes\":[";
  for (size_t i = 0; i < notes.size(); ++i) {
    if (i > 0) out += ',';
    appendNote(out, notes[i]);
  }
  out += "],\"settings\":{";
  for (size_t i = 0; i < settings.size(); ++i) {
    if (i > 0) out += ',';
    appendNote(out, settings[i].first);
    out += ':';
    appendNumber(out, settings[i].second);
  }
  out += "}}";
  return out;
}

}  // namespace qv::vision
