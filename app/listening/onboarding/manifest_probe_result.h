#pragma once
// What a probe of an HLS playlist found, and how a media playlist is read:
// just enough to tell a broadcast that has begun from one that has not.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::listening {

enum class ManifestStatus { playable, notStarted, unreachable, unauthorized };

struct ManifestProbeResult {
  ManifestStatus status = ManifestStatus::unreachable;
  std::optional<int> httpStatus;
  // Sum of the segment durations of a media playlist that was read.
  std::optional<std::chrono::microseconds> duration;
  // Why an unreachable result is unreachable.
  std::optional<std::string> reason;

  static ManifestProbeResult unreachableFor(std::string why,
                                            std::optional<int> status = std::nullopt) {
    return {ManifestStatus::unreachable, status, std::nullopt, std::move(why)};
  }
  bool operator==(const ManifestProbeResult&) const = default;
};

struct ParsedManifest {
  int segmentCount = 0;
  std::chrono::microseconds totalDuration{0};
  int variantCount = 0;
  bool operator==(const ParsedManifest&) const = default;
};

// Counts segments (a URI after "#EXTINF:") and variants (a URI after
// "#EXT-X-STREAM-INF:"); never fails.
ParsedManifest parseMediaPlaylist(std::string_view text);

}  // namespace qv::listening
