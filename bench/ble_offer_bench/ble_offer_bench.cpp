// The adapter task's offer check with 1,000 advertisers already offered
// (prune by age, then the fingerprint look-up), and the latency from
// toy_send_scalar to the stand-in toy's recorded write over a private bus.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <thread>

#include "carnodex/carnodex.h"
#include "fake_bluez/fake_bluez.h"
#include "hapticore/hapticore.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace carnodex = qv::hapticore::carnodex;

// The number is spread over the last three id bytes, high byte first: 999 ends in 0x00, 0x03,
// 0xE7. The manufacturer data holds the low byte alone, so 0 and 256 share it but differ in name
// and id.
carnodex::PeripheralInfo advertiser(int i, Clock::time_point at) {
  carnodex::PeripheralInfo p;
  p.name = "HL-" + std::to_string(i);
  p.peripheralId = {0x10,
                    0x20,
                    0x30,
                    static_cast<uint8_t>(i >> 16),
                    static_cast<uint8_t>(i >> 8),
                    static_cast<uint8_t>(i)};
  p.manufacturerData[0x0F0F] = {1, 2, 3, static_cast<uint8_t>(i)};
  p.services = {"6e7c0001-51a5-4d2e-9c2b-8f3e7a1c0d01"};
  p.seenAt = at;
  return p;
}

void BM_OfferCheckWithAThousandOffered(benchmark::State& state) {
  const Clock::time_point now = Clock::now();
  carnodex::OfferedList offered;
  for (int i = 0; i < 1000; ++i) offered.add(advertiser(i, now));
  const carnodex::PeripheralInfo seen = advertiser(999, now);  // the worst case: found last
  const carnodex::PeripheralInfo fresh = advertiser(5000, now);
  for (auto _ : state) {
    // Each entry was seen at this same now, so its age is zero and nothing is dropped; each pass
    // walks the full thousand.
    offered.prune(now, std::chrono::seconds(6));
    benchmark::DoNotOptimize(offered.contains(seen));
    benchmark::DoNotOptimize(offered.contains(fresh));
  }
  state.counters["offered"] = static_cast<double>(offered.size());
}
BENCHMARK(BM_OfferCheckWithAThousandOffered);

void BM_SendToFakeToyWrite(benchmark::State& state) {
  qv::testing::FakeBluez bluez;
  if (!bluez.ok()) {
    state.SkipWithError(bluez.reason().c_str());
    return;
  }
  // Set before the engine is created, so that its system bus connection goes to the private bus.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bluez.address().c_str(), 1);
  bluez.serve();
  bluez.addAdapter();
  qv::testing::FakeToy toy;
  bluez.addToy(toy);
  ToyConfigStruct c{};
  c.struct_size = sizeof c;
  c.flags = 1;
  c.rate_limit_hz = 1000;
  HapticoreEngine engine = 0;
  if (hapticore_create(&c, &engine, nullptr, 0) != 0) {
    state.SkipWithError("no engine");
    return;
  }
  toy_start_scan(engine);
  ToyEventStruct e{};
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline)
    if (toy_poll_event(engine, &e) == 1 && e.kind == TOY_EVENT_DEVICE_ADDED) break;
  // The loop ends on the event or on the deadline, so the kind is checked again to tell them
  // apart.
  if (e.kind != TOY_EVENT_DEVICE_ADDED) {
    state.SkipWithError("the toy was not announced");
    hapticore_destroy(engine);
    return;
  }
  double worstUs = 0;
  int i = 0;
  for (auto _ : state) {
    const size_t before = bluez.writes(toy.address).size();
    const auto sent = Clock::now();
    // The level alternates between 0.5 and 0.25, so no two sends in a row carry the same value.
    toy_send_scalar(engine, e.device, 0, TOY_OUTPUT_VIBRATE, (++i % 2) ? 0.5f : 0.25f);
    std::vector<qv::testing::FakeWrite> w;
    do {
      w = bluez.writes(toy.address);
    } while (w.size() == before && Clock::now() - sent < std::chrono::seconds(5));
    // The newest write's own timestamp is used, which keeps the polling delay out of the figure.
    // If no write shows up within 5 s, the iteration is charged 5e6 microseconds.
    const double us = w.size() > before
                          ? std::chrono::duration<double, std::micro>(w.back().at - sent).count()
                          : 5e6;
    worstUs = std::max(worstUs, us);
    state.SetIterationTime(us / 1e6);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));  // past the message gap
  }
  state.counters["worst_us"] = worstUs;
  hapticore_destroy(engine);
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}
// Manual time counts only what SetIterationTime reports, here in seconds, so the 80 ms pause is
// left out; 30 rounds still sleep about 2.4 s.
BENCHMARK(BM_SendToFakeToyWrite)->UseManualTime()->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
