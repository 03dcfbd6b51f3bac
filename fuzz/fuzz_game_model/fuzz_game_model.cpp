// The first byte picks the decoder, the rest is its input: JSON text for
// the envelope, the action and the content pack (whatever decodes must
// encode and decode to the same value), or a run of realtime frames, each
// preceded by its length byte (the counters must account for every frame).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "base/virtual_clock.h"
#include "games_core/content_pack.h"
#include "games_core/errors.h"
#include "games_core/game_action.h"
#include "games_core/game_envelope.h"
#include "games_core/json_read.h"
#include "games_core/realtime_link.h"

namespace {

using qv::games::Json;

void envelope(const Json& j) {
  auto e = qv::games::GameEnvelope::tryParse(j);
  if (!e) return;
  if (!(qv::games::GameEnvelope::fromJson(e->toJson()) == *e)) std::abort();
  (void)e->toString();
}

void action(const Json& j) {
  try {
    auto a = qv::games::GameAction::fromJson(j);
    if (!(qv::games::GameAction::fromJson(a.toJson()) == a)) std::abort();
  } catch (const qv::games::FormatError&) {
  }
}

void pack(const Json& j) {
  try {
    auto p = qv::games::ContentPack::fromJson(j);
    if (!(qv::games::ContentPack::fromJson(p.toJson()) == p)) std::abort();
  } catch (const qv::games::FormatError&) {
  }
}

void frames(std::span<const std::uint8_t> in) {
  qv::base::VirtualClock clock;
  std::int64_t sent = 0;
  qv::games::RealtimeLink link(
      [&](std::span<const std::uint8_t> f) {
        if (f.size() < 3 || f.size() > 703) std::abort();
        ++sent;
        return true;
      },
      clock);
  std::int64_t delivered = 0;
  auto sub = link.frames().subscribe([&](const std::vector<std::uint8_t>&) { ++delivered; });
  std::int64_t fed = 0;
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t n = in[i++];
    // A length byte of 255 stands for a frame longer than any valid one.
    if (n == 255) n = 704;
    n = std::min(n, in.size() - i);
    link.receiveRaw(in.subspan(i, n));
    clock.advance(std::chrono::milliseconds(7));
    ++fed;
    i += n;
  }
  auto s = link.stats();
  if (s.recv + s.old + s.bad != fed || s.lost < 0 || delivered > s.recv || s.sent != sent) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  if (data[0] % 4 == 3) {
    frames(rest);
    return 0;
  }
  auto j = qv::games::parseUntrustedJson(
      std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
  if (!j) return 0;
  switch (data[0] % 4) {
    case 0:
      envelope(*j);
      break;
    case 1:
      action(*j);
      break;
    default:
      pack(*j);
      break;
  }
  return 0;
}
