// The group keys of one forwarder-group membership: the current and recently
// superseded epochs, one sending key per epoch and sender slot (derived once,
// then reused), sealing of outgoing frames under the 8-byte frame header as
// associated data, and opening with a 128-tick replay window per sender.
// Every member derives the same key for a sender, so one member's sending
// key is every other member's opening key for that sender. Synchronous; one
// thread.
//
// Sealed frame: header (8) | ciphertext (n) | tag (16); the header is
// flags (0x80 | 4 forty ms | 2 voiced), sender, epoch, level, tick (LE 32).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "room_lean/group/group_crypto.h"

namespace qv::group {

// A seal that the keyring's state refuses: no send epoch, a tick that does
// not increase, an exhausted tick, an epoch that is not installed.
class GroupStateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

struct GroupHeader {
  static constexpr size_t kSize = 8;
  static constexpr size_t kMinFrame = 24;
  static constexpr size_t kMaxFrame = 1200;

  bool fortyMs = false;
  bool voiced = false;
  uint8_t sender = 0;  // 0..31
  uint8_t epoch = 0;
  uint8_t level = 0;
  uint32_t tick = 0;

  // None unless the frame is 24 to 1200 bytes, the flags are 0x80, 0x82,
  // 0x84 or 0x86 and the sender is at most 31.
  static std::optional<GroupHeader> parse(std::span<const uint8_t> frame) noexcept;
  // Throws std::out_of_range naming "sender" for a sender above 31.
  void writeTo(std::span<uint8_t, kSize> out) const;
  bool operator==(const GroupHeader&) const = default;
};

enum class GroupOpenError { malformed, ownFrame, denied, noKey, badTag, replay };
std::string toString(GroupOpenError error);

struct GroupOpened {
  GroupHeader header;
  std::vector<uint8_t> payload;
};

// Bit k stands for tick `highest` - k.
struct ReplayWindow {
  static constexpr uint32_t kWidth = 128;
  uint32_t highest = 0;
  unsigned __int128 bits = 0;

  void seed(uint32_t tick) noexcept;
  bool check(uint32_t tick) const noexcept;
  void commit(uint32_t tick) noexcept;
};

class GroupKeyring {
 public:
  // Ticks up to this one can be sealed in an epoch.
  static constexpr int64_t kLastTick = 4'294'967'294;
  // HKDF salt and the head of the info of sending keys; every member of a
  // group uses the same.
  static constexpr char kSalt[] = "hushlantern group seal";  // 22 characters
  static constexpr char kInfoLabel[] = "gsend1";             // 6 characters

  // Throws std::out_of_range naming "me" outside 0..31.
  explicit GroupKeyring(int me);
  ~GroupKeyring();
  GroupKeyring(const GroupKeyring&) = delete;
  GroupKeyring& operator=(const GroupKeyring&) = delete;

  // Stores a copy of the key under epoch % 256, replacing (and wiping) an
  // epoch of that number. Throws std::invalid_argument for a key that is
  // not 32 bytes.
  void install(int epoch, std::span<const uint8_t> key);
  // Throws GroupStateError "epoch N is not installed".
  void setSendEpoch(int epoch);
  // Removes and wipes one epoch; a removed send epoch leaves none.
  void remove(int epoch);
  // Wipes and removes every epoch and forgets the send epoch.
  void clear();
  // Forgets the slot's key and replay state in every epoch.
  void resetSender(int slot);
  void allow(int slot) noexcept;
  void deny(int slot) noexcept;

  // The sealed frame; throws GroupStateError when it cannot be sealed.
  std::vector<uint8_t> seal(uint8_t level, bool fortyMs, std::span<const uint8_t> media,
                            bool voiced, int64_t tick);
  // The same into out (resized), for callers that reuse a buffer.
  void sealInto(uint8_t level, bool fortyMs, std::span<const uint8_t> media, bool voiced,
                int64_t tick, std::vector<uint8_t>& out);
  // None on failure, with lastError() telling why; never throws.
  std::optional<GroupOpened> open(std::span<const uint8_t> frame);
  // The media into out (resized); the header, or none.
  std::optional<GroupHeader> openInto(std::span<const uint8_t> frame, std::vector<uint8_t>& out);

  int me() const noexcept { return me_; }
  std::optional<uint8_t> sendEpoch() const noexcept { return sendEpoch_; }
  std::optional<uint32_t> lastTick() const noexcept { return lastTick_; }
  uint32_t denyMask() const noexcept { return denyMask_; }
  std::optional<GroupOpenError> lastError() const noexcept { return lastError_; }
  bool hasEpoch(int epoch) const noexcept { return epochs_.count(epoch & 0xFF) != 0; }
  std::vector<uint8_t> epochs() const;
  // Keys derived so far in an epoch (for tests of derive-once).
  int derivedIn(int epoch) const noexcept;

 private:
  struct Sender {
    Key32 key{};
    ReplayWindow window;
    bool seeded = false;
  };
  struct Epoch {
    uint8_t number = 0;
    Key32 key{};
    std::array<std::unique_ptr<Sender>, 32> senders;
    ~Epoch() { wipe(); }
    void wipe() noexcept;
  };

  Sender* sender(Epoch& epoch, uint8_t slot);
  static std::array<uint8_t, 12> nonceOf(uint32_t tick) noexcept;
  std::optional<GroupHeader> fail(GroupOpenError error) noexcept {
    lastError_ = error;
    return std::nullopt;
  }

  int me_;
  std::map<uint8_t, std::unique_ptr<Epoch>> epochs_;
  std::optional<uint8_t> sendEpoch_;
  std::optional<uint32_t> lastTick_;
  uint32_t denyMask_ = 0;
  std::optional<GroupOpenError> lastError_;
  Aead aead_;
};

}  // namespace qv::group
