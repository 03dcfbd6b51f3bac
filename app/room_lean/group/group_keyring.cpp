/*
 * Seals outgoing media frames and opens incoming ones with per-sender keys that are derived from
 * installed group keys on first use. A group key must be installed, and its epoch chosen for
 * sending, before sealInto accepts a frame; opening picks the epoch named in the frame's own
 * header. Both directions share the epoch map and the sender derivation, while the replay windows
 * serve opening and the last tick serves sealing. Opening runs its refusals first, then the tag
 * check, and changes replay state only after the tag has matched.
 */
#include "room_lean/group/group_keyring.h"

#include <algorithm>

namespace qv::group {

// The sizes count the terminating NUL, so one is taken off; the derivation below drops it in the
// same way.
static_assert(sizeof(GroupKeyring::kSalt) - 1 == 22);
static_assert(sizeof(GroupKeyring::kInfoLabel) - 1 == 6);

std::optional<GroupHeader> GroupHeader::parse(std::span<const uint8_t> frame) noexcept {
  if (frame.size() < kMinFrame || frame.size() > kMaxFrame) return std::nullopt;
  const uint8_t flags = frame[0];
  // The high nibble must be exactly 8, and bits 0 and 3 must be clear. For example 0x86 passes as
  // voiced and forty ms, while 0x81, 0x88 and 0x96 are refused.
  if ((flags & 0xF0) != 0x80 || (flags & 0x09) != 0 || frame[1] > 31) return std::nullopt;
  GroupHeader h;
  h.fortyMs = (flags & 4) != 0;
  h.voiced = (flags & 2) != 0;
  h.sender = frame[1];
  h.epoch = frame[2];
  h.level = frame[3];
  h.tick = static_cast<uint32_t>(frame[4]) | static_cast<uint32_t>(frame[5]) << 8 |
           static_cast<uint32_t>(frame[6]) << 16 | static_cast<uint32_t>(frame[7]) << 24;
  return h;
}

void GroupHeader::writeTo(std::span<uint8_t, kSize> out) const {
  // Checked before the first byte is written, so a throw leaves out unchanged.
  if (sender > 31) throw std::out_of_range("sender");
  out[0] = static_cast<uint8_t>(0x80 | (fortyMs ? 4 : 0) | (voiced ? 2 : 0));
  out[1] = sender;
  out[2] = epoch;
  out[3] = level;
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(tick >> (8 * i));
}

std::string toString(GroupOpenError error) {
  switch (error) {
    case GroupOpenError::malformed:
      return "malformed";
    case GroupOpenError::ownFrame:
      return "ownFrame";
    case GroupOpenError::denied:
      return "denied";
    case GroupOpenError::noKey:
      return "noKey";
    case GroupOpenError::badTag:
      return "badTag";
    case GroupOpenError::replay:
      return "replay";
  }
  return "unknown";
}

// Only bit 0 is set, so the 127 ticks below the first one seen still count as unseen and may
// arrive late.
void ReplayWindow::seed(uint32_t tick) noexcept {
  highest = tick;
  bits = 1;
}

// Changes nothing, so it can run before the frame is authenticated. With highest at 200, tick 73
// is 127 back and passes if its bit is clear; tick 72 is 128 back and is refused as too old to
// judge.
bool ReplayWindow::check(uint32_t tick) const noexcept {
  if (tick > highest) return true;
  const uint32_t back = highest - tick;
  if (back >= kWidth) return false;
  return ((bits >> back) & 1) == 0;
}

void ReplayWindow::commit(uint32_t tick) noexcept {
  if (tick > highest) {
    const uint32_t shift = tick - highest;
    // Moves the old marks up by the advance: going from 100 to 103 shifts by 3, so tick 100 is now
    // bit 3. An advance of 128 or more is handled apart because shifting a 128-bit value by its
    // full width is undefined.
    bits = shift >= kWidth ? 0 : bits << shift;
    bits |= 1;
    highest = tick;
  } else if (highest - tick < kWidth) {
    bits |= static_cast<unsigned __int128>(1) << (highest - tick);
  }
}

// Run by the Epoch destructor, so erasing, replacing or clearing map entries wipes the group key
// together with the sender keys derived from it.
void GroupKeyring::Epoch::wipe() noexcept {
  wipeBytes(key);
  for (auto& s : senders) {
    if (s) wipeBytes(s->key);
    s.reset();
  }
}

GroupKeyring::GroupKeyring(int me) : me_(me) {
  if (me < 0 || me > 31) throw std::out_of_range("me");
}

GroupKeyring::~GroupKeyring() {
  clear();
}

// Only the low 8 bits of the number count, so 261 is stored as epoch 5. Replacing an epoch also
// drops its derived sender keys and replay windows, but leaves the send epoch and last tick as
// they were.
void GroupKeyring::install(int epoch, std::span<const uint8_t> key) {
  if (key.size() != 32) throw std::invalid_argument("a group key is 32 bytes");
  auto e = std::make_unique<Epoch>();
  e->number = static_cast<uint8_t>(epoch & 0xFF);
  std::copy(key.begin(), key.end(), e->key.begin());
  epochs_[e->number] = std::move(e);  // the replaced one wipes itself
}

void GroupKeyring::setSendEpoch(int epoch) {
  const auto number = static_cast<uint8_t>(epoch & 0xFF);
  // Checked before anything is assigned, so a throw keeps the former send epoch. sealInto relies
  // on the send epoch being present in the map.
  if (!epochs_.count(number)) {
    throw GroupStateError("epoch " + std::to_string(epoch) + " is not installed");
  }
  sendEpoch_ = number;
  lastTick_.reset();
}

void GroupKeyring::remove(int epoch) {
  const auto number = static_cast<uint8_t>(epoch & 0xFF);
  epochs_.erase(number);
  if (sendEpoch_ == number) {
    sendEpoch_.reset();
    lastTick_.reset();
  }
}

void GroupKeyring::clear() {
  epochs_.clear();
  sendEpoch_.reset();
  lastTick_.reset();
}

// The epochs' group keys stay, so sender() derives the slot's key again on its next use. A slot
// outside 0..31 is ignored.
void GroupKeyring::resetSender(int slot) {
  if (slot < 0 || slot > 31) return;
  for (auto& [number, e] : epochs_) {
    if (auto& s = e->senders[static_cast<size_t>(slot)]) {
      wipeBytes(s->key);
      s.reset();
    }
  }
}

void GroupKeyring::allow(int slot) noexcept {
  if (slot >= 0 && slot <= 31) denyMask_ &= ~(1u << slot);
}

void GroupKeyring::deny(int slot) noexcept {
  // The range check keeps the shift inside the 32-bit mask, and the unsigned 1 makes slot 31
  // usable.
  if (slot >= 0 && slot <= 31) denyMask_ |= 1u << slot;
}

std::vector<uint8_t> GroupKeyring::epochs() const {
  std::vector<uint8_t> out;
  for (const auto& [number, e] : epochs_) out.push_back(number);
  return out;
}

int GroupKeyring::derivedIn(int epoch) const noexcept {
  auto it = epochs_.find(static_cast<uint8_t>(epoch & 0xFF));
  if (it == epochs_.end()) return 0;
  return static_cast<int>(std::count_if(it->second->senders.begin(), it->second->senders.end(),
                                        [](const auto& s) { return s != nullptr; }));
}

// Returns the cached entry or derives it. The pointer is owned by the epoch and is valid only
// until that epoch or slot is removed.
GroupKeyring::Sender* GroupKeyring::sender(Epoch& epoch, uint8_t slot) {
  auto& s = epoch.senders[slot];
  if (s) return s.get();
  auto fresh = std::make_unique<Sender>();
  // The last two bytes give each epoch and slot its own key: epoch 5, slot 3 ends in 5, 3.
  // Changing this layout on one member alone would break opening between it and the others.
  const uint8_t info[] = {'g', 's', 'e', 'n', 'd', '1', epoch.number, slot};
  static_assert(sizeof(info) == sizeof(kInfoLabel) - 1 + 2);
  // A failed derivation is not stored, so the next call tries again.
  if (!hkdfSha256(epoch.key, std::string_view(kSalt, sizeof(kSalt) - 1), info, fresh->key)) {
    return nullptr;
  }
  s = std::move(fresh);
  return s.get();
}

// The tick sits little-endian in bytes 4 to 7 and the rest stay zero. A tick used twice under one
// sender key would repeat the nonce, which is why sealInto demands rising ticks.
std::array<uint8_t, 12> GroupKeyring::nonceOf(uint32_t tick) noexcept {
  std::array<uint8_t, 12> n{};
  for (int i = 0; i < 4; ++i) n[4 + i] = static_cast<uint8_t>(tick >> (8 * i));
  return n;
}

std::vector<uint8_t> GroupKeyring::seal(uint8_t level, bool fortyMs, std::span<const uint8_t> media,
                                        bool voiced, int64_t tick) {
  std::vector<uint8_t> out;
  sealInto(level, fortyMs, media, voiced, tick, out);
  return out;
}

void GroupKeyring::sealInto(uint8_t level, bool fortyMs, std::span<const uint8_t> media,
                            bool voiced, int64_t tick, std::vector<uint8_t>& out) {
  if (!sendEpoch_) throw GroupStateError("no send epoch");
  if (lastTick_ && tick <= static_cast<int64_t>(*lastTick_)) {
    throw GroupStateError("tick " + std::to_string(tick) + " does not increase (last " +
                          std::to_string(*lastTick_) + ")");
  }
  // The comparison is made on 64 bits, before the tick is narrowed for the header and nonce, so a
  // large value cannot wrap to a small one.
  if (tick > kLastTick) throw GroupStateError("tick exhausted: rotate the epoch");
  if (tick < 0) throw std::out_of_range("tick");
  // A frame the receivers would refuse as malformed is not worth a tick.
  if (media.size() + GroupHeader::kMinFrame > GroupHeader::kMaxFrame) {
    throw std::invalid_argument("group media is at most 1176 bytes");
  }
  Epoch& epoch = *epochs_.at(*sendEpoch_);
  Sender* s = sender(epoch, static_cast<uint8_t>(me_));
  if (s == nullptr) throw std::runtime_error("group key derivation failed");
  // The tick is spent before sealing is tried, so after a failed seal the caller must come back
  // with a higher one.
  lastTick_ = static_cast<uint32_t>(tick);
  GroupHeader h{fortyMs,      voiced, static_cast<uint8_t>(me_),
                epoch.number, level,  static_cast<uint32_t>(tick)};
  out.resize(GroupHeader::kSize + media.size() + kTagSize);
  h.writeTo(std::span<uint8_t, GroupHeader::kSize>(out.data(), GroupHeader::kSize));
  const auto nonce = nonceOf(h.tick);
  // The header has to be complete by now because the tag covers it as well as the media.
  if (!aead_.seal(s->key, nonce, std::span(out.data(), GroupHeader::kSize), media,
                  out.data() + GroupHeader::kSize)) {
    throw std::runtime_error("group seal failed");
  }
}

std::optional<GroupOpened> GroupKeyring::open(std::span<const uint8_t> frame) {
  GroupOpened opened;
  auto header = openInto(frame, opened.payload);
  if (!header) return std::nullopt;
  opened.header = *header;
  return opened;
}

std::optional<GroupHeader> GroupKeyring::openInto(std::span<const uint8_t> frame,
                                                  std::vector<uint8_t>& out) {
  // Cleared on each call, so lastError() describes the latest open only. Refusals before the
  // resize below leave out untouched.
  lastError_.reset();
  const auto h = GroupHeader::parse(frame);
  if (!h) return fail(GroupOpenError::malformed);
  if (h->sender == me_) return fail(GroupOpenError::ownFrame);
  if ((denyMask_ >> h->sender) & 1) return fail(GroupOpenError::denied);
  auto it = epochs_.find(h->epoch);
  if (it == epochs_.end()) return fail(GroupOpenError::noKey);
  Sender* s = sender(*it->second, h->sender);
  if (s == nullptr) return fail(GroupOpenError::noKey);
  if (s->seeded && !s->window.check(h->tick)) return fail(GroupOpenError::replay);
  // Cannot wrap, since parse refused anything under 24 bytes; a 24-byte frame gives empty media.
  const size_t n = frame.size() - GroupHeader::kSize - kTagSize;
  out.resize(n);
  const auto nonce = nonceOf(h->tick);
  if (!aead_.open(s->key, nonce, frame.first(GroupHeader::kSize), frame.subspan(GroupHeader::kSize),
                  out.data())) {
    // Whatever the failed open left in the buffer is wiped, so the caller gets no unauthenticated
    // bytes.
    wipeBytes(out);
    out.clear();
    return fail(GroupOpenError::badTag);
  }
  // Marked only after the tag matched; otherwise a forged frame with a high tick could push
  // genuine frames out of the window.
  if (s->seeded) {
    s->window.commit(h->tick);
  } else {
    s->window.seed(h->tick);
    s->seeded = true;
  }
  return h;
}

}  // namespace qv::group
