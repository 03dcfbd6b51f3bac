// The application's thread and the render thread on one renderer at once:
// the application sends, polls both queues and reports through the
// exported functions while the render side takes commands, writes audio,
// reads it back, reports metrics and backend changes and posts worker
// events. Every accepted command arrives once, in order.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "visualizer_plugin/renderer/renderer.h"

namespace qvv {
namespace {

// Runs two threads against one renderer and checks the result by counting. The application thread
// numbers its pointer moves and counts accepted commands, while the render thread drains them and
// compares each number with the moves it has already seen. The application ends the run by
// clearing a flag, after which the render thread drains once more. Totals are compared only after
// both joins.
constexpr int kRounds = 20000;

qvv_command_record pointerMove(std::int64_t sequence) {
  qvv_command_record c{};
  c.size = 48;
  c.type = kPointer;
  const std::uint32_t phase = 2;
  std::memcpy(c.payload, &phase, 4);
  // The payload starts 8 bytes into the record, so payload + 8 is what the render side reads with
  // s64(16).
  std::memcpy(c.payload + 8, &sequence, 8);  // the pointer id field, +16
  return c;
}

TEST(RendererStress, ApplicationAndRenderThreadsShareOneRenderer) {
  qvv_renderer* handle = qvv_renderer_create(0);
  ASSERT_NE(handle, nullptr);
  Renderer* renderer = Renderer::fromHandle(handle);
  // Taken before the handle is destroyed, so the renderer can still be asked whether it stopped at
  // the end.
  RendererRef renderSide(renderer);
  std::atomic<bool> sending{true};
  std::atomic<std::int64_t> accepted{0};
  std::atomic<int> badRecords{0};

  std::thread application([&] {
    std::vector<std::uint8_t> payload(64);
    std::int64_t moves = 0;
    for (int i = 0; i < kRounds; ++i) {
      const qvv_command_record c = pointerMove(moves);
      const std::int32_t sent = qvv_renderer_send(handle, &c);
      if (sent == 1) {
        accepted.fetch_add(1);
        // A refused send keeps its number for the next round, so accepted moves are numbered
        // without gaps.
        ++moves;
      }
      qvv_event_record event{};
      event.size = 24;
      while (qvv_renderer_poll_event(handle, &event) == 1) {
        if (event.size != 24 || event.type == 0 || event.type > 9) badRecords.fetch_add(1);
        event.size = 24;
      }
      qvv_worker_event_header header{};
      header.size = 40;
      // A small buffer now and then: told the length, polled again.
      const std::uint32_t capacity = (i % 7 == 0) ? 4 : 64;
      std::int32_t polled =
          qvv_renderer_poll_worker_event(handle, &header, payload.data(), capacity);
      // The 8-byte opacity payload does not fit a capacity of 4, so the reported length must
      // exceed 4; the second poll offers the full 64 bytes.
      if (polled == -2) {
        if (header.payload_length <= 4) badRecords.fetch_add(1);
        polled = qvv_renderer_poll_worker_event(handle, &header, payload.data(), 64);
      }
      if (polled == 1 && (header.size != 40 || header.type < 1 || header.type > 8)) {
        badRecords.fetch_add(1);
      }
      if (i % 100 == 0) qvv_renderer_set_texture_id(handle, i);
      if (i % 333 == 0) qvv_renderer_report_fallback(handle, 4, 2);
      if (i % 50 == 0) qvv_renderer_set_max_fps(handle, static_cast<std::uint32_t>(i % 240));
      if (i % 500 == 0) {
        // A sentence upload replaces the layout the render side may be reading.
        const qvv_text_point points[2] = {{1, 2, 0}, {3, 4, 1}};
        const std::int32_t ids[2] = {0, 1};
        const qvv_text_upload_item item{points, 2, 0, ids, 2, 0};
        // An accepted upload queues a command of its own, so it counts towards the total the
        // render side must receive.
        if (qvv_renderer_recompute_coordinates(handle, &item, 1) == 1) accepted.fetch_add(1);
      }
    }
    sending.store(false);
  });

  std::int64_t received = 0;
  std::int64_t layouts = 0;
  int outOfOrder = 0;
  std::thread render([&] {
    std::vector<CommandBytes> batch;
    std::vector<float> audio(480, 0.1f);
    std::vector<float> newest(1024);
    std::uint64_t frames = 0;
    auto drain = [&] {
      batch.clear();
      renderer->takeCommands(batch);
      for (const CommandBytes& c : batch) {
        const CommandView v(c.data());
        // received - layouts is the number of moves seen so far. After moves 0 and 1 and one
        // layout command it is 3 - 1 = 2, the number the next move must carry.
        if (v.type() == kPointer && v.s64(16) != received - layouts) ++outOfOrder;
        if (v.type() == kTextLayoutUploaded) ++layouts;
        ++received;
      }
    };
    while (sending.load()) {
      drain();
      renderer->pushPcm(audio.data(), static_cast<std::uint32_t>(audio.size()), 48000);
      renderer->newestSamples(newest.data(), newest.size());
      renderer->reportFrameMetrics(16000, frames);
      if (frames % 200 == 0) {
        renderer->reportBackendLoss(4, 0);
        renderer->reportBackendLoss(4, 1);
      }
      WorkerEvent opacity;
      opacity.header = {
          40, kWorkerCharOpacity, static_cast<std::int32_t>(frames % 3), 0, 0, 0, kPayloadFloats,
          8};
      opacity.payload.assign(8, 0);
      renderer->queueWorkerEvent(std::move(opacity));
      WorkerEvent fps;
      fps.header = {40, kWorkerFps, 0, 0, 60.0, 0, kPayloadNone, 0};
      renderer->queueWorkerEvent(std::move(fps));
      (void)renderer->frameIntervalMicros();
      // The local shared pointer keeps this layout alive while the other thread installs a new
      // one. Each upload holds one item with two points, so other sizes count as an error.
      if (const auto layout = renderer->textLayout()) {
        if (layout->sentences.size() != 1 || layout->sentences[0].points.size() != 2) {
          ++outOfOrder;
        }
      }
      qvv_stage_record stage{};
      stage.size = 24;
      qvv_renderer_get_stage(handle, &stage);
      ++frames;
    }
    // Commands sent after the loop's last drain but before the flag was cleared are still queued;
    // without this pass received could fall short of accepted.
    drain();
  });

  application.join();
  render.join();
  // Both threads have used the handle, so it is destroyed only after they are joined.
  qvv_renderer_destroy(handle);
  EXPECT_EQ(received, accepted.load());
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_EQ(badRecords.load(), 0);
  EXPECT_TRUE(renderSide->stopped());
}

}  // namespace
}  // namespace qvv
