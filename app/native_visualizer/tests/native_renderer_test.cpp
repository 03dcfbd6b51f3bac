// The renderer and its controller over a test double of the plug-in's
// exported interface, on virtual time.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/completer.h"
#include "base/detached_task.h"
#include "base/virtual_scheduler.h"
#include "engine/in_process_messenger.h"
#include "engine/method_channel.h"
#include "engine/tests/test_support.h"
#include "native_visualizer/ffi_native_renderer.h"
#include "native_visualizer/native_visualizer_controller.h"
#include "native_visualizer/tests/renderer_double.h"

namespace qv::visualizer {
namespace {

using namespace std::chrono_literals;

using testing::Double;

// Answers attach and detach when the test says so; records the order.
class HeldTextureHost final : public NativeVisualizerTextureHost {
 public:
  explicit HeldTextureHost(base::Scheduler& s) : scheduler(s) {}
  // Logs the call, then waits on a fresh completer. With an answer or a failure set it is settled
  // before the wait; with neither, the attach stays pending until the test completes it through
  // the attach member.
  QCoro::Task<std::optional<NativeVisualizerTexture>> attachRenderer(std::uintptr_t) override {
    log.push_back("attach");
    attach = std::make_unique<base::Completer<std::optional<NativeVisualizerTexture>>>(scheduler);
    if (answer) attach->complete(*answer);
    if (fail) attach->failWith(std::runtime_error("attach failed"));
    co_return co_await *attach;
  }
  QCoro::Task<> detachRenderer(std::uintptr_t) override {
    log.push_back("detach");
    co_return;
  }
  base::Scheduler& scheduler;
  // Two levels of optional: an empty outer one means no answer yet, an empty inner one means the
  // attach succeeded but gave no texture.
  std::optional<std::optional<NativeVisualizerTexture>> answer =
      std::optional<NativeVisualizerTexture>(NativeVisualizerTexture{42, 4});
  bool fail = false;
  // Kept as a member so that a test can answer from outside. A further attach replaces it, so only
  // the latest can be answered.
  std::unique_ptr<base::Completer<std::optional<NativeVisualizerTexture>>> attach;
  std::vector<std::string> log;
};

// Counts up once the task has finished, which lets a test see whether a release is still waiting.
// The counter is a shared pointer taken by value, so the coroutine keeps it alive by itself.
QCoro::Task<> track(QCoro::Task<> task, std::shared_ptr<int> done) {
  co_await std::move(task);
  ++*done;
}

// Holds a renderer over the doubled library, on virtual time, and collects its events. Members are
// destroyed in reverse order: the subscription goes first, then the events it writes to, then the
// renderer, and the scheduler the renderer refers to outlives them.
struct Rig {
  explicit Rig(std::uint32_t abi = 8) {
    // The reset must come before the renderer is made, so that it meets the chosen version and
    // empty queues.
    lib.reset(abi, 0);
    auto owned = std::make_unique<HeldTextureHost>(scheduler);
    // Taken before ownership moves into the bindings; the pointer must not be used once they are
    // gone.
    host = owned.get();
    renderer = std::make_unique<FfiNativeRenderer>(
        FfiNativeVisualizerBindings::open(QV_RENDERER_DOUBLE, std::move(owned)), scheduler);
    // Subscribed before start(), so events sent during initialization are caught too.
    sub = renderer->events().subscribe([this](const RendererEvent& e) { events.push_back(e); });
  }
  void start() {
    base::runDetached(renderer->initialize(), "test");
    // Runs what is due now without moving the clock, which lets the immediate attach answer
    // through but leaves timed polling for later.
    scheduler.advance(0ms);
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    // Events without a message get a dash, so positions in this list match those in events.
    for (const RendererEvent& e : events) out.push_back(e.message.value_or("-"));
    return out;
  }

  Double lib;
  base::VirtualScheduler scheduler;
  HeldTextureHost* host = nullptr;
  std::unique_ptr<FfiNativeRenderer> renderer;
  std::vector<RendererEvent> events;
  base::Subscription sub;
};
struct RendererTest : ::testing::Test, Rig {};

TEST(RendererBindings, ALibraryWithoutAFunctionOrAbsentFails) {
  // Turns the outcome into text: the error's message, or "opened" when nothing was thrown, so a
  // missing exception shows up as a failed comparison.
  const auto failure = [](const std::string& file) {
    try {
      FfiNativeVisualizerBindings::open(file, nullptr);
    } catch (const NativeVisualizerError& e) {
      return std::string(e.what());
    }
    return std::string("opened");
  };
  // This build of the double lacks the one function, so the error must name it.
  EXPECT_EQ(failure(QV_RENDERER_DOUBLE_NOSEND), "missing function qvv_renderer_send");
  // No loader text (paths, file errors) reaches the stage.
  EXPECT_EQ(failure("/nonexistent/liblumastage_plugin.so"), kRendererMissing);
  // The product looks only beside the executable (tests/ holds no plug-in).
  const std::string path = rendererLibraryPath();
  // Only the end is compared, because the folder depends on where the test binary was built.
  EXPECT_EQ(path.substr(path.size() - std::string("/liblumastage_plugin.so").size()),
            "/liblumastage_plugin.so");
  EXPECT_EQ(path.front(), '/');
  try {
    FfiNativeVisualizerBindings::openForCurrentPlatform(nullptr);
    ADD_FAILURE() << "opened";
  } catch (const NativeVisualizerError& e) {
    EXPECT_STREQ(e.what(), kRendererMissing);
  }
}

// The same rig with a library that reports version 7.
struct OldAbiTest : ::testing::Test, Rig {
  OldAbiTest() : Rig(7) {}
};
TEST_F(OldAbiTest, AWrongVersionReportsOnceAndStartsNothing) {
  start();
  // A full second passes so that a repeated report would show up in the list.
  scheduler.advance(1000ms);
  EXPECT_EQ(messages(), (std::vector<std::string>{"Native visualizer ABI 7 is not 8"}));
  EXPECT_FALSE(events[0].ok);
  // The version is checked before anything is created, so there is no handle to send to either.
  EXPECT_EQ(lib.created(), 0);
  EXPECT_FALSE(renderer->send(VisualizerPause{}));
}

TEST_F(RendererTest, StartsOnceAttachesAndShowsTheTexture) {
  start();
  // The second start must change nothing: one creation and one attach are expected below.
  start();
  // Long enough for an event poll: the double queues the texture event when the id is set, and the
  // renderer learns of it by polling.
  scheduler.advance(300ms);
  EXPECT_EQ(lib.created(), 1);
  EXPECT_EQ(host->log, (std::vector<std::string>{"attach"}));
  EXPECT_EQ(lib.textureId(), 42);
  EXPECT_EQ(renderer->currentTextureId(), 42);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().message, "Native visualizer control ready");
  EXPECT_EQ(events.back(), (RendererEvent{true, 42, std::nullopt}));
}

TEST_F(RendererTest, AttachWithoutTextureOrFailingFallsBack) {
  struct Case {
    bool noTexture;
    bool fail;
    bool refuseId;
    std::uint32_t fallback;  // backend << 8 | reason
  };
  // All cases report backend 4. An attach without a texture gives reason 1, so 4 << 8 | 1 = 1025;
  // a failed attach and a refused texture id both give reason 2, so 1026.
  for (const Case c : {Case{true, false, false, 4 << 8 | 1}, Case{false, true, false, 4 << 8 | 2},
                       Case{false, false, true, 4 << 8 | 2}}) {
    // A new rig for each case resets the double, so the counts below start from zero. The
    // fixture's own rig is not started here.
    Rig rig;
    if (c.noTexture) rig.host->answer = std::optional<NativeVisualizerTexture>();
    // The answer has to be cleared as well, or the completer would be completed before it is
    // failed.
    if (c.fail) rig.host->answer.reset(), rig.host->fail = true;
    if (c.refuseId) rig.lib.textureAnswer(0);
    rig.start();
    rig.scheduler.advance(300ms);
    ASSERT_EQ(rig.lib.fallbackCount(), 1);
    EXPECT_EQ(rig.lib.fallback(0), c.fallback);
    EXPECT_EQ(rig.messages().back(), "Native visualizer fallback (backend 4, reason " +
                                         std::to_string(c.fallback & 0xFF) + ")");
    // A failed attach is still detached on release; no texture is not.
    base::runDetached(rig.renderer->dispose(), "test");
    rig.scheduler.advance(0ms);
    // One entry is the attach alone, two are attach and detach.
    EXPECT_EQ(rig.host->log.size(), c.noTexture ? 1u : 2u);
    EXPECT_EQ(rig.lib.destroyed(), 1);
  }
}

TEST_F(RendererTest, AFallbackParksTheTextureUntilTheNextFrame) {
  start();
  scheduler.advance(300ms);
  ASSERT_EQ(renderer->currentTextureId(), 42);
  // Same packing as the double uses itself: backend 4 in the upper 32 bits, reason 2 in the lower.
  lib.pushEvent(6, 0, (4ull << 32) | 2);
  scheduler.advance(250ms);
  EXPECT_EQ(renderer->currentTextureId(), std::nullopt);
  EXPECT_EQ(events.back().message, "Native visualizer fallback (backend 4, reason 2)");
  // A frame event is enough to bring back texture 42: the id was set aside, not forgotten, and no
  // second attach is needed. Its two values come through in the event.
  lib.pushEvent(7, 1200, 3);
  scheduler.advance(250ms);
  EXPECT_EQ(renderer->currentTextureId(), 42);
  EXPECT_EQ(events.back(), (RendererEvent{true, 42, std::nullopt, 1200, 3}));
  // Both events are read within the same 250 ms and must be reported in the order they were
  // queued, hence the look at the last two messages.
  lib.pushEvent(8, 0, 4);
  lib.pushEvent(2, 0, 0);
  scheduler.advance(250ms);
  EXPECT_EQ(messages()[messages().size() - 2], "Native visualizer backend lost (4)");
  EXPECT_EQ(messages().back(), "Native visualizer stopped");
  EXPECT_EQ(renderer->currentTextureId(), std::nullopt);
}

TEST_F(RendererTest, WorkerEventsComeAtMost256ATick) {
  start();
  int seen = 0;
  base::Subscription counting =
      renderer->workerEvents().subscribe([&](const VisualizerWorkerEvent&) { ++seen; });
  // 300 events exceed one tick's limit: 256 arrive in the first 16 ms and the other 44 in the
  // next, so none are lost.
  for (int i = 0; i < 300; ++i) lib.pushWorker(1, 0, 0, 60, 0, nullptr, 0);
  scheduler.advance(16ms);
  EXPECT_EQ(seen, 256);
  scheduler.advance(16ms);
  EXPECT_EQ(seen, 300);
}

TEST_F(RendererTest, ALargePayloadIsReadWithABiggerBufferAndABadOneStopsPolling) {
  start();
  std::vector<VisualizerWorkerEvent> seen;
  base::Subscription counting = renderer->workerEvents().subscribe(
      [&](const VisualizerWorkerEvent& e) { seen.push_back(e); });
  const std::string big(20000, 'a');
  // When the payload does not fit, the double answers -2 and keeps the record, so the text arrives
  // whole only if the renderer polls again with more room.
  lib.pushWorker(2, 0, 0, 0, 1, reinterpret_cast<const std::uint8_t*>(big.data()),
                 static_cast<std::uint32_t>(big.size()));
  scheduler.advance(16ms);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<VisualizerLabelEvent>(seen[0]).text.size(), 20000u);
  // The first record has a type the renderer cannot decode. The valid one queued behind it must
  // not arrive either, which shows that polling ended and did not merely skip a record.
  lib.pushWorker(12, 0, 0, 0, 0, nullptr, 0);
  lib.pushWorker(1, 0, 0, 60, 0, nullptr, 0);
  scheduler.advance(100ms);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(messages().back(), "Native visualizer worker event polling failed");
}

TEST_F(RendererTest, ReleaseWaitsForAPendingAttachThenDetachesAndDestroys) {
  // Without an answer the attach stays pending, so the release below meets it halfway.
  host->answer.reset();
  start();
  auto done = std::make_shared<int>(0);
  base::runDetached(track(renderer->dispose(), done), "test");
  scheduler.advance(0ms);
  EXPECT_FALSE(renderer->send(VisualizerPause{}));  // closing at once
  EXPECT_EQ(*done, 0);
  EXPECT_EQ(lib.destroyed(), 0);
  // Only now can the release go on: it detaches the texture that arrived late and then destroys
  // the renderer.
  host->attach->complete(NativeVisualizerTexture{42, 4});
  scheduler.advance(0ms);
  EXPECT_EQ(*done, 1);
  EXPECT_EQ(host->log, (std::vector<std::string>{"attach", "detach"}));
  EXPECT_EQ(lib.destroyed(), 1);
  // A released renderer cannot be started again, so the creation count stays at 1.
  base::runDetached(renderer->initialize(), "test");
  scheduler.advance(0ms);
  EXPECT_EQ(lib.created(), 1);
}

// Starts the renderer and lets the texture arrive before the controller is made, so that tests see
// only what the controller causes.
struct ControllerTest : RendererTest {
  ControllerTest() {
    start();
    scheduler.advance(300ms);
    controller = std::make_unique<NativeVisualizerController>(*renderer);
    // Commands sent up to here belong to the setup; sentTypes() counts from this point.
    base = lib.sentCount();
  }
  std::vector<std::uint32_t> sentTypes() {
    std::vector<std::uint32_t> types;
    for (int i = base; i < lib.sentCount(); ++i) types.push_back(lib.sentType(i));
    return types;
  }
  std::unique_ptr<NativeVisualizerController> controller;
  int base = 0;
};

TEST_F(ControllerTest, ResizeCapsTheRatioAndSendsOnlyChanges) {
  EXPECT_TRUE(controller->resize(false, 800, 600, 2.0));
  // The ratio is sent as a float at offset 16. The cap is 1.75 when the first argument is false
  // and 1.25 when it is true.
  EXPECT_EQ(lib.sentField<float>(lib.sentCount() - 1, 16), 1.75f);
  // The ratio is capped to 1.75 again, which equals the last size sent, so nothing goes out.
  EXPECT_FALSE(controller->resize(false, 800, 600, 2.0));
  // A ratio of 0 is replaced by 1.
  EXPECT_TRUE(controller->resize(false, 800, 600, 0));
  EXPECT_EQ(controller->lastResize(), (VisualizerResize{800, 600, 1.0}));
  EXPECT_TRUE(controller->resize(true, 800, 600, 2.0));
  EXPECT_EQ(controller->lastResize()->pixelRatio, 1.25);
  // A size without width is refused and leaves the last accepted one in place.
  EXPECT_FALSE(controller->resize(false, 0, 600, 1.0));
  EXPECT_EQ(controller->lastResize()->pixelRatio, 1.25);
  // Of the five calls, the repeated and the empty one sent nothing.
  EXPECT_EQ(sentTypes().size(), 3u);
}

TEST_F(ControllerTest, ActivityIsSentOnChangeOnly) {
  controller->setActive(false);
  controller->setActive(false);
  controller->setActive(true);
  // The controller begins as active, so the first call already is a change. Going inactive sends
  // two commands, 3 and 16, and going active sends one, 4; the repeated call adds none.
  EXPECT_EQ(sentTypes(), (std::vector<std::uint32_t>{3, 16, 4}));
}

TEST_F(ControllerTest, CommandsGoOutCheckedAndNotAfterDispose) {
  // The negative value is refused before sending, which is why the list below begins with type 5.
  EXPECT_FALSE(controller->send(VisualizerReactionBlast{1, 2, -1}));
  EXPECT_TRUE(controller->pointerClear());
  EXPECT_TRUE(controller->finishFireworksShow());
  EXPECT_TRUE(controller->triggerSlide(1, false));
  EXPECT_EQ(sentTypes(), (std::vector<std::uint32_t>{5, 10, 14}));
  EXPECT_EQ(lib.sentField<std::uint32_t>(base, 8), 6u);       // clear
  EXPECT_EQ(lib.sentField<std::uint32_t>(base + 1, 12), 1u);  // stopped early
  controller->dispose();
  EXPECT_FALSE(controller->cycleBackground());
}

TEST_F(ControllerTest, WorkerEventsFoldIntoNotifiers) {
  EXPECT_TRUE(controller->opacity(3).value().empty());
  int commits = 0;
  base::Subscription c = controller->slideCommitted().listen([&] { ++commits; });
  // Both values are exact in binary, so they compare equal after widening to double.
  const float op[] = {0.25f, 1.f};
  const std::string status = "Show 1/3";
  lib.pushWorker(1, 0, 0, 59.6, 0, nullptr, 0);
  lib.pushWorker(6, 0, 0, 0, 2, nullptr, 0);
  lib.pushWorker(5, 1, 0, 0, 0, nullptr, 0);
  lib.pushWorker(5, 1, 0, 0, 0, nullptr, 0);
  lib.pushWorker(7, 1, 0, 0, 2, reinterpret_cast<const std::uint8_t*>(op), 8);
  // Slot -1 matches no slot: slot 0 is still empty at the end.
  lib.pushWorker(7, -1, 0, 0, 2, reinterpret_cast<const std::uint8_t*>(op), 8);
  lib.pushWorker(8, 0, 1, 0, 1, reinterpret_cast<const std::uint8_t*>(status.data()),
                 static_cast<std::uint32_t>(status.size()));
  // The second number carries the running flag, here 0, so the flag falls while the empty text
  // leaves the earlier status standing.
  lib.pushWorker(8, 0, 0, 0, 1, nullptr, 0);
  // The eight records are well below a tick's limit, so one tick delivers them all.
  scheduler.advance(16ms);
  // 59.6 is rounded, not cut off.
  EXPECT_EQ(controller->fpsLabel().value(), "60 FPS");
  EXPECT_EQ(commits, 2);  // equal events still notify
  EXPECT_EQ(controller->slideCommitted().value(), (VisualizerSlideCommitted{1, 0}));
  EXPECT_FALSE(controller->slideTransitioning().value());
  EXPECT_EQ(controller->opacity(1).value(), (std::vector<double>{0.25, 1.0}));
  EXPECT_TRUE(controller->opacity(0).value().empty());
  EXPECT_EQ(controller->showStatus().value(), "Show 1/3");  // an empty text keeps it
  EXPECT_FALSE(controller->showRunning().value());
}

TEST_F(ControllerTest, UploadsPassThePointsAndRefuseTooMany) {
  // The third number of a point is an index into the list beside it, so 0 and 1 are valid for its
  // two entries.
  const TextSamples one{{{1, 2, 0}, {3, 4, 1}}, {0, 0}};
  EXPECT_TRUE(controller->uploadSentences({one, TextSamples{{}, {0}}}));
  EXPECT_EQ(lib.uploads(), 1);
  EXPECT_EQ(lib.uploadPoints(0), 2u);
  EXPECT_EQ(lib.uploadPoints(1), 0u);
  // One sentence above the limit of 1024. The double also refuses such a count without counting
  // it, so the returned false is what tells.
  EXPECT_FALSE(controller->uploadSentences(std::vector<TextSamples>(1025, one)));
  // Index 5 points past a list of one entry.
  EXPECT_FALSE(controller->uploadSentences({TextSamples{{{1, 2, 5}}, {0}}}));
  EXPECT_EQ(lib.uploads(), 1);
  // The last, refused call had one sentence and the accepted one had two, so a size of 1 shows
  // that the refused list is the one held.
  EXPECT_EQ(controller->sentences().size(), 1u);  // kept even when refused
}

// The texture host over the method channel, answered by a fake plug-in.
TEST(TextureHost, AnswersBecomeTexturesOrFormatErrors) {
  engine::InProcessMessenger messenger;
  engine::MethodChannel plugin(messenger.platformSide(), "native_visualizer/texture");
  // The handler below captures this by reference, so setting it before a call decides what that
  // call gets back.
  engine::EncodableValue answer;
  std::vector<std::int64_t> handles;
  plugin.setMethodCallHandler(
      [&](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
        const auto& args = *call.arguments.get<engine::EncodableMap>();
        // Reads the handle whichever integer width the codec chose for it.
        handles.push_back(args.at(engine::EncodableValue("rendererHandle")).longValue());
        result->success(call.method == "attachRenderer" ? answer : engine::EncodableValue());
      });
  MethodChannelNativeVisualizerTextureHost host(messenger.appSide());
  struct Case {
    engine::EncodableValue answer;
    std::string outcome;
  };
  using engine::EncodableMap;
  using engine::EncodableValue;
  // A null answer means no texture. Ids may come in 32 or 64 bits, as the second case mixes both,
  // but a negative id, a fractional one or an answer that is not a map is an error.
  const Case cases[] = {
      {EncodableValue(), "none"},
      {EncodableMap{{EncodableValue("textureId"), EncodableValue(7)},
                    {EncodableValue("backendId"), EncodableValue(std::int64_t{4})}},
       "7/4"},
      {EncodableMap{{EncodableValue("textureId"), EncodableValue(-1)},
                    {EncodableValue("backendId"), EncodableValue(4)}},
       "Invalid native visualizer texture result"},
      {EncodableMap{{EncodableValue("textureId"), EncodableValue(1.5)},
                    {EncodableValue("backendId"), EncodableValue(4)}},
       "Invalid native visualizer texture result"},
      {EncodableValue("texture"), "Invalid native visualizer texture result"},
  };
  for (const Case& c : cases) {
    answer = c.answer;
    auto outcome = std::make_shared<std::string>();
    // The coroutine takes its inputs as parameters, not captures: parameters are copied into its
    // frame, while captures would live in the lambda object and could be gone when it resumes.
    auto run = [](MethodChannelNativeVisualizerTextureHost* h,
                  std::shared_ptr<std::string> out) -> QCoro::Task<> {
      try {
        QCoro::Task<std::optional<NativeVisualizerTexture>> attaching = h->attachRenderer(99);
        const auto t = co_await std::move(attaching);
        *out = t ? std::to_string(t->textureId) + "/" + std::to_string(t->backendId) : "none";
      } catch (const std::exception& e) {
        *out = e.what();
      }
    };
    // The task starts running at once and goes on after the returned object is dropped. All its
    // ways out write some text, so a non-empty outcome marks the end.
    run(&host, outcome);
    ASSERT_TRUE(engine::testing::spinUntil([&] { return !outcome->empty(); }));
    EXPECT_EQ(*outcome, c.outcome);
  }
  // The number given to attachRenderer must reach the plug-in unchanged.
  EXPECT_EQ(handles.back(), 99);
}

}  // namespace
}  // namespace qv::visualizer
