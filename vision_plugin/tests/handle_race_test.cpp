// Handles come to the library as plain integers from other threads: a push
// racing a destroy must find either the live tracker or nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "quorvanta_vision.h"
#include "vision_test_support.h"

namespace {

using qv::vision::testing::kGrey;
using qv::vision::testing::kRed;
using qv::vision::testing::makeFrame;

TEST(TrackerHandles, PushesAndReadsRacingDestroyNeverTouchAFreedTracker) {
  for (int round = 0; round < 5; ++round) {
    qvvis_tracker* t = qvvis_create(0);
    ASSERT_NE(t, nullptr);
    const auto frame = makeFrame(64, 48, kGrey, {{32, 24, 8, kRed}});
    std::atomic<int> pushes{0};
    std::atomic<bool> destroyed{false};
    // The capture thread keeps pushing for a while after the destroy.
    std::thread capture([&] {
      int after = 0;
      while (after < 200) {
        qvvis_push_frame(t, frame.data(), 64, 48, 256, 0, qvvis_now_ms());
        pushes.fetch_add(1);
        if (destroyed.load()) ++after;
      }
    });
    std::thread reader([&] {
      QvvisParams p;
      qvvis_default_params(&p);
      std::vector<uint8_t> small(112 * 84 * 4);
      QvvisResult r{};
      while (!destroyed.load()) {
        qvvis_read_result(t, &r);
        qvvis_read_small(t, small.data(), static_cast<int32_t>(small.size()), nullptr, nullptr);
        qvvis_set_params(t, &p);
        qvvis_autotune_state(t, nullptr);
      }
    });
    while (pushes.load() < 50) std::this_thread::yield();
    qvvis_destroy(t);
    destroyed.store(true);
    capture.join();
    reader.join();
    QvvisResult r{};
    EXPECT_EQ(qvvis_read_result(t, &r), 0);
    qvvis_destroy(t);  // a second destroy is ignored
  }
}

}  // namespace
