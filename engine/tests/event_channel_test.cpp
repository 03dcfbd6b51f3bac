/*
 * Tests event streams between a plug-in on the platform side and a listener on the application
 * side, joined by an in-process messenger. Creating a listener sends a listen; the plug-in's
 * handler receives a sink, and what it sends there comes back as StreamEvents until the stream
 * ends or is cancelled. Messages are delivered by the event loop, so tests spin until the expected
 * state and then drain to show that nothing more follows. Several tests change sides while
 * messages are still under way, where old and new streams on one name could be confused.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine/event_channel.h"
#include "engine/in_process_messenger.h"
#include "engine/method_channel.h"
#include "test_support.h"

namespace qv::engine {
namespace {

using testing::drain;
using testing::spinUntil;

// The plug-in side of one stream: keeps the sink and records listen/cancel.
struct StreamPlugin {
  // The handlers capture `this`, so the object must stay where it was built and not be copied or
  // moved.
  explicit StreamPlugin(BinaryMessenger& messenger) : channel(messenger, "test/events") {
    channel.setStreamHandler({
        [this](const EncodableValue& args,
               std::unique_ptr<EventSink> s) -> std::optional<MethodError> {
          listens.push_back(args);
          // The listen is recorded even when refused. Returning here destroys the sink, so a
          // refused stream has none to send on.
          if (refuse) return MethodError{"refused", "not now", {}};
          sink = std::move(s);
          return std::nullopt;
        },
        [this](const EncodableValue& args) -> std::optional<MethodError> {
          cancels.push_back(args);
          return std::nullopt;
        },
    });
  }
  EventChannel channel;
  std::unique_ptr<EventSink> sink;
  std::vector<EncodableValue> listens, cancels;
  bool refuse = false;
};

class EngineEventChannelTest : public ::testing::Test {
 protected:
  InProcessMessenger messenger;
  // Must follow `messenger`, since members are initialized in order and this one registers its
  // handler there.
  StreamPlugin plugin{messenger.platformSide()};
  std::vector<StreamEvent> events;

  std::unique_ptr<EventStreamListener> listen(EncodableValue args = {}) {
    return std::make_unique<EventStreamListener>(
        messenger.appSide(), "test/events", [this](const StreamEvent& e) { events.push_back(e); },
        std::move(args));
  }
};

TEST_F(EngineEventChannelTest, EventsErrorsAndEndArriveInOrder) {
  auto listener = listen("camera-1");
  ASSERT_TRUE(spinUntil([&] { return plugin.sink != nullptr; }));
  ASSERT_EQ(plugin.listens.size(), 1u);
  EXPECT_TRUE(plugin.listens[0] == EncodableValue("camera-1"));

  plugin.sink->success(1);
  // Only borrows the sink; the plug-in keeps owning it, and join() below ensures that the thread
  // is finished before anything can release it. Sinks may therefore be used from another thread,
  // with the order of events kept.
  std::thread worker([sink = plugin.sink.get()] {
    for (int i = 2; i <= 50; ++i) sink->success(i);
    sink->error("glitch", "frame lost", 7);
    sink->endOfStream();
    sink->success(998);  // after the end: dropped
    sink->error("late", "dropped too");
    sink->success(999);
  });
  worker.join();
  ASSERT_TRUE(
      spinUntil([&] { return !events.empty() && events.back().kind == StreamEvent::Kind::done; }));
  drain();
  // 50 values, one error and one done. The error doesn't end the stream; only endOfStream() does,
  // and the three sends after it leave no trace.
  ASSERT_EQ(events.size(), 52u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(events[i].kind, StreamEvent::Kind::event);
    EXPECT_TRUE(events[i].value == EncodableValue(i + 1));
  }
  EXPECT_EQ(events[50].kind, StreamEvent::Kind::error);
  EXPECT_EQ(events[50].error.code, "glitch");
  EXPECT_EQ(events[50].error.message, "frame lost");
  EXPECT_TRUE(events[50].error.details == EncodableValue(7));
  EXPECT_EQ(events[51].kind, StreamEvent::Kind::done);
  // An ended stream is not cancelled again.
  listener.reset();
  drain();
  EXPECT_TRUE(plugin.cancels.empty());
}

TEST_F(EngineEventChannelTest, CancelStopsEventsAndReachesThePlugin) {
  auto listener = listen();
  ASSERT_TRUE(spinUntil([&] { return plugin.sink != nullptr; }));
  plugin.sink->success("before");
  spinUntil([&] { return events.size() == 1; });
  // Takes effect for the listener at once, although the plug-in hears of it only when the loop
  // turns. "after" is sent in that gap and must still be dropped.
  listener->cancel();
  plugin.sink->success("after");
  ASSERT_TRUE(spinUntil([&] { return plugin.cancels.size() == 1; }));
  plugin.sink->success("much later");
  drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].value == EncodableValue("before"));
  listener.reset();  // already cancelled: no second cancel
  drain();
  EXPECT_EQ(plugin.cancels.size(), 1u);
}

TEST_F(EngineEventChannelTest, DestroyingTheListenerCancels) {
  auto listener = listen();
  ASSERT_TRUE(spinUntil([&] { return plugin.sink != nullptr; }));
  listener.reset();
  EXPECT_TRUE(spinUntil([&] { return plugin.cancels.size() == 1; }));
}

TEST_F(EngineEventChannelTest, ANewListenReplacesTheOldStream) {
  auto first = listen(1);
  ASSERT_TRUE(spinUntil([&] { return plugin.sink != nullptr; }));
  // Moving the sink out also leaves plugin.sink null, so the wait after the second listen really
  // waits for a new sink.
  auto oldSink = std::move(plugin.sink);
  first.reset();
  drain();
  plugin.cancels.clear();
  auto second = listen(2);
  ASSERT_TRUE(spinUntil([&] { return plugin.sink != nullptr; }));
  oldSink->success("stale");
  plugin.sink->success("fresh");
  spinUntil([&] { return !events.empty(); });
  drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].value == EncodableValue("fresh"));
}

// Events still on their way when the listener or the plug-in changes: a
// new listener of the name hears only its own listen.
TEST_F(EngineEventChannelTest, AnEventInFlightNeverReachesTheNextListener) {
  auto first = listen(1);
  ASSERT_TRUE(spinUntil([&] { return plugin.sink != nullptr; }));
  plugin.sink->success("stale");  // queued ahead of the cancel and the new listen
  first.reset();
  auto second = listen(2);
  // Waits on the number of listens, because plugin.sink is still set from the first one and would
  // end the wait too early.
  ASSERT_TRUE(spinUntil([&] { return plugin.listens.size() == 2; }));
  plugin.sink->success("fresh");
  ASSERT_TRUE(spinUntil([&] { return !events.empty(); }));
  drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].value == EncodableValue("fresh"));
}

TEST_F(EngineEventChannelTest, ThePlugInsSinksDieWithItsHandler) {
  auto listener = listen();
  ASSERT_TRUE(spinUntil([&] { return plugin.sink != nullptr; }));
  plugin.sink->success("queued before the plug-in went");
  auto oldSink = std::move(plugin.sink);
  // An empty handler unregisters the plug-in. That invalidates its sinks, even for an event queued
  // earlier, and a new plug-in on the same name doesn't inherit the old listener.
  messenger.platformSide().setMessageHandler("test/events", {});
  StreamPlugin next(messenger.platformSide());
  oldSink->success("after");
  drain();
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(next.listens.empty()) << "nobody listened to the new plug-in";
}

TEST_F(EngineEventChannelTest, RefusedOrMissingStreamEndsWithAnError) {
  struct Case {
    const char* name;
    const char* channel;
    bool refuse;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"refused by the plug-in", "test/events", true, "refused"},
      {"no stream handler", "test/nothing", false, "not_implemented"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plugin.refuse = c.refuse;
    events.clear();
    EventStreamListener listener(messenger.appSide(), c.channel,
                                 [this](const StreamEvent& e) { events.push_back(e); });
    // A stream that never started gives an error and then done, so code waiting for the end is not
    // left hanging.
    ASSERT_TRUE(spinUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events[0].kind, StreamEvent::Kind::error);
    EXPECT_EQ(events[0].error.code, c.code);
    EXPECT_EQ(events[1].kind, StreamEvent::Kind::done);
  }
}

TEST_F(EngineEventChannelTest, CancelWithoutListenIsAnError) {
  // A plain method channel on the stream's name shows that listen and cancel are ordinary method
  // calls, and lets the test send a cancel that no listener would.
  MethodChannel raw(messenger.appSide(), "test/events");
  std::optional<MethodResponse> response;
  raw.invokeMethod("cancel", {}, [&](MethodResponse r) { response = std::move(r); });
  ASSERT_TRUE(spinUntil([&] { return response.has_value(); }));
  EXPECT_EQ(response->kind, MethodResponse::Kind::error);
  EXPECT_TRUE(plugin.cancels.empty());
  raw.invokeMethod("pause", {}, [&](MethodResponse r) { response = std::move(r); });
  // `response` still holds the earlier error, so the wait checks for the new kind rather than for
  // a value being present.
  ASSERT_TRUE(spinUntil([&] { return response->kind == MethodResponse::Kind::notImplemented; }));
}

}  // namespace
}  // namespace qv::engine
