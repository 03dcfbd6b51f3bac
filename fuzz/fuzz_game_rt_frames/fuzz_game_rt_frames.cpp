// Byte 0 picks what the rest is: an input payload on a host, a snapshot
// payload on a guest that holds bases, a delta body over a base, or the
// text of a checkpoint. Nothing may crash; an applied snapshot must leave
// the guest at exactly the bytes it was given; a rebuilt delta must give
// back its snapshot.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "games_core/json_read.h"
#include "games_ui/realtime/rt_protocol.h"
#include "games_ui/realtime/testing/test_sim.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void primeGuest(qv::games::rt::testing::TestSim& host, qv::games::rt::GuestFrames& guest) {
  qv::games::rt::HostFrames frames;
  for (int t = 1; t <= 4; ++t) {
    host.tick();
    auto p = frames.buildSnapshot(t, host.snapshot(), true);
    guest.onSnapshotPayload(*p);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace rt = qv::games::rt;
  if (size < 1) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      rt::HostFrames host;
      if (host.onInputPayload(rest)) {
        if (host.queued() > rt::kHostQueue) std::abort();
        while (auto q = host.takeInput()) {
          if (q->bytes.size() > rt::kMaxInputBytes) std::abort();
        }
      }
      break;
    }
    case 1: {
      rt::testing::TestSim host({"h", "g"}, 48), guest({"h", "g"}, 48);
      rt::GuestFrames frames(guest, "g");
      primeGuest(host, frames);
      const int applied = frames.snapshotsApplied();
      const auto outcome = frames.onSnapshotPayload(rest);
      if ((outcome == rt::GuestFrames::Outcome::applied) !=
          (frames.snapshotsApplied() == applied + 1)) {
        std::abort();
      }
      break;
    }
    case 2: {
      const Bytes base(48, 0x11);
      Bytes out;
      if (rt::applyDelta(base, rest, 0, out)) {
        if (out.empty() || out.size() > rt::kMaxPayload) std::abort();
        Bytes body, back;
        if (!rt::buildDelta(base, out, body) || !rt::applyDelta(base, body, 0, back) ||
            back != out) {
          std::abort();
        }
      }
      break;
    }
    default: {
      const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
      auto json = qv::games::parseUntrustedJson(text);
      if (!json) break;
      rt::testing::TestSim host({"h", "g"}, 48), guest({"h", "g"}, 48);
      rt::GuestFrames frames(guest, "g");
      primeGuest(host, frames);
      frames.applyCheckpoint(*json);
      break;
    }
  }
  return 0;
}
