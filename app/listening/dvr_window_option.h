#pragma once
// How far back HLS listening can go: the server playlist of each choice, its
// length, and what the local DVR and the room timeshift make of it.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::listening {

// In this order; the first is the default.
enum class DvrWindowOption {
  minutes30,
  live,
  hours1,
  hours2,
  hours4,
  hours6,
  hours8,
  hours10,
  hours12
};

inline constexpr std::array<DvrWindowOption, 9> kDvrWindowOptions = {
    DvrWindowOption::minutes30, DvrWindowOption::live,    DvrWindowOption::hours1,
    DvrWindowOption::hours2,    DvrWindowOption::hours4,  DvrWindowOption::hours6,
    DvrWindowOption::hours8,    DvrWindowOption::hours10, DvrWindowOption::hours12};

// "stream_30min.m3u8", ...
std::string_view playlistFile(DvrWindowOption option);
int64_t windowSeconds(DvrWindowOption option);
inline std::chrono::seconds window(DvrWindowOption option) {
  return std::chrono::seconds(windowSeconds(option));
}
// What the local DVR keeps: at least 60 s, at most 3 hours.
std::chrono::seconds localDvrWindow(DvrWindowOption option);
// The local window in whole minutes, as the media library takes it.
uint32_t localDvrWindowMinutes(DvrWindowOption option);

// The first option whose playlist file is exactly `name` (case matters).
std::optional<DvrWindowOption> dvrWindowOptionFromPlaylistFile(std::string_view name);
// The first option whose window is exactly `duration`.
std::optional<DvrWindowOption> dvrWindowOptionFor(std::chrono::microseconds duration);

}  // namespace qv::listening
