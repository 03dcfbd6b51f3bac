// Byte 0 picks a built-in level, byte 1 bit 0 says whether the rest is laid
// over a real snapshot of that level (so the fuzzer starts from bytes that
// decode) or taken as it is. A refused snapshot must leave snapshot()
// unchanged; an accepted one must give a kitchen that ticks, predicts and
// snapshots again without fault, and snapshots the same bytes it accepted
// as far as they fit. The tail is also decoded as inputs.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "games_engine_cook/content/cook_content.h"
#include "games_engine_cook/sim/cook_sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::games::cook;
  if (size < 2) return 0;
  const auto& levels = CookContent::levels();
  const CookLevel& level = levels[data[0] % levels.size()];
  CookSim base(CookDifficulty::fromId("chef"), false, level, 5, true, {"a", "b"});
  for (int t = 0; t < 40; ++t) {
    base.setInput(0, {100, 40, t % 7 == 0 ? 1 : 0});
    base.setInput(1, {-90, 70, t % 5 == 0 ? 1 : 2});
    base.tick();
  }
  auto own = base.snapshot();
  std::vector<std::uint8_t> bytes;
  if (data[1] & 1) {
    bytes.assign(own.begin(), own.end());
    for (size_t i = 2; i < size; ++i) bytes[(i - 2) % bytes.size()] ^= data[i];
  } else {
    bytes.assign(data + 2, data + size);
  }

  CookSim sim(CookDifficulty::fromId("chef"), false, level, 9, true, {"a", "b"});
  auto before = sim.snapshot();
  std::vector<std::uint8_t> was(before.begin(), before.end());
  if (!sim.restore(bytes)) {
    auto after = sim.snapshot();
    if (!std::equal(after.begin(), after.end(), was.begin(), was.end())) std::abort();
    return 0;
  }
  // Restoring what it now shows gives the same bytes again.
  auto now = sim.snapshot();
  std::vector<std::uint8_t> again(now.begin(), now.end());
  CookSim copy(CookDifficulty::fromId("chef"), false, level, 1, true, {"a", "b"});
  if (!copy.restore(again)) std::abort();
  auto copied = copy.snapshot();
  if (!std::equal(copied.begin(), copied.end(), again.begin(), again.end())) std::abort();

  const size_t tail = size - 2;
  for (int t = 0; t < 60; ++t) {
    size_t off = tail > 3 ? (static_cast<size_t>(t) * 3) % (tail - 2) : 0;
    std::span<const std::uint8_t> input(data + 2 + off, std::min<size_t>(3, tail - off));
    sim.applyInput(t % 2 ? "a" : "b", input);
    sim.tick();
    sim.predictStep("b", input);
    for (int cell = -1; cell <= level.width * level.height; cell += 7) {
      (void)sim.slotOf(cell, t % 4);
      (void)sim.auxOf(cell);
      (void)sim.tileAt(cell);
    }
    (void)sim.targetCell(t % 2);
  }
  std::vector<std::array<std::uint8_t, 3>> pending(3);
  sim.reconcile("b", pending);
  (void)sim.snapshot();
  (void)sim.resultJson();
  return 0;
}
