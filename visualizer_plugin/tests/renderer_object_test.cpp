// What the render thread sees of a renderer: the audio ring, the command
// queue it drains, the text layout slot, and a renderer kept alive by the
// render side after the application destroyed its handle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "visualizer_plugin/renderer/renderer.h"

// Large allocations fail while this is set, as if memory ran out.
namespace {
thread_local bool gFailLargeAllocations = false;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (gFailLargeAllocations && n >= (1u << 20)) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace qvv {
namespace {

struct Owned {
  Renderer* r = Renderer::create();
  ~Owned() { r->release(); }
};

CommandBytes pointerMove(float x) {
  CommandBytes c{};
  const std::uint32_t size = 48;
  const std::uint32_t type = kPointer;
  const std::uint32_t phase = 2;
  std::memcpy(c.data(), &size, 4);
  std::memcpy(c.data() + 4, &type, 4);
  std::memcpy(c.data() + 8, &phase, 4);
  std::memcpy(c.data() + 24, &x, 4);
  return c;
}

TEST(RendererRing, NewestSamplesPadWithZerosBeforeTheFirstSampleAndWrap) {
  Owned o;
  std::vector<float> out(1024, -1.0f);
  o.r->newestSamples(out.data(), out.size());
  for (float s : out) ASSERT_EQ(s, 0.0f);

  std::vector<float> hundred(100);
  for (int i = 0; i < 100; ++i) hundred[static_cast<std::size_t>(i)] = float(i + 1);
  ASSERT_EQ(o.r->pushPcm(hundred.data(), 100, 44100), 1);
  o.r->newestSamples(out.data(), out.size());
  for (int k = 0; k < 924; ++k) ASSERT_EQ(out[static_cast<std::size_t>(k)], 0.0f) << k;
  for (int k = 0; k < 100; ++k) ASSERT_EQ(out[924 + static_cast<std::size_t>(k)], float(k + 1));
  EXPECT_EQ(o.r->pcmWriteCounter(), 100u);
  EXPECT_EQ(o.r->sampleRate(), 44100.0f);

  // Past the end of the ring the oldest samples are overwritten.
  std::vector<float> block(16384);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = float(1000 + i);
  ASSERT_EQ(o.r->pushPcm(block.data(), 16384, 48000), 1);
  ASSERT_EQ(o.r->pushPcm(hundred.data(), 10, 48000), 1);
  o.r->newestSamples(out.data(), 12);
  EXPECT_EQ(out[0], float(1000 + 16382));
  EXPECT_EQ(out[1], float(1000 + 16383));
  EXPECT_EQ(out[2], 1.0f);
  EXPECT_EQ(out[11], 10.0f);
}

// What the descriptor has to read: its counter, or 0 when it is not readable.
std::uint64_t wakes(int fd) {
  std::uint64_t count = 0;
  return ::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count) ? count : 0;
}

WorkerEvent workerEvent(std::uint32_t type) {
  WorkerEvent e;
  e.header.size = kWorkerHeaderSize;
  e.header.type = type;
  return e;
}

TEST(RendererWorkerEvents, AnEventIntoAnEmptyQueueWakesTheReaderOnce) {
  Owned o;
  o.r->queueWorkerEvent(workerEvent(kWorkerShowStatus));  // before anyone asked
  const int fd = o.r->workerEventFd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(o.r->workerEventFd(), fd);
  EXPECT_EQ(wakes(fd), 0u) << "the queue was not empty";

  std::uint8_t header[kWorkerHeaderSize] = {};
  const std::uint32_t size = kWorkerHeaderSize;
  const auto poll = [&] {
    std::memcpy(header, &size, 4);
    return o.r->pollWorkerEvent(header, nullptr, 0);
  };
  ASSERT_EQ(poll(), 1);
  ASSERT_EQ(poll(), 0);
  // A frame's events: the first wakes, the rest (a merged rate too) do not.
  o.r->queueWorkerEvent(workerEvent(kWorkerFps));
  o.r->queueWorkerEvent(workerEvent(kWorkerShowStatus));
  o.r->queueWorkerEvent(workerEvent(kWorkerFps));
  EXPECT_EQ(wakes(fd), 1u);
  EXPECT_EQ(poll(), 1);
  EXPECT_EQ(poll(), 1);
  EXPECT_EQ(poll(), 0);
  o.r->queueWorkerEvent(workerEvent(kWorkerFps));
  EXPECT_EQ(wakes(fd), 1u);
}

TEST(RendererCommands, TakenInQueueOrderUntilEmpty) {
  Owned o;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(o.r->send(pointerMove(float(i)).data()), 1);
  std::vector<CommandBytes> taken;
  o.r->takeCommands(taken);
  ASSERT_EQ(taken.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(CommandView(taken[static_cast<std::size_t>(i)].data()).f32(24), float(i));
  }
  CommandBytes none;
  EXPECT_FALSE(o.r->takeCommand(none));
}

TEST(RendererTextLayout, InstallQueuesItsCommandUnlessTheQueueIsFull) {
  Owned o;
  EXPECT_EQ(o.r->textLayout(), nullptr);
  auto first = std::make_shared<TextLayout>();
  first->sentences.resize(2);
  ASSERT_EQ(o.r->installTextLayout(first), 1);
  auto second = std::make_shared<TextLayout>();
  ASSERT_EQ(o.r->installTextLayout(second), 1);
  EXPECT_EQ(o.r->textLayout(), second);
  EXPECT_EQ(o.r->textLayout()->id, 2u);
  std::vector<CommandBytes> taken;
  o.r->takeCommands(taken);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(CommandView(taken[1].data()).type(), kTextLayoutUploaded);
  EXPECT_EQ(CommandView(taken[1].data()).u64(8), 2u);

  for (std::size_t i = 0; i < Renderer::kMaxCommands; ++i) o.r->send(pointerMove(0).data());
  EXPECT_EQ(o.r->installTextLayout(std::make_shared<TextLayout>()), 0);
  EXPECT_EQ(o.r->textLayout(), second);
  EXPECT_EQ(o.r->droppedCommands(), 1u);
}

// The application destroys its handle while the render side still holds
// the renderer: the object stays, stopped, until the last reference goes.
TEST(RendererLifetime, DestroyStopsButAnotherHolderKeepsItAlive) {
  Renderer* r = Renderer::create();
  RendererRef texture(r);
  qvv_renderer_destroy(r->handle());
  EXPECT_TRUE(texture->stopped());
  EXPECT_EQ(texture->reportFrameMetrics(1, 0), 0);
  EXPECT_EQ(texture->setTextureId(3), 0);
  EXPECT_EQ(texture->reportFallback(4, 1), 0);
  std::array<std::uint8_t, 24> record{};
  record[0] = 24;
  ASSERT_EQ(texture->pollEvent(record.data()), 1);  // started
  ASSERT_EQ(texture->pollEvent(record.data()), 1);
  std::uint32_t type = 0;
  std::memcpy(&type, record.data() + 4, 4);
  EXPECT_EQ(type, kEventStopped);
  // The render side keeps taking commands from it until it lets go.
  EXPECT_EQ(texture->send(pointerMove(1).data()), 1);
  CommandBytes c;
  EXPECT_TRUE(texture->takeCommand(c));
}

// Running out of memory while copying an upload changes nothing.
TEST(RendererTextLayout, AnUploadThatCannotBeCopiedChangesNothing) {
  Owned o;
  std::vector<qvv_text_point> points(1048576, qvv_text_point{0, 0, 0});
  const std::int32_t id = 0;
  const qvv_text_upload_item item{
      points.data(), static_cast<std::uint32_t>(points.size()), 0, &id, 1, 0};
  ASSERT_EQ(qvv_renderer_recompute_coordinates(o.r->handle(), &item, 1), 1);
  const auto first = o.r->textLayout();
  std::vector<CommandBytes> taken;
  o.r->takeCommands(taken);
  gFailLargeAllocations = true;
  const std::int32_t result = qvv_renderer_recompute_coordinates(o.r->handle(), &item, 1);
  gFailLargeAllocations = false;
  EXPECT_EQ(result, -1);
  EXPECT_EQ(o.r->textLayout(), first);
  taken.clear();
  o.r->takeCommands(taken);
  EXPECT_TRUE(taken.empty());
  EXPECT_EQ(o.r->droppedCommands(), 0u);
}

}  // namespace
}  // namespace qvv
