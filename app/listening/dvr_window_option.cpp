/*
 * Answers questions about DVR windows from one table of playlist files and lengths. Forward
 * lookups index it by enum value; reverse lookups scan the options in order and return nothing
 * without an exact match.
 */
#include "listening/dvr_window_option.h"

namespace qv::listening {

namespace {

struct OptionRow {
  std::string_view file;
  int64_t seconds;
};

// Row order must follow the enum's declaration, because rowOf uses the enumerator's value as an
// unchecked index.
constexpr OptionRow kRows[] = {
    {"stream_30min.m3u8", 1800}, {"stream_live.m3u8", 0},     {"stream_1hr.m3u8", 3600},
    {"stream_2hr.m3u8", 7200},   {"stream_4hr.m3u8", 14400},  {"stream_6hr.m3u8", 21600},
    {"stream_8hr.m3u8", 28800},  {"stream_10hr.m3u8", 36000}, {"stream_12hr.m3u8", 43200}};

const OptionRow& rowOf(DvrWindowOption option) {
  return kRows[static_cast<std::size_t>(option)];
}

}  // namespace

std::string_view playlistFile(DvrWindowOption option) {
  return rowOf(option).file;
}

int64_t windowSeconds(DvrWindowOption option) {
  return rowOf(option).seconds;
}

// Live (0 s) is raised to 60, two hours (7200) pass unchanged, and four hours (14400) are cut to
// 10800. In minutes the result therefore runs from 1 to 180.
std::chrono::seconds localDvrWindow(DvrWindowOption option) {
  const int64_t seconds = windowSeconds(option);
  if (seconds <= 60) return std::chrono::seconds(60);
  if (seconds > 10800) return std::chrono::seconds(10800);
  return std::chrono::seconds(seconds);
}

uint32_t localDvrWindowMinutes(DvrWindowOption option) {
  return static_cast<uint32_t>(localDvrWindow(option).count() / 60);
}

std::optional<DvrWindowOption> dvrWindowOptionFromPlaylistFile(std::string_view name) {
  for (DvrWindowOption option : kDvrWindowOptions) {
    if (playlistFile(option) == name) return option;
  }
  return std::nullopt;
}

std::optional<DvrWindowOption> dvrWindowOptionFor(std::chrono::microseconds duration) {
  for (DvrWindowOption option : kDvrWindowOptions) {
    // Compared in microseconds without tolerance: 3,600,000,000 gives hours1 and zero gives live.
    if (windowSeconds(option) * 1'000'000 == duration.count()) return option;
  }
  return std::nullopt;
}

}  // namespace qv::listening
