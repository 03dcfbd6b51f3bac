/*
 * Translates tactile items between the caller's record, the in-memory TactileItem and the bytes on
 * the wire, and tracks which received channels are still being driven. tactileFromRecord and
 * encodeTactile make up the sending direction, decodeTactile the receiving one, and both keep
 * control entries in the body in host layout. TactileWatchdog is fed through onItem; nextDeadline
 * tells its owner when to come back, and expire then hands over the silent channels, which
 * staleEntries packs into an event's payload.
 */
#include "peer_tactile.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace corvel::peer {
namespace {

// Bounds the watch list, which touch searches linearly. With 64 channels live a further one is not
// added, while those already listed are still refreshed.
constexpr size_t kWatchLimit = 64;

// Most significant byte first whatever the host's order: 1.0f is 0x3F800000 and goes out as 3F 80
// 00 00.
void putFloat(std::vector<uint8_t>& out, float f) {
  const uint32_t v = std::bit_cast<uint32_t>(f);
  for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}
float getFloat(const uint8_t* p) {
  return std::bit_cast<float>(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 |
                              p[3]);
}

bool sameChannel(const LeanChannelNative& a, const LeanChannelNative& b) {
  return a.kind == b.kind && a.channel == b.channel && a.feature == b.feature;
}

}  // namespace

// Null and size errors leave out alone, later errors leave it reset, so its content counts only
// with CORVEL_OK.
int32_t tactileFromRecord(const LeanTactileMsgNative* r, TactileItem& out) {
  if (!r) return CORVEL_NULL_ARGUMENT;
  if (r->size != sizeof(LeanTactileMsgNative)) return CORVEL_INVALID_ARGUMENT;
  out = TactileItem{};
  switch (r->kind) {
    case kTactileBall:
      out.kind = kTactileBall;
      out.active = r->ball_active != 0;
      out.freqPresent = r->freq_present != 0;
      out.pos = r->pos;
      out.amp = r->amp;
      out.speed = r->speed;
      out.freq = out.freqPresent ? r->freq : 0;
      return CORVEL_OK;
    case kTactileLevels: {
      // Ours: the channel in byte 26, the levels behind the first pointer.
      if (r->reserved_u64 > kMaxLevels) return CORVEL_TOO_LARGE;
      if (r->reserved_u64 && !r->reserved_ptr) return CORVEL_NULL_ARGUMENT;
      out.kind = kTactileLevels;
      out.channel = r->reserved_a;
      const auto* p = static_cast<const uint8_t*>(r->reserved_ptr);
      // A copy, so the caller's pointer need only hold for the call. Zero levels may come with a
      // null pointer and give an empty body.
      out.body.assign(p, p + r->reserved_u64);
      return CORVEL_OK;
    }
    case kTactileCtrl:
      if (r->command_count > kMaxCtrlCommands) return CORVEL_TOO_LARGE;
      if (r->command_count && !r->commands) return CORVEL_NULL_ARGUMENT;
      if (r->ctrl_mode > 4) return CORVEL_INVALID_ARGUMENT;
      out.kind = kTactileCtrl;
      out.mode = r->ctrl_mode;
      out.body.resize(r->command_count * sizeof(LeanCtrlCmdNative));
      // With no commands the pointer may be null, which memcpy does not take even for zero bytes.
      if (r->command_count) std::memcpy(out.body.data(), r->commands, out.body.size());
      return CORVEL_OK;
    default:
      return CORVEL_INVALID_ARGUMENT;
  }
}

// Appends without clearing out, so a header may already stand there. The second byte depends on
// the kind: flags, channel or mode. A ball takes 2 + 16 = 18 bytes, a control item with three
// commands 2 + 24 = 26.
void encodeTactile(const TactileItem& item, std::vector<uint8_t>& out) {
  out.push_back(item.kind);
  switch (item.kind) {
    case kTactileBall:
      out.push_back(uint8_t((item.active ? 1 : 0) | (item.freqPresent ? 2 : 0)));
      for (float f : {item.pos, item.amp, item.speed, item.freq}) putFloat(out, f);
      break;
    case kTactileLevels:
      out.push_back(item.channel);
      out.insert(out.end(), item.body.begin(), item.body.end());
      break;
    case kTactileCtrl:
      out.push_back(item.mode);
      // Entries big-endian on the wire.
      for (size_t i = 0; i + 8 <= item.body.size(); i += 8) {
        LeanCtrlCmdNative c;
        std::memcpy(&c, item.body.data() + i, 8);
        const uint8_t e[8] = {c.device,
                              c.feature,
                              c.kind,
                              c.flags,
                              uint8_t(c.value >> 8),
                              uint8_t(c.value),
                              uint8_t(c.duration_ms >> 8),
                              uint8_t(c.duration_ms)};
        out.insert(out.end(), e, e + 8);
      }
      break;
    default:
      break;
  }
}

std::optional<TactileItem> decodeTactile(std::span<const uint8_t> b) {
  if (b.size() < 2) return std::nullopt;
  TactileItem item;
  item.kind = b[0];
  const std::span<const uint8_t> rest = b.subspan(2);
  switch (item.kind) {
    case kTactileBall:
      if (rest.size() != 16 || b[1] > 3) return std::nullopt;
      item.active = b[1] & 1;
      item.freqPresent = b[1] & 2;
      item.pos = getFloat(rest.data());
      item.amp = getFloat(rest.data() + 4);
      item.speed = getFloat(rest.data() + 8);
      item.freq = getFloat(rest.data() + 12);
      return item;
    case kTactileLevels:
      if (rest.size() > kMaxLevels) return std::nullopt;
      item.channel = b[1];
      item.body.assign(rest.begin(), rest.end());
      return item;
    case kTactileCtrl:
      // Only whole 8-byte entries pass: 12 bytes fail on the remainder and 264 on the count (33
      // over 32), while no entries at all make a valid item.
      if (b[1] > 4 || rest.size() % 8 || rest.size() / 8 > kMaxCtrlCommands) return std::nullopt;
      item.mode = b[1];
      item.body.resize(rest.size());
      for (size_t i = 0; i < rest.size(); i += 8) {
        const uint8_t* e = rest.data() + i;
        const LeanCtrlCmdNative c{
            e[0], e[1], e[2], e[3], uint16_t(e[4] << 8 | e[5]), uint16_t(e[6] << 8 | e[7])};
        std::memcpy(item.body.data() + i, &c, 8);
      }
      return item;
    default:
      return std::nullopt;
  }
}

bool tactileActive(const TactileItem& item) {
  switch (item.kind) {
    case kTactileBall:
      return item.active;
    case kTactileLevels:
      return std::any_of(item.body.begin(), item.body.end(), [](uint8_t v) { return v != 0; });
    case kTactileCtrl:
      for (size_t i = 0; i + 8 <= item.body.size(); i += 8) {
        LeanCtrlCmdNative c;
        std::memcpy(&c, item.body.data() + i, 8);
        // The duration does not count: a command with value 0 is inactive however long it is set
        // to run.
        if (c.value) return true;
      }
      return false;
    default:
      return false;
  }
}

void TactileWatchdog::touch(uint64_t now, LeanChannelNative channel, bool active) {
  auto it = std::find_if(watched_.begin(), watched_.end(),
                         [&](const Watch& w) { return sameChannel(w.channel, channel); });
  if (!active) {
    if (it != watched_.end()) watched_.erase(it);  // stopped properly: nothing goes stale
    return;
  }
  if (it != watched_.end()) {
    it->at = now;
  } else if (watched_.size() < kWatchLimit) {
    watched_.push_back({channel, now});
  }
}

// The channel kinds here are 0, 1 and 2, not the sub-kinds 1, 2 and 3. Each control command is a
// channel of its own by device and feature; if one item names the same pair twice, the later
// command decides.
void TactileWatchdog::onItem(uint64_t now, const TactileItem& item) {
  switch (item.kind) {
    case kTactileBall:
      touch(now, {0, 0, 0, 0}, item.active);
      break;
    case kTactileLevels:
      touch(now, {1, item.channel, 0, 0}, tactileActive(item));
      break;
    case kTactileCtrl:
      for (size_t i = 0; i + 8 <= item.body.size(); i += 8) {
        LeanCtrlCmdNative c;
        std::memcpy(&c, item.body.data() + i, 8);
        touch(now, {2, c.device, c.feature, 0}, c.value != 0);
      }
      break;
    default:
      break;
  }
}

std::vector<LeanChannelNative> TactileWatchdog::expire(uint64_t now) {
  std::vector<LeanChannelNative> stale;
  for (auto it = watched_.begin(); it != watched_.end();) {
    // A channel last heard at 1,000,000 goes stale at exactly 1,600,000. The equality matters:
    // nextDeadline returns that same time, and a caller woken on it must find the channel expired
    // rather than be woken again.
    if (now >= it->at + kTactileStaleUs) {
      stale.push_back(it->channel);
      it = watched_.erase(it);
    } else {
      ++it;
    }
  }
  return stale;
}

std::vector<LeanChannelNative> TactileWatchdog::takeAll() {
  std::vector<LeanChannelNative> all;
  for (const Watch& w : watched_) all.push_back(w.channel);
  watched_.clear();
  return all;
}

// None when nothing is watched, so no timer is needed then.
std::optional<uint64_t> TactileWatchdog::nextDeadline() const {
  std::optional<uint64_t> at;
  for (const Watch& w : watched_)
    at = at ? std::min(*at, w.at + kTactileStaleUs) : w.at + kTactileStaleUs;
  return at;
}

std::vector<uint8_t> staleEntries(std::span<const LeanChannelNative> channels) {
  std::vector<uint8_t> out;
  for (const LeanChannelNative& c : channels) {
    const uint8_t e[4] = {c.kind, c.channel, c.feature, 0};
    out.insert(out.end(), e, e + 4);
  }
  return out;
}

}  // namespace corvel::peer
