// Whatever a forwarder sends, a bound group link neither crashes nor leaks,
// passes on only data datagrams of its group, and it can still be closed.
// The input is pieces, each one length byte and that many bytes, delivered
// as one datagram; virtual time moves on between pieces, so probes,
// recoveries and keep-alives run too. The forwarder answers binds.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/virtual_scheduler.h"
#include "room_lean/group/sr1.h"
#include "room_lean/group/testing/memory_group_socket.h"

using namespace qv;
using group::Sr1;

namespace {

constexpr uint32_t kGroup = 0x010203;

std::vector<uint8_t> reply(uint8_t kind, size_t size) {
  std::vector<uint8_t> out(size, 0xC0);
  out[0] = kind;
  Sr1::putId(std::span(out).subspan(1, 3), kGroup);
  return out;
}

QCoro::Task<> connectLink(group::LeanGroupLink& link, bool* bound) {
  *bound = co_await link.connect();
}

QCoro::Task<> closeLink(group::LeanGroupLink& link, bool* closed) {
  co_await link.close();
  *closed = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::VirtualScheduler scheduler;
  group::testing::MemoryGroupHub hub(scheduler.clock());
  hub.onSend = [](group::testing::MemoryGroupSocket& s, const std::vector<uint8_t>& d) {
    if (Sr1::kindOf(d) != Sr1::kBindKind) return;
    const bool cookie = d[21] != 0;
    s.deliver(cookie ? reply(0x46, 4) : reply(0x44, 20));
  };
  app::GroupSeat seat;
  seat.relayAddr = "127.0.0.1:1";
  seat.groupId = kGroup;
  seat.slot = 1;
  seat.streamEndpoint = "127.0.0.1:2";
  auto link =
      std::make_unique<group::LeanGroupLink>(seat, scheduler.clock(), scheduler, hub.options());
  size_t passed = 0;
  auto sub = link->inbound().subscribe([&](const group::GroupInbound& in) {
    if (in.datagram.size() < 29 ||
        Sr1::idOf(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(in.datagram.data()),
                                           static_cast<size_t>(in.datagram.size()))) != kGroup) {
      __builtin_trap();
    }
    ++passed;
  });
  bool bound = false;
  connectLink(*link, &bound);
  scheduler.advance(base::Millis(1000));
  if (!bound) __builtin_trap();

  size_t i = 0;
  while (i < size) {
    size_t length = data[i++];
    if (length > size - i) length = size - i;
    if (auto* s = hub.latest()) s->deliver(std::span<const uint8_t>(data + i, length));
    if (length % 7 == 0) link->networkChanged();
    link->sendPayload(std::span<const uint8_t>(data + i, length));
    i += length;
    scheduler.advance(base::Millis(length * 100));
  }
  bool closed = false;
  closeLink(*link, &closed);
  scheduler.advance(base::Millis(0));
  if (!closed || link->state() != group::GroupLinkState::closed) __builtin_trap();
  sub = {};
  link.reset();
  scheduler.advance(base::Millis(0));
  (void)passed;
  return 0;
}
