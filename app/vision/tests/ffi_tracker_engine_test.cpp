// The binding over stand-in libraries built from fake_library/fake_vision.c.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "base/testing/eventually.h"
#include "base/thread_safe_poster.h"
#include "quorvanta_vision.h"
#include "vision/ffi_tracker_engine.h"

namespace qv::tracking {
namespace {

std::string binFolder() {
  char exe[PATH_MAX];
  // readlink adds no closing zero, so the string is built from the returned length. A failure
  // gives an empty path.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string path(exe, n > 0 ? static_cast<std::size_t>(n) : 0);
  // One step up leaves the executable's folder, the next its parent: /b/tests/run gives /b/bin.
  return std::filesystem::path(path).parent_path().parent_path() / "bin";
}

std::string fakeLibrary(const std::string& variant) {
  return binFolder() + "/libfake_vision_" + variant + ".so";
}

// The scripting side of the stand-in that the bindings opened.
struct Fake {
  // Opening a file that is already loaded gives the same copy with the same globals, so the
  // counters and trackers seen here are those of the bindings.
  explicit Fake(const std::string& path) : library(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    reset = sym<void (*)()>("fake_reset");
    destroys = sym<int (*)()>("fake_destroys");
    destroysOffMain = sym<int (*)()>("fake_destroys_off_main");
    readSmallCalls = sym<int (*)()>("fake_read_small_calls");
    stateCalls = sym<int (*)()>("fake_state_calls");
    log = sym<void (*)(char*, int)>("fake_log");
    setResult = sym<void (*)(void*, const QvvisResult*)>("fake_set_result");
    params = sym<int (*)(void*, QvvisParams*)>("fake_params");
    setSmall = sym<void (*)(void*, int32_t, int32_t, int32_t)>("fake_set_small");
    setAutotune = sym<void (*)(void*, int32_t, float)>("fake_set_autotune");
    setReport = sym<void (*)(void*, const char*, int32_t)>("fake_set_report");
    notify = sym<void (*)(void*, const int64_t*, int)>("fake_notify");
    startWorker = sym<void (*)(void*)>("fake_start_worker");
    workerCalls = sym<long (*)(void*)>("fake_worker_calls");
    // Also marks this thread as the main one, against which later destroys are judged.
    reset();
  }
  ~Fake() { ::dlclose(library); }
  template <class F>
  F sym(const char* name) {
    // dlsym knows nothing of types, so each F above must match the C signature of the function it
    // names.
    return reinterpret_cast<F>(::dlsym(library, name));
  }
  std::string calls() {
    // As large as the library's own log, so nothing is cut off.
    char buffer[512];
    log(buffer, sizeof buffer);
    return buffer;
  }

  void* library;
  void (*reset)();
  int (*destroys)();
  int (*destroysOffMain)();
  int (*readSmallCalls)();
  int (*stateCalls)();
  void (*log)(char*, int);
  void (*setResult)(void*, const QvvisResult*);
  int (*params)(void*, QvvisParams*);
  void (*setSmall)(void*, int32_t, int32_t, int32_t);
  void (*setAutotune)(void*, int32_t, float);
  void (*setReport)(void*, const char*, int32_t);
  void (*notify)(void*, const int64_t*, int);
  void (*startWorker)(void*);
  long (*workerCalls)(void*);
};

// The flag is written when the inner task ends, so it must outlive that task. If the task throws,
// the flag stays false and finish fails after its wait.
QCoro::Task<> markDone(QCoro::Task<> task, bool* finished) {
  co_await std::move(task);
  *finished = true;
}

// Runs the poster until the task ended: the engine posts the end of its
// tracker's destruction.
void finish(QCoro::Task<> task, base::QueuedPoster& poster) {
  bool finished = false;
  // The returned task can be dropped: a QCoro task starts at once and runs on without its owner.
  markDone(std::move(task), &finished);
  ASSERT_TRUE(base::testing::eventually(
      [&] {
        // Draining belongs inside the condition, since the test's own thread is the one that runs
        // the queued end of the destruction.
        poster.drain();
        return finished;
      },
      20000));
}

void* handleOf(const FfiTrackerEngine& engine) {
  // The engine gives its tracker as an integer; going through uintptr_t turns it back into the
  // pointer that the fake_ functions take.
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(engine.trackerHandle()));
}

QvvisResult resultWithSeq(std::int64_t seq) {
  QvvisResult r{};
  r.size = QVVIS_RESULT_SIZE;
  r.seq = seq;
  // Record and packet carry the same seq, so a test may check either.
  r.packet.seq = seq;
  return r;
}

class FfiTrackerEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bindings = VisionBindings::open(fakeLibrary("good"));
    ASSERT_TRUE(bindings);
    fake = std::make_unique<Fake>(fakeLibrary("good"));
    engine = FfiTrackerEngine::create(bindings, poster);
    ASSERT_TRUE(engine);
  }

  std::shared_ptr<const VisionBindings> bindings;
  std::unique_ptr<Fake> fake;
  base::QueuedPoster poster;
  // Declared last and so destroyed first, while the poster and the bindings it was created with
  // still exist.
  std::unique_ptr<FfiTrackerEngine> engine;
};

TEST(VisionBindings, RefusesIncompatibleLibrariesAndTriesAgain) {
  for (const char* variant : {"v2", "result295", "missing"}) {
    EXPECT_FALSE(VisionBindings::open(fakeLibrary(variant))) << variant;
  }
  EXPECT_FALSE(VisionBindings::open(binFolder() + "/libno_such_vision.so"));
  base::QueuedPoster poster;
  const auto nullCreate = VisionBindings::open(fakeLibrary("nullcreate"));
  ASSERT_TRUE(nullCreate);  // compatible, but it makes no tracker
  // A library that makes no tracker and missing bindings both give a null engine, not an
  // exception.
  EXPECT_FALSE(FfiTrackerEngine::create(nullCreate, poster));
  EXPECT_FALSE(FfiTrackerEngine::create(nullptr, poster));

  // Nothing was kept for the refused file: once it is replaced by a good
  // library, the next open takes it.
  const auto dir =
      std::filesystem::temp_directory_path() / ("vision-bindings-" + std::to_string(::getpid()));
  // The process id in the folder name keeps test runs side by side from sharing it.
  std::filesystem::create_directories(dir);
  const auto path = (dir / "libquorvanta_vision_plugin.so").string();
  std::filesystem::copy_file(fakeLibrary("v2"), path,
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_FALSE(VisionBindings::open(path));
  // The next copy has no overwrite option and would throw on an existing file. Removing it first
  // also makes the good library a new file instead of new content in the refused one.
  std::filesystem::remove(path);
  std::filesystem::copy_file(fakeLibrary("good"), path);
  const auto good = VisionBindings::open(path);
  EXPECT_TRUE(good);
  // Equal pointers show that the second open returned the bindings that good still holds, not a
  // fresh set.
  EXPECT_EQ(VisionBindings::open(path), good);  // kept from then on
  std::filesystem::remove_all(dir);
}

TEST_F(FfiTrackerEngineTest, StaleNotificationsGiveOneResult) {
  int events = 0;
  auto sub = engine->results().subscribe([&](const TrackerResult& r) {
    ++events;
    EXPECT_EQ(r.packet.seq, 7);
  });
  // The library keeps one result, so when the queue is drained the notices for 5 and 6 also find
  // 7. Three notices must still make one event.
  const QvvisResult seven = resultWithSeq(7);
  fake->setResult(handleOf(*engine), &seven);
  const std::int64_t seqs[] = {5, 6, 7};
  fake->notify(handleOf(*engine), seqs, 3);
  EXPECT_EQ(events, 0);  // delivered on the owner's loop, not on the worker
  poster.drain();
  EXPECT_EQ(events, 1);
  EXPECT_EQ(engine->lastSeq(), 7);
}

TEST_F(FfiTrackerEngineTest, WithoutListenersNotificationsStillAdvance) {
  const QvvisResult three = resultWithSeq(3);
  fake->setResult(handleOf(*engine), &three);
  const std::int64_t seq3[] = {3};
  fake->notify(handleOf(*engine), seq3, 1);
  poster.drain();
  EXPECT_EQ(engine->lastSeq(), 3);

  // Result 3 was read while nobody listened and counts as seen, so announcing it again gives this
  // late listener nothing. Only seq 4 makes an event.
  int events = 0;
  auto sub = engine->results().subscribe([&](const TrackerResult&) { ++events; });
  fake->notify(handleOf(*engine), seq3, 1);
  poster.drain();
  EXPECT_EQ(events, 0);  // already read
  const QvvisResult four = resultWithSeq(4);
  fake->setResult(handleOf(*engine), &four);
  const std::int64_t seq4[] = {4};
  fake->notify(handleOf(*engine), seq4, 1);
  poster.drain();
  EXPECT_EQ(events, 1);
}

TEST(TrackerResultRecord, ReadsOptionalFieldsByTheirMarkers) {
  QvvisResult r = resultWithSeq(9);
  r.mode = QVVIS_MODE_MOTION;
  r.gpu = 2;  // only exactly 1 is the GPU
  r.trackWidth = 112;
  r.trackHeight = 63;
  // The two x values differ, 10.5 here and 5 in the motion object, so the check on primary shows
  // that motion mode picks the latter.
  r.objects[0] = QvvisObject{1, 1, 10.5f, 20, 3, 99, 40};
  r.motion = QvvisObject{1, 1, 5, 6, 7, 0, 0};
  // With this at 0 the axis and the stroke frequency must be dropped although 30 and 2 are set
  // below.
  r.strokeValid = 0;
  r.axisDeg = 30;
  r.strokeHz = 2;
  // 3 still counts as active, unlike gpu, where 2 does not count as 1.
  r.packet.active = 3;
  r.packet.t = 1234.5;
  r.packet.pos = 0.5f;
  r.packet.freq = -1;
  r.latencyMs = -1;
  r.fps = 29.5f;
  TrackerResult out = readTrackerResult(&r);
  EXPECT_EQ(out.mode, TrackMode::motion);
  EXPECT_FALSE(out.gpu);
  EXPECT_EQ(out.trackWidth, 112);
  EXPECT_DOUBLE_EQ(out.primary().x, 5);
  EXPECT_DOUBLE_EQ(out.objects[0].x, 10.5);
  EXPECT_DOUBLE_EQ(out.objects[0].confirmMs, 40);
  // One field that is wrongly set makes the whole expression true, so a single check covers all
  // five.
  EXPECT_FALSE(out.axisDeg || out.rangePx || out.strokeHz || out.packet.freq || out.latencyMs);
  EXPECT_TRUE(out.packet.active);
  EXPECT_DOUBLE_EQ(out.packet.t, 1234.5);
  EXPECT_DOUBLE_EQ(out.fps, 29.5);

  r.strokeValid = 1;
  // Zero means different things by field: a stroke or packet frequency of 0 is no value, but a
  // latency of 0 is kept, and only the -1 above was taken as missing.
  r.strokeHz = 0;
  r.rangePx = 80;
  r.packet.freq = 0;
  r.latencyMs = 0;
  out = readTrackerResult(&r);
  EXPECT_EQ(out.axisDeg, 30);
  EXPECT_EQ(out.rangePx, 80);
  EXPECT_FALSE(out.strokeHz);
  EXPECT_FALSE(out.packet.freq);
  EXPECT_EQ(out.latencyMs, 0);
  r.strokeHz = 1.5f;
  r.packet.freq = 1.5f;
  out = readTrackerResult(&r);
  EXPECT_EQ(out.strokeHz, 1.5);
  EXPECT_EQ(out.packet.freq, 1.5);
}

TEST_F(FfiTrackerEngineTest, WritesEveryParameterIntoTheRecord) {
  // Fields not named here keep their defaults, and the checks below rely on some of them: slot 0
  // on with hue 352, keepSmall, satMin 0.24 and abTau 4.1. So both changed and untouched values
  // are seen to reach the record.
  BallParams p =
      BallParams{}.withSlot(2, ColorSlot{true, 200, 12, 0.3, 0.8}).copyWith([](BallParams& e) {
        e.mode = TrackMode::motion;
        e.width = 200;
        e.iso = false;
        e.scaleAuto = true;
        e.fadeMs = 400;
        e.panY = 0.25;
      });
  engine->setParams(p);
  QvvisParams r{};
  // Returns 0 until the library has accepted a record, so this fails if setParams sent none or one
  // whose size field was too small.
  ASSERT_TRUE(fake->params(handleOf(*engine), &r));
  EXPECT_EQ(r.size, 196u);
  EXPECT_EQ(r.mode, QVVIS_MODE_MOTION);
  EXPECT_EQ(r.slots[0].on, 1);
  EXPECT_FLOAT_EQ(r.slots[0].hue, 352);
  EXPECT_EQ(r.slots[2].on, 1);
  EXPECT_FLOAT_EQ(r.slots[2].hue, 200);
  EXPECT_FLOAT_EQ(r.slots[2].lmax, 0.8f);
  EXPECT_EQ(r.width, 200);
  EXPECT_EQ(r.iso, 0);
  EXPECT_EQ(r.keepSmall, 1);
  EXPECT_EQ(r.scaleAuto, 1);
  EXPECT_FLOAT_EQ(r.satMin, 0.24f);
  EXPECT_FLOAT_EQ(r.abTau, 4.1f);
  EXPECT_FLOAT_EQ(r.panY, 0.25f);
  EXPECT_FLOAT_EQ(r.fadeMs, 400);
}

TEST_F(FfiTrackerEngineTest, SmallImageGrowsItsBufferOnce) {
  void* h = handleOf(*engine);
  // A size of 0 means no image even though width and height are set, and no buffer is made for it.
  fake->setSmall(h, 4, 2, 0);
  EXPECT_FALSE(engine->readSmall());
  EXPECT_EQ(engine->smallCapacity(), 0u);

  fake->setSmall(h, 4, 2, 32);
  // Clears the call counter that the read above raised; the tracker keeps its image.
  fake->reset();
  auto image = engine->readSmall();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 4);
  EXPECT_EQ(image->height, 2);
  ASSERT_EQ(image->pixels.size(), 32u);
  EXPECT_EQ(image->pixels[31], 31);
  EXPECT_EQ(fake->readSmallCalls(), 2);  // the measuring call and the copy
  EXPECT_EQ(engine->smallCapacity(), 32u);

  fake->setSmall(h, 2, 2, 16);
  ASSERT_TRUE(engine->readSmall());
  // The counter goes from 2 to 3 because 16 bytes fit into the 32 at hand: one call both measures
  // and copies, and the buffer does not shrink.
  EXPECT_EQ(fake->readSmallCalls(), 3);  // fits the buffer it has
  EXPECT_EQ(engine->smallCapacity(), 32u);
}

TEST_F(FfiTrackerEngineTest, AutotuneStateCodesAreClamped) {
  // Codes outside the known range end at its limits, so 7 reads as ready and -2 as idle, while 1
  // and 2 map directly.
  const struct {
    int32_t code;
    AutotuneState state;
  } cases[] = {{7, AutotuneState::ready},
               {-2, AutotuneState::idle},
               {1, AutotuneState::recording},
               {2, AutotuneState::analysing}};
  for (const auto& c : cases) {
    fake->setAutotune(handleOf(*engine), c.code, 0.5f);
    const AutotuneStatus s = engine->autotuneStatus();
    EXPECT_EQ(s.state, c.state) << c.code;
    EXPECT_DOUBLE_EQ(s.progress, 0.5);
  }
}

TEST_F(FfiTrackerEngineTest, ReportsMustBeUtf8JsonObjects) {
  void* h = handleOf(*engine);
  EXPECT_FALSE(engine->takeAutotuneReport());  // none ready
  const std::string valid = R"({"ok": true, "notes": ["a"], "settings": {"hue": 30}})";
  fake->setReport(h, valid.data(), static_cast<int32_t>(valid.size()));
  const auto report = engine->takeAutotuneReport();
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["settings"]["hue"], 30);
  // Valid JSON that is not an object counts as no report; text that cannot be read as JSON throws
  // instead.
  const std::string list = "[1, 2]";
  fake->setReport(h, list.data(), static_cast<int32_t>(list.size()));
  EXPECT_FALSE(engine->takeAutotuneReport());
  // In the first text, C3 opens a two-byte sequence that 28 cannot continue. The second ends
  // before its value. In the third, ED A0 80 would be the surrogate D800, which UTF-8 does not
  // allow.
  for (const std::string& bad : {std::string("{\"notes\": [\"\xC3\x28\"]}"), std::string("{\"a\":"),
                                 std::string("{\"\xED\xA0\x80\": 1}")}) {
    fake->setReport(h, bad.data(), static_cast<int32_t>(bad.size()));
    EXPECT_THROW(engine->takeAutotuneReport(), std::runtime_error);
  }
}

TEST_F(FfiTrackerEngineTest, DisposeRunsOnceInItsOrderOffTheMainLoop) {
  // Clears what creating the engine in SetUp has logged, so the log compared below holds the
  // dispose alone.
  fake->reset();
  finish(engine->dispose(), poster);
  // The order matters: once the tracker is destroyed, there is nothing left to take the callback
  // off.
  EXPECT_EQ(fake->calls(), "callback-off destroy");
  EXPECT_EQ(fake->destroysOffMain(), 1);
  EXPECT_TRUE(engine->disposed());
  // A second dispose must also come to its end, but without a second destroy.
  finish(engine->dispose(), poster);
  EXPECT_EQ(fake->destroys(), 1);

  // An unchanged counter after the next call shows that a disposed engine answers by itself and
  // does not reach for the freed tracker.
  const int stateCalls = fake->stateCalls();
  const AutotuneStatus s = engine->autotuneStatus();
  EXPECT_EQ(s.state, AutotuneState::idle);
  EXPECT_EQ(s.progress, 0);
  EXPECT_EQ(fake->stateCalls(), stateCalls);
  EXPECT_FALSE(engine->readSmall());
  EXPECT_FALSE(engine->takeAutotuneReport());
  engine.reset();
  // The destructor after a dispose finds the tracker gone and leaves it at that.
  EXPECT_EQ(fake->destroys(), 1);
}

// Under ThreadSanitizer this is what shows a worker calling into a freed
// engine or trampoline.
TEST_F(FfiTrackerEngineTest, DestroyedWhileItsWorkerRunsLeavesNoCallBehind) {
  void* h = handleOf(*engine);
  const QvvisResult one = resultWithSeq(1);
  fake->setResult(h, &one);
  int events = 0;
  auto sub = engine->results().subscribe([&](const TrackerResult&) { ++events; });
  // The wait for 50 rounds below makes sure that the engine is destroyed while callbacks are in
  // full flow.
  fake->startWorker(h);
  while (fake->workerCalls(h) < 50) std::this_thread::yield();
  fake->reset();
  engine.reset();  // joins the worker here
  EXPECT_EQ(fake->destroys(), 1);
  // Unlike dispose, the destructor destroys the tracker on the thread that calls it.
  EXPECT_EQ(fake->destroysOffMain(), 0);
  // Proves that notices were still queued, so the drain below really does run some for an engine
  // that is gone.
  EXPECT_GT(poster.pending(), 0u);
  poster.drain();  // notifications queued before the destroy find nothing
  EXPECT_EQ(events, 0);
}

TEST_F(FfiTrackerEngineTest, CallbackSlotsAreReusedAfterRelease) {
  std::vector<std::unique_ptr<FfiTrackerEngine>> more;
  // Starts at 1 because the fixture's engine already holds a slot; the loop takes the remaining
  // kSlots - 1.
  for (int i = 1; i < FfiTrackerEngine::kSlots; ++i) {
    more.push_back(FfiTrackerEngine::create(bindings, poster));
    ASSERT_TRUE(more.back());
  }
  // With the slots used up, create gives null instead of sharing one.
  EXPECT_FALSE(FfiTrackerEngine::create(bindings, poster));
  // The slot is free once the dispose has ended, even though the engine object itself still lives
  // in more.
  finish(more.back()->dispose(), poster);
  EXPECT_TRUE(FfiTrackerEngine::create(bindings, poster));
}

}  // namespace
}  // namespace qv::tracking
