#pragma once
// Tactile items of a peer session: the wire form of ball samples, levels
// and control commands, and the receiver's watchdog that reports channels
// the sender stopped refreshing. See corvel/README.md, "Peer wire".
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "corvel/corvel_ffi.h"

namespace corvel::peer {

inline constexpr size_t kMaxCtrlCommands = 32;
inline constexpr size_t kMaxLevels = 256;
// The sender refreshes an active channel this often; the receiver calls a
// channel stale when it heard nothing for kTactileStaleUs.
inline constexpr uint64_t kTactileRefreshUs = 200'000;
inline constexpr uint64_t kTactileStaleUs = 600'000;

// Tactile sub-kinds as the incoming record carries them.
enum : uint8_t {
  kTactileStop = 0,
  kTactileBall = 1,
  kTactileLevels = 2,
  kTactileCtrl = 3,
  kTactileStopAck = 4,
};

struct TactileItem {
  uint8_t kind = kTactileBall;  // ball, levels or control
  bool active = false, freqPresent = false;
  float pos = 0, amp = 0, speed = 0, freq = 0;
  uint8_t channel = 0;        // levels
  uint8_t mode = 0;           // control
  std::vector<uint8_t> body;  // levels, or control entries laid out as LeanCtrlCmdNative
};

// The caller's record (kind 1 ball, 2 levels, 3 control); a CORVEL_* status.
int32_t tactileFromRecord(const LeanTactileMsgNative* record, TactileItem& out);
// What follows the tactile frame's sequence number, and back; none for
// anything malformed.
void encodeTactile(const TactileItem& item, std::vector<uint8_t>& out);
std::optional<TactileItem> decodeTactile(std::span<const uint8_t> bytes);
// Whether an item drives an output: a ball marked active, a non-zero level,
// a control command with a non-zero value.
bool tactileActive(const TactileItem& item);

// The receiver's view of which channels are live.
class TactileWatchdog {
 public:
  void onItem(uint64_t nowUs, const TactileItem& item);
  // Channels silent for kTactileStaleUs, removed from the watch.
  std::vector<LeanChannelNative> expire(uint64_t nowUs);
  // Every watched channel (the path died or the session ended).
  std::vector<LeanChannelNative> takeAll();
  std::optional<uint64_t> nextDeadline() const;

 private:
  struct Watch {
    LeanChannelNative channel;
    uint64_t at;
  };
  void touch(uint64_t now, LeanChannelNative channel, bool active);
  std::vector<Watch> watched_;
};

// The payload of a watchdog event: 4 bytes per channel.
std::vector<uint8_t> staleEntries(std::span<const LeanChannelNative> channels);

}  // namespace corvel::peer
