#pragma once
#include <string>

namespace qv::listening {

// What the play/pause button and the scrub row show of the room timeshift.
struct RealtimeTimeshiftStatus {
  bool enabled = false;
  bool playing = true;
  bool recorded = false;  // playing from the buffer behind live
  double bufferedSeconds = 0;
  double positionSeconds = 0;
  double behindLiveSeconds = 0;

  static RealtimeTimeshiftStatus disabled() { return {}; }
  static RealtimeTimeshiftStatus enabledStarting() {
    RealtimeTimeshiftStatus s;
    s.enabled = true;
    return s;
  }

  // 60 with nothing buffered, else the buffered seconds but at least 1.
  double scrubWindow() const;
  int scrubMax() const;
  double scrubValue() const;
  // "Live", or the seconds behind live and "s behind live".
  std::string label() const;

  bool operator==(const RealtimeTimeshiftStatus&) const = default;
};

}  // namespace qv::listening
