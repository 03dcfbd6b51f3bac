// A soak of whole engines over simulated toys: host threads queue outputs,
// stops, enables and sensor commands and poll events at once while the
// engine runs its toys. Built with ThreadSanitizer over the library's own
// sources.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "hapticore/hapticore.h"
#include "hapticore/tests/test_support.h"

namespace qv::hapticore {
namespace {

TEST(EngineSoak, ManyHostThreadsDriveOneEngine) {
  for (int round = 0; round < 2; ++round) {
    ToyConfigStruct c{};
    c.struct_size = sizeof c;
    c.flags = 0;
    c.simulated_devices = "simulated-2vibe,simulated-rotator,simulated-sensor,simulated-stroker";
    c.rate_limit_hz = 200;
    c.watchdog_ms = 50;
    HapticoreEngine engine = 0;
    ASSERT_EQ(hapticore_create(&c, &engine, nullptr, 0), 0);
    ASSERT_EQ(toy_start_scan(engine), 0);
    ASSERT_TRUE(testing::waitUntil([&] { return toy_device_count(engine) == 4; }));

    std::atomic<bool> done{false};
    std::atomic<uint64_t> polled{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        std::minstd_rand random(static_cast<unsigned>(t + 1));
        for (int i = 0; i < 3000; ++i) {
          const uint32_t device = random() % 5;
          const float level = static_cast<float>(random() % 100) / 100.0f;
          switch (random() % 10) {
            case 0:
              toy_stop_device(engine, device);
              break;
            case 1:
              if (i % 100 == 0) toy_stop_all(engine);
              break;
            case 2:
              toy_set_device_enabled(engine, device, random() % 2);
              break;
            case 3:
              toy_subscribe_sensor(engine, device, 3, TOY_SENSOR_PRESSURE);
              break;
            case 4:
              toy_read_sensor(engine, device, 1, TOY_SENSOR_BATTERY);
              break;
            case 5:
              toy_send_rotate(engine, device, 0, level, i % 2);
              break;
            case 6:
              toy_send_linear(engine, device, 0, level, 100);
              break;
            default:
              toy_send_scalar(engine, device, random() % 2, TOY_OUTPUT_VIBRATE, level);
          }
          ToyDeviceStruct d;
          toy_device_get(engine, 0, &d);
          if (i % 500 == 0) toy_set_rate_limit_hz(engine, 30 + random() % 300);
        }
      });
    }
    std::thread poller([&] {
      ToyEventStruct e;
      while (!done.load())
        if (toy_poll_event(engine, &e) == 1) polled.fetch_add(1);
    });
    for (auto& t : threads) t.join();
    // The engine answers the reads and stops on its own thread, which a
    // loaded machine may not have run yet: wait for its first event.
    EXPECT_TRUE(testing::waitUntil([&] { return polled.load() > 0; }));
    done.store(true);
    poller.join();
    EXPECT_EQ(hapticore_running(engine), 1);
    hapticore_destroy(engine);
  }
}

}  // namespace
}  // namespace qv::hapticore
