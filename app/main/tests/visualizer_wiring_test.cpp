// The root's visualizer: the renderer or its unavailable stand-in, the
// stage-visibility preference and the reader over the renderer.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <regex>

#include "base/completer.h"
#include "base/detached_task.h"
#include "base/virtual_scheduler.h"
#include "lifecycle/app_exit_coordinator.h"
#include "main/wiring/visualizer_wiring.h"
#include "native_visualizer/ffi_native_renderer.h"
#include "native_visualizer/native_visualizer_controller.h"
#include "persistence/app_persistence.h"
#include "reader/reader_controller.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;

// A plain store whose reads wait until the test answers them.
class HeldStore final : public persistence::AppPersistence {
 public:
  explicit HeldStore(base::Scheduler& s) : scheduler(s) {}
  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    // The key is recorded before the coroutine suspends, so a test can check which key was asked
    // for while the answer is still held back.
    reads.push_back(key);
    // One read is held at a time: another read would replace the completer that the earlier one
    // still awaits, so a test answers the first before it causes a second.
    pending = std::make_unique<base::Completer<std::optional<std::string>>>(scheduler);
    co_return co_await *pending;
  }
  QCoro::Task<void> write(std::string key, std::string value) override {
    // The attempt is recorded before the failure is thrown, so a write that fails still counts in
    // `writes`.
    writes.emplace_back(std::move(key), std::move(value));
    if (failWrites) throw std::runtime_error("disk full");
    co_return;
  }
  QCoro::Task<void> remove(std::string) override { co_return; }
  base::Scheduler& scheduler;
  std::unique_ptr<base::Completer<std::optional<std::string>>> pending;
  std::vector<std::string> reads;
  std::vector<std::pair<std::string, std::string>> writes;
  bool failWrites = false;
};

// Gives the bindings a texture host that attaches nothing, so the tests need no texture registrar
// and no window.
class NoTextures final : public visualizer::NativeVisualizerTextureHost {
 public:
  QCoro::Task<std::optional<visualizer::NativeVisualizerTexture>> attachRenderer(
      std::uintptr_t) override {
    co_return std::nullopt;
  }
  QCoro::Task<> detachRenderer(std::uintptr_t) override { co_return; }
};

// The library is opened when the returned function is called, not here, so a test can still reset
// the double first.
RendererBindingsOpener doubleLibrary() {
  return [] {
    return visualizer::FfiNativeVisualizerBindings::open(QV_RENDERER_DOUBLE,
                                                         std::make_unique<NoTextures>());
  };
}
RendererBindingsOpener missingLibrary() {
  return [] {
    return visualizer::FfiNativeVisualizerBindings::open("/nonexistent/liblumastage_plugin.so",
                                                         std::make_unique<NoTextures>());
  };
}

// The double's own controls, looked up once by name.
struct DoubleControls {
  // Declared first because the initialisers below look their symbols up through it. Loading a
  // library twice by the same path yields the same copy, so these controls share their state with
  // the renderer opened from that path. The handle is not closed, so that state outlives a test,
  // and each test that uses the double calls `reset` before building its rig.
  void* lib = dlopen(QV_RENDERER_DOUBLE, RTLD_NOW | RTLD_LOCAL);
  template <class F>
  F fn(const char* name) const {
    // The cast is unchecked: the type given as `F` must match the exported function exactly, and a
    // name the library lacks gives a null pointer that crashes when called.
    return reinterpret_cast<F>(dlsym(lib, name));
  }
  void (*reset)(std::uint32_t, int) = fn<void (*)(std::uint32_t, int)>("qvv_test_reset");
  int (*destroyed)() = fn<int (*)()>("qvv_test_destroyed");
  int (*sentCount)() = fn<int (*)()>("qvv_test_sent_count");
  void (*sent)(int, std::uint8_t*) = fn<void (*)(int, std::uint8_t*)>("qvv_test_sent");
  int (*uploads)() = fn<int (*)()>("qvv_test_uploads");
  std::uint32_t (*uploadPoints)(int) = fn<std::uint32_t (*)(int)>("qvv_test_upload_points");
  // The last two arguments are the event's payload and its size in bytes, or null and 0 for an
  // event without one.
  void (*pushWorker)(std::uint32_t, std::int32_t, std::int32_t, double, std::uint32_t,
                     const std::uint8_t*, std::uint32_t) =
      fn<void (*)(std::uint32_t, std::int32_t, std::int32_t, double, std::uint32_t,
                  const std::uint8_t*, std::uint32_t)>("qvv_test_push_worker");
};

// Builds the wiring over virtual time, a held store and a recorded visibility callback. The
// lambdas capture `this`, so a rig must stay where it was constructed. Without an argument it runs
// with no renderer library.
struct Rig {
  explicit Rig(RendererBindingsOpener open = missingLibrary()) {
    wiring = std::make_unique<VisualizerWiring>(
        VisualizerWiring::Context{scheduler, scheduler.clock(), std::move(open),
                                  [this] { return storesSet ? &store : nullptr; },
                                  [this](bool visible) { applied.push_back(visible); }, ""});
  }
  // The reader over a started renderer, active on a stage of this size.
  reader::ReaderController& startReader(int width, int height) {
    // The renderer is created before the reader that runs over it, and its start is given a turn
    // of the scheduler before the reader becomes active and learns its stage.
    wiring->createRenderer();
    wiring->createReader();
    base::runDetached(wiring->renderer()->initialize(), "test");
    // Advancing by zero runs the work that is already due without moving the virtual clock.
    scheduler.advance(std::chrono::milliseconds(0));
    reader::ReaderController& reader = *wiring->reader();
    reader.setActive(true);
    reader.setStage({static_cast<double>(width), static_cast<double>(height)}, false, 1.0);
    return reader;
  }
  // A script line's snapshot, without words or reactions.
  nlohmann::json scriptLine(const std::string& text, const std::string& lineId, int revision) {
    // The server time comes from the virtual clock, so the snapshot is exactly current for the
    // reader. To stand for a new line, a caller passes a new line id and a higher revision.
    return {{"type", "snapshot"},
            {"epoch", "e1"},
            {"serverNow", scheduler.clock().nowMs()},
            {"source", "script"},
            {"text", text},
            {"lineId", lineId},
            {"revision", revision},
            {"words", nlohmann::json::array()},
            {"reactions", nlohmann::json::array()}};
  }

  // Member order matters: the store needs the scheduler at construction, and the wiring comes last
  // so that it is destroyed first, while everything it refers to still exists.
  base::VirtualScheduler scheduler;
  HeldStore store{scheduler};
  // Read through the context's lambda, so a test can take the store away after the wiring is
  // built.
  bool storesSet = true;
  // Each visibility the wiring applied, in order; an empty list means that it left the stage
  // alone.
  std::vector<bool> applied;
  std::unique_ptr<VisualizerWiring> wiring;
};

TEST(VisualizerWiring, WithoutTheLibraryTheStageHearsTheReasonOncePerStart) {
  Rig rig;
  rig.wiring->createRenderer();
  auto* unavailable = dynamic_cast<UnavailableRenderer*>(rig.wiring->renderer());
  ASSERT_NE(unavailable, nullptr);
  EXPECT_EQ(unavailable->reason(),
            "Native visualizer is unavailable: its renderer is not installed");
  std::vector<visualizer::RendererEvent> events;
  base::Subscription sub = unavailable->events().subscribe(
      [&](const visualizer::RendererEvent& e) { events.push_back(e); });
  base::runDetached(unavailable->initialize(), "test");
  base::runDetached(unavailable->initialize(), "test");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[0].ok);
  EXPECT_EQ(events[0].message, unavailable->reason());
  // A repeated disposal is harmless, and a start after it stays silent, which keeps the count at
  // two.
  base::runDetached(unavailable->dispose(), "test");
  base::runDetached(unavailable->dispose(), "test");
  base::runDetached(unavailable->initialize(), "test");
  EXPECT_EQ(events.size(), 2u);

  // Everything else runs: the reader's commands go nowhere.
  rig.wiring->createReader();
  ASSERT_NE(rig.wiring->reader(), nullptr);
  EXPECT_FALSE(rig.wiring->controller()->cycleBackground());
}

TEST(VisualizerWiring, StoredVisibilityAppliesUnlessTheUserChoseFirst) {
  struct Case {
    std::optional<std::string> stored;
    std::vector<bool> applied;
  };
  // Only the exact text "false" hides the stage. An empty or unknown text such as "no" shows it,
  // while a missing value makes no call at all, which is different from applying true.
  const Case cases[] = {
      {"false", {false}}, {"true", {true}}, {"", {true}}, {"no", {true}}, {std::nullopt, {}}};
  for (const Case& c : cases) {
    Rig rig;
    rig.wiring->restoreStageVisibility();
    ASSERT_EQ(rig.store.reads, (std::vector<std::string>{"visualizer.preference.v1"}));
    rig.store.pending->complete(c.stored);
    rig.scheduler.advance(0ms);
    EXPECT_EQ(rig.applied, c.applied) << c.stored.value_or("(none)");
  }

  // The user chooses while the read is still pending. The stored "false" arrives afterwards and
  // must be dropped, so `applied` holds just the user's true.
  Rig rig;
  rig.wiring->restoreStageVisibility();
  rig.wiring->chooseStageVisibility(true);
  rig.store.pending->complete("false");
  rig.scheduler.advance(0ms);
  EXPECT_EQ(rig.applied, (std::vector<bool>{true}));
  EXPECT_EQ(rig.store.writes.back(),
            (std::pair<std::string, std::string>{"visualizer.preference.v1", "true"}));
  // A failed write is ignored; without stores nothing is written.
  rig.store.failWrites = true;
  // The choice takes effect whether or not it can be saved. The writes are "true" and the failed
  // "false", which makes two, and the third choice finds no store, yet all three reach `applied`.
  rig.wiring->chooseStageVisibility(false);
  rig.storesSet = false;
  rig.wiring->chooseStageVisibility(true);
  rig.scheduler.advance(0ms);
  EXPECT_EQ(rig.store.writes.size(), 2u);
  EXPECT_EQ(rig.applied, (std::vector<bool>{true, false, true}));
}

TEST(VisualizerWiring, TheReaderRunsOverTheRendererAndExitReleasesIt) {
  const DoubleControls lib;
  auto reset = lib.reset;
  auto destroyed = lib.destroyed;
  auto sent = lib.sentCount;
  // Clears what earlier tests left in the library, so that the count of destroyed renderers below
  // is this test's own.
  reset(8, 0);
  Rig rig(doubleLibrary());
  rig.wiring->createRenderer();
  ASSERT_NE(dynamic_cast<visualizer::FfiNativeRenderer*>(rig.wiring->renderer()), nullptr);
  rig.wiring->createReader();
  base::runDetached(rig.wiring->renderer()->initialize(), "test");
  rig.scheduler.advance(0ms);

  // A version-4 id, the same for the whole run.
  const std::string id = rig.wiring->liveClientId();
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;

  // The live maps reach the reader; the idle background cycle reaches the
  // renderer library.
  rig.wiring->liveTap()(nlohmann::ordered_json{{"type", "snapshot"},
                                               {"epoch", "e1"},
                                               {"serverNow", rig.scheduler.clock().nowMs()},
                                               {"source", "idle"},
                                               {"text", ""},
                                               {"lineId", ""},
                                               {"revision", 1},
                                               {"words", nlohmann::json::array()},
                                               {"reactions", nlohmann::json::array()}});
  rig.scheduler.advance(0ms);
  EXPECT_TRUE(rig.wiring->reader()->latest().has_value());
  rig.wiring->reader()->setActive(true);
  // Compared with a count taken just before, because starting up may already have sent records.
  // The 15 seconds are virtual and cost no real waiting.
  const int before = sent();
  rig.scheduler.advance(15000ms);
  EXPECT_GT(sent(), before);

  // The exit step releases the renderer, so it is already destroyed when the exit is answered. The
  // controller then refuses commands, and the later `dispose` drops the reader without destroying
  // the renderer a second time.
  AppExitCoordinator exit([&] { return std::vector<AppExitStep>{rig.wiring->exitStep()}; },
                          rig.scheduler);
  bool answered = false;
  exit.requestExit([&](AppExitResponse) { answered = true; });
  rig.scheduler.advance(0ms);
  EXPECT_TRUE(answered);
  EXPECT_EQ(destroyed(), 1);
  EXPECT_FALSE(rig.wiring->controller()->cycleBackground());
  rig.wiring->dispose();
  rig.scheduler.advance(0ms);
  EXPECT_EQ(rig.wiring->reader(), nullptr);
  EXPECT_EQ(destroyed(), 1);
}

}  // namespace
}  // namespace qv::app

namespace qv::app {
namespace {

// The reader over the real controller, pipeline and renderer: a script
// line is sampled, uploaded and slid in; the stage's opacities come back.
TEST(VisualizerWiring, AScriptLineReachesTheRendererAndItsOpacitiesComeBack) {
  const DoubleControls lib;
  auto reset = lib.reset;
  auto uploads = lib.uploads;
  auto uploadPoints = lib.uploadPoints;
  auto sentCount = lib.sentCount;
  auto sent = lib.sent;
  auto pushWorker = lib.pushWorker;
  reset(8, 0);
  Rig rig(doubleLibrary());
  reader::ReaderController& reader = rig.startReader(1000, 600);
  rig.wiring->receiveLiveMap(rig.scriptLine("Hello world", "l1", 1));
  rig.scheduler.advance(0ms);
  ASSERT_EQ(uploads(), 1);
  EXPECT_GT(uploadPoints(0), 100u);
  // `sent` fills this buffer with one whole record, so it must hold 48 bytes. Fields are copied
  // out by byte offset, which avoids misaligned access: the type at 4, the slide at 8 and the
  // immediate flag at 16.
  std::uint8_t record[48];
  sent(sentCount() - 1, record);
  std::uint32_t type, immediate;
  std::memcpy(&type, record + 4, 4);
  std::memcpy(&immediate, record + 16, 4);
  // The first line has no earlier one to slide away from, so it is placed at once, with the flag
  // at 1; the second line below is sent with 0.
  EXPECT_EQ(type, 14u);
  EXPECT_EQ(immediate, 1u);

  // These values are exact in binary, so they can be compared for equality after widening from
  // float to double. The payload is three floats, 12 bytes.
  const float opacities[] = {0.25f, 0.5f, 1.f};
  pushWorker(7, 0, 0, 0, 2, reinterpret_cast<const std::uint8_t*>(opacities), sizeof opacities);
  rig.scheduler.advance(16ms);
  ASSERT_EQ(reader.sentences().size(), 1u);
  EXPECT_EQ(reader.sentences()[0]->charOpacity.value(), (std::vector<double>{0.25, 0.5, 1.0}));

  // The next line keeps the previous one and slides; the committed slide
  // away from slot 0 hides it.
  rig.wiring->receiveLiveMap(rig.scriptLine("Second line", "l2", 2));
  rig.scheduler.advance(0ms);
  ASSERT_EQ(uploads(), 2);
  ASSERT_EQ(reader.sentences().size(), 2u);
  sent(sentCount() - 1, record);
  std::int32_t slide;
  std::memcpy(&slide, record + 8, 4);
  std::memcpy(&immediate, record + 16, 4);
  EXPECT_EQ(slide, 1);
  EXPECT_EQ(immediate, 0u);
  // The last event carries slot 1, the target of the slide record just checked. Only after it is
  // the first sentence hidden, while the second stays visible.
  pushWorker(6, 0, 0, 0, 2, nullptr, 0);
  pushWorker(5, 1, 0, 0, 0, nullptr, 0);
  rig.scheduler.advance(16ms);
  EXPECT_FALSE(reader.sentences()[0]->visible);
  EXPECT_TRUE(reader.sentences()[1]->visible);
}

}  // namespace
}  // namespace qv::app

namespace qv::app {
namespace {

// Reactions and fireworks shows from the live maps become the library's
// records once the stage has told the renderer its size.
TEST(VisualizerWiring, ReactionsAndShowsReachTheRendererAsRecords) {
  const DoubleControls lib;
  auto reset = lib.reset;
  auto sentCount = lib.sentCount;
  auto sent = lib.sent;
  reset(8, 0);
  Rig rig(doubleLibrary());
  rig.startReader(800, 400);
  ASSERT_TRUE(rig.wiring->controller()->resize(false, 800, 400, 1.0));  // as the stage view does

  const std::int64_t now = rig.scheduler.clock().nowMs();
  nlohmann::json m = rig.scriptLine("Line", "l1", 1);
  // The position is a fraction of the stage: on 800 by 400, x 0.5 becomes 400 and y 0.25 becomes
  // 100, as checked at the end.
  m["reactions"] = nlohmann::json::array(
      {{{"id", 4}, {"at", now}, {"x", 0.5}, {"y", 0.25}, {"seed", 40}, {"clientId", "someone"}}});
  // The show began 12.3 seconds ago and has 20 left, which agrees with its duration of 32.3, so
  // the renderer must join it at position 12.3 instead of at its beginning.
  m["show"] = {{"id", 1},
               {"seed", 5},
               {"startedAt", now - 12300},
               {"endsAt", now + 20000},
               {"duration", 32.3}};
  // Skips the records sent while the reader started and the stage was sized.
  const int from = sentCount();
  rig.wiring->receiveLiveMap(m);
  rig.scheduler.advance(0ms);

  struct Record {
    std::uint32_t type, command;
    std::int64_t seed;
    double duration, position;
    float x, y;
  };
  std::vector<Record> records;
  for (int i = from; i < sentCount(); ++i) {
    std::uint8_t r[48];
    sent(i, r);
    Record rec{};
    // The two record types lay out the same bytes differently: offset 8 is the command in type 10
    // but x in type 9. Both readings are taken here, and only those that fit `type` mean anything.
    std::memcpy(&rec.type, r + 4, 4);
    std::memcpy(&rec.command, r + 8, 4);
    std::memcpy(&rec.seed, r + 16, 8);
    std::memcpy(&rec.duration, r + 24, 8);
    std::memcpy(&rec.position, r + 32, 8);
    std::memcpy(&rec.x, r + 8, 4);
    std::memcpy(&rec.y, r + 12, 4);
    // The script line sends records of its own, which would upset the count and the order checked
    // below.
    if (rec.type == 9 || rec.type == 10) records.push_back(rec);
  }
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].type, 10u);  // start, then sync, then the blast
  EXPECT_EQ(records[0].command, 1u);
  EXPECT_EQ(records[0].seed, 5);
  EXPECT_DOUBLE_EQ(records[0].duration, 32.3);
  // The position is worked out from clock times, so it is compared with a tolerance.
  EXPECT_NEAR(records[0].position, 12.3, 1e-9);
  EXPECT_EQ(records[1].command, 2u);
  EXPECT_EQ(records[2].type, 9u);
  EXPECT_EQ(records[2].x, 400.f);
  EXPECT_EQ(records[2].y, 100.f);
  EXPECT_EQ(records[2].seed, 40);
}

}  // namespace
}  // namespace qv::app
