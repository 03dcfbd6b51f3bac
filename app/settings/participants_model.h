// What the participants list and the archive section show, without Qt: the
// display order, the indicator texts and the take texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "room_media/core/room_values.h"

namespace qv::settings {

using room_media::NetworkHealth;
using room_media::ParticipantState;

// The display name, else the id.
std::string shownName(const ParticipantState& p);
// Hosts, then "StageAnchor", then administrator-like names, then by name;
// stable. The input is left as it is.
std::vector<ParticipantState> sortParticipants(const std::vector<ParticipantState>& participants);

const char* healthName(NetworkHealth health);
// The row's tooltip: "Network quality: measuring" or "...: good; RTT 48 ms".
std::string networkSummary(const ParticipantState& p);
// The indicator's label: the same with " · RTT " in place of "; RTT ".
std::string networkLabel(const ParticipantState& p);

// The volume slider runs 0..1 in 20 steps, the gain the session applies;
// a larger stored override shows as 100 %.
inline constexpr double kVolumeMax = 1.0;
inline constexpr double kVolumeStep = 0.05;
double shownVolume(const ParticipantState& p, const double* overrideGain);
// round(value × 100) + "%"
std::string volumePercent(double value);

// ---- archive takes ---------------------------------------------------------

// The peer name when it is not blank, else "Recording".
std::string takeTitle(const std::string& peerName);
// Whole minutes ":" two-digit seconds; minutes are not limited (75:03).
std::string takeDuration(std::int64_t durationMs);
// Local "yyyy-MM-dd HH:mm:ss.zzz".
std::string takeStartText(std::int64_t startedAtMs);

}  // namespace qv::settings
