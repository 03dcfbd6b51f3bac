// Several host threads submit and poll at once while the engine takes
// commands in bursts: nothing is lost without being counted. Built with
// ThreadSanitizer over the library's own sources.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "hapticore/hapticore.h"
#include "hapticore/hapticore_script.h"
#include "hapticore/tests/test_support.h"

namespace qv::hapticore {
namespace {

TEST(LanesUnderLoad, FourSubmittersAccountForEveryCommand) {
  hapticore_script_plan(HAPTICORE_SCRIPT_INIT_OK, nullptr, 0);
  HapticoreEngine engine = 0;
  ASSERT_EQ(hapticore_create(nullptr, &engine, nullptr, 0), 0);

  constexpr int kThreads = 4;
  constexpr int kPerThread = 6000;
  std::atomic<bool> go{false};
  std::atomic<bool> done{false};
  std::atomic<int64_t> accepted{0};
  std::atomic<int64_t> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) {
        // Outputs to devices 0..3 and stops of device 99, which drop nothing;
        // 240 stops in all, so the priority lane (256) never overflows and
        // its overflow drain never discards outputs.
        const int32_t rc =
            (i % 100 == 99) ? toy_stop_device(engine, 99) : toy_send_scalar(engine, t, 0, 1, 0.5f);
        if (rc == 0)
          accepted.fetch_add(1);
        else if (rc == -3)
          refused.fetch_add(1);
        else
          ADD_FAILURE() << rc;
      }
    });
  }
  // The engine stalls and resumes, so lanes fill and drain under the load.
  std::thread staller([&] {
    while (!go.load()) std::this_thread::yield();
    bool stalled = false;
    while (!done.load()) {
      stalled = !stalled;
      hapticore_script_stall(engine, stalled);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    hapticore_script_stall(engine, 0);
  });
  // Events pushed from two threads and polled by a third.
  std::atomic<int64_t> pushed{0};
  std::atomic<int64_t> polled{0};
  std::vector<std::thread> eventThreads;
  for (int t = 0; t < 2; ++t) {
    eventThreads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 3000; ++i) {
        ToyEventStruct e{};
        e.kind = (i % 3 == 0) ? TOY_EVENT_READING : TOY_EVENT_SUBSCRIPTION;
        e.device = static_cast<uint32_t>(t);
        e.value = i;
        hapticore_script_push_event(engine, &e);
        pushed.fetch_add(1);
      }
    });
  }
  std::thread poller([&] {
    while (!go.load()) std::this_thread::yield();
    ToyEventStruct e;
    while (!done.load())
      if (toy_poll_event(engine, &e) == 1) polled.fetch_add(1);
  });

  go.store(true);
  for (auto& t : threads) t.join();
  for (auto& t : eventThreads) t.join();
  done.store(true);
  staller.join();
  poller.join();

  EXPECT_EQ(accepted.load() + refused.load(), int64_t{kThreads} * kPerThread);
  EXPECT_EQ(static_cast<int64_t>(toy_dropped_commands(engine)), refused.load());
  EXPECT_TRUE(qv::hapticore::testing::waitUntil([&] {
    return hapticore_script_commands(engine, nullptr, 0) == accepted.load();
  })) << hapticore_script_commands(engine, nullptr, 0)
      << " executed of " << accepted.load();
  ToyEventStruct e;
  while (toy_poll_event(engine, &e) == 1) polled.fetch_add(1);
  EXPECT_EQ(polled.load() + static_cast<int64_t>(toy_dropped_events(engine)), pushed.load());
  hapticore_destroy(engine);
}

}  // namespace
}  // namespace qv::hapticore
