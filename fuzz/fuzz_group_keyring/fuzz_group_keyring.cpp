// Whatever a forwarder hands over, the keyring's open never throws, fails
// with one reason, opens only frames it could have sealed (their media is
// the frame less 24 bytes) and never opens the same frame twice. The input
// also goes through a seal and open round trip.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "room_lean/group/group_keyring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qv::group::GroupHeader;
  using qv::group::GroupKeyring;
  const std::span<const uint8_t> input(data, size);
  const std::vector<uint8_t> key(32, 0x42);

  GroupKeyring receiver(7);
  receiver.install(data && size > 2 ? data[2] : 0, key);
  const auto header = GroupHeader::parse(input);
  const auto opened = receiver.open(input);
  if (opened) {
    if (!header || !(opened->header == *header) || opened->payload.size() != size - 24) {
      __builtin_trap();
    }
    if (receiver.open(input)) __builtin_trap();  // a replay
  } else if (!receiver.lastError()) {
    __builtin_trap();
  }

  // Round trip: the input as media from slot 3, opened by slot 7.
  GroupKeyring sender(3);
  sender.install(5, key);
  sender.setSendEpoch(5);
  receiver.install(5, key);
  const size_t n = size > 1176 ? 1176 : size;
  const auto sealed = sender.seal(size ? data[0] : 0, size % 2 == 0, input.first(n), size % 3 == 0,
                                  static_cast<int64_t>(size));
  const auto back = receiver.open(sealed);
  if (!back || back->payload != std::vector<uint8_t>(data, data + n)) __builtin_trap();
  return 0;
}
