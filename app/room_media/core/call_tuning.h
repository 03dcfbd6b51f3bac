#pragma once
// The user's call audio settings for the fast call transport (jitter buffer,
// Opus bitrate, packet length) with the temporary overlay a connection fix
// lays over them, and the presets such a fix applies.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/broadcast.h"

namespace qv::room_media {

// In the order the settings screen lists them. `automatic` is stored as
// "auto".
enum class JitterMode { automatic, autoRoomy, fixed80, fixed150, fixed250, fixed400 };

struct JitterModeInfo {
  std::string_view name;   // stored and logged
  std::string_view label;  // shown
  int targetMs;
  int maxMs;
  bool strict;  // the buffer holds the target instead of adapting
};

inline constexpr std::array<JitterMode, 6> kJitterModes = {
    JitterMode::automatic, JitterMode::autoRoomy, JitterMode::fixed80,
    JitterMode::fixed150,  JitterMode::fixed250,  JitterMode::fixed400};

const JitterModeInfo& jitterInfo(JitterMode mode);
std::optional<JitterMode> jitterModeNamed(std::string_view name);

// Settings a fix wants; none leaves that setting alone.
struct ConnectionPreset {
  std::optional<JitterMode> jitter;
  std::optional<int> kbps;
  std::optional<int> frameMs;
  std::optional<bool> fec;

  bool empty() const { return !jitter && !kbps && !frameMs && !fec; }
  // Delay the preset adds over the base buffer and packet length.
  int addedLatencyMs(JitterMode base, int baseFrameMs = 20) const;
  // The preset trimmed so that it adds at most 250 ms.
  ConnectionPreset capped(JitterMode base, int baseFrameMs) const;
  // "jitter=<name or -> kbps=<kbps or -> frameMs=<ms or -> fec=<fec or ->"
  std::string text() const;

  bool operator==(const ConnectionPreset&) const = default;
};

class CallTuning {
 public:
  // Stores the JSON text; its failures are the hook's own.
  using SaveHook = std::function<void(std::string json)>;

  CallTuning() = default;
  CallTuning(const CallTuning&) = delete;
  CallTuning& operator=(const CallTuning&) = delete;

  // The one record of the process.
  static CallTuning& instance();

  JitterMode jitter() const { return jitter_; }
  std::optional<int> kbps() const { return kbps_; }
  std::optional<int> frameMs() const { return frameMs_; }
  std::optional<JitterMode> fixJitter() const { return fixJitter_; }
  std::optional<int> fixKbps() const { return fixKbps_; }
  std::optional<int> fixFrameMs() const { return fixFrameMs_; }
  std::optional<bool> fixFec() const { return fixFec_; }
  bool fixActive() const { return fixJitter_ || fixKbps_ || fixFrameMs_ || fixFec_; }

  // What is in force: the fix's value, else the user's.
  JitterMode effectiveJitter() const { return fixJitter_.value_or(jitter_); }
  std::optional<int> effectiveKbps() const { return fixKbps_ ? fixKbps_ : kbps_; }
  std::optional<int> effectiveFrameMs() const { return fixFrameMs_ ? fixFrameMs_ : frameMs_; }

  // User changes: each ends a running fix, notifies and saves.
  void setJitter(JitterMode mode);
  void setOpusKbps(std::optional<int> kbps);
  void setFrameMs(std::optional<int> frameMs);

  void setFixOverlay(std::optional<bool> fec, std::optional<int> frameMs,
                     std::optional<JitterMode> jitter, std::optional<int> kbps);
  // Notifies only when something was set.
  void clearFixOverlay();

  // The stored JSON; anything unreadable leaves the settings as they are.
  void load(std::optional<std::string_view> text);
  // {"jitter", "kbps", "frameMs"}; the overlay is never stored.
  std::string toJson() const;
  // "tuning jitter=... kbps=... frameMs=..." [" fix=on fec=..."]
  std::string describe() const;

  void setSaveHook(SaveHook hook) { save_ = std::move(hook); }
  bool hasSaveHook() const { return static_cast<bool>(save_); }

  base::Subscription listen(std::function<void()> listener) {
    return changed_.subscribe(std::move(listener));
  }

  // Per-peer statistics lines of the running call ("" outside calls).
  const std::string& liveStats() const { return liveStats_; }
  void setLiveStats(std::string text);
  base::Subscription listenLiveStats(std::function<void()> listener) {
    return liveStatsChanged_.subscribe(std::move(listener));
  }

 private:
  void userChanged();
  void clearOverlayFields();

  JitterMode jitter_ = JitterMode::automatic;
  std::optional<int> kbps_;
  std::optional<int> frameMs_;
  std::optional<JitterMode> fixJitter_;
  std::optional<int> fixKbps_;
  std::optional<int> fixFrameMs_;
  std::optional<bool> fixFec_;
  std::string liveStats_;
  SaveHook save_;
  base::Broadcast<> changed_;
  base::Broadcast<> liveStatsChanged_;
};

}  // namespace qv::room_media
