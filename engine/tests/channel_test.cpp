/*
 * Exercises method channels and raw messages between the two sides of one in-process messenger.
 * Most tests install a handler on the plug-in side, send from the application side, then turn the
 * event loop until the reply callback has run. Replies arrive asynchronously, so a test checks
 * state both before and after spinning. Diagnostics are captured to prove that misuse, such as a
 * second answer, is reported as well as ignored.
 */
#include <gtest/gtest.h>

#include <QThread>
#include <thread>

#include "engine/in_process_messenger.h"
#include "engine/method_channel.h"
#include "engine/method_channel_coro.h"
#include "test_support.h"

namespace qv::engine {
namespace {

using testing::DiagnosticsCapture;
using testing::drain;
using testing::spinUntil;

// Both channels use the same name on opposite sides of one messenger, so what app sends reaches
// plugin's handler. Members are destroyed in reverse order, so the diagnostics capture outlives
// the messenger and the channels.
class EngineChannelTest : public ::testing::Test {
 protected:
  DiagnosticsCapture diagnostics;
  InProcessMessenger messenger;
  MethodChannel plugin{messenger.platformSide(), "test/channel"};
  MethodChannel app{messenger.appSide(), "test/channel"};

  // Invokes from the application side and collects every response.
  std::vector<MethodResponse> call(const std::string& method, EncodableValue args = {},
                                   int settleTurns = 20) {
    // Shared with the callback, so a response that arrives after this function has returned still
    // has somewhere to go.
    auto responses = std::make_shared<std::vector<MethodResponse>>();
    app.invokeMethod(method, std::move(args),
                     [responses](MethodResponse r) { responses->push_back(std::move(r)); });
    EXPECT_TRUE(responses->empty()) << "answered inside invokeMethod";
    spinUntil([&] { return !responses->empty(); });
    // Keeps the loop turning after the first response, so that a wrongly delivered second one is
    // collected too. Without it, a size of 1 would not prove that the call was answered once.
    drain(settleTurns);
    return *responses;
  }
};

TEST_F(EngineChannelTest, EachCallIsAnsweredOnce) {
  struct Case {
    const char* name;
    std::function<void(MethodResult&)> answer;
    MethodResponse::Kind kind;
    EncodableValue value;
    std::string code;
  };
  // Each row gives the handler's behaviour and the response it must produce. Value stays null for
  // the rows that are not a success with a value, and code stays empty for those that are not
  // errors.
  const std::vector<Case> cases = {
      {"success",
       [](MethodResult& r) {
         r.success(EncodableList{1, "a"});
       },
       MethodResponse::Kind::success, EncodableList{1, "a"}, ""},
      {"success without value",
       [](MethodResult& r) { r.success(); },
       MethodResponse::Kind::success,
       {},
       ""},
      {"error",
       [](MethodResult& r) { r.error("denied", "no access", "why"); },
       MethodResponse::Kind::error,
       {},
       "denied"},
      {"not implemented",
       [](MethodResult& r) { r.notImplemented(); },
       MethodResponse::Kind::notImplemented,
       {},
       ""},
      {"answered twice: first wins",
       [](MethodResult& r) {
         // The two answers differ in kind, so the result shows which one won: success with value
         // 1, not the error "late".
         r.success(1);
         r.error("late");
       },
       MethodResponse::Kind::success, 1, ""},
      {"dropped unanswered", [](MethodResult&) {}, MethodResponse::Kind::error, {}, "unanswered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncodableValue seenArgs;
    // The handler owns result, which is destroyed when the lambda returns. In the row that never
    // answers, this destruction is what has to produce the "unanswered" error.
    plugin.setMethodCallHandler([&](const MethodCall& mc, std::unique_ptr<MethodResult> result) {
      seenArgs = mc.arguments;
      c.answer(*result);
    });
    auto responses = call("do", EncodableMap{{"x", 1}});
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_TRUE(seenArgs == EncodableValue(EncodableMap{{"x", 1}}));
    EXPECT_EQ(responses[0].kind, c.kind);
    EXPECT_TRUE(responses[0].value == c.value);
    EXPECT_EQ(responses[0].error.code, c.code);
  }
  // Checked once after the loop because the capture collects the reports of all the rows.
  EXPECT_TRUE(diagnostics.contains("answered twice"));
  EXPECT_TRUE(diagnostics.contains("dropped unanswered"));
}

TEST_F(EngineChannelTest, ErrorCarriesMessageAndDetails) {
  plugin.setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> r) {
    r->error("E1", "went wrong", EncodableMap{{"retry", true}});
  });
  auto responses = call("x");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].error.message, "went wrong");
  EXPECT_TRUE(responses[0].error.details == EncodableValue(EncodableMap{{"retry", true}}));
}

TEST_F(EngineChannelTest, MissingHandlerAnswersNotImplemented) {
  auto responses = call("anything");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].kind, MethodResponse::Kind::notImplemented);
  // A handler on the sending side does not count.
  app.setMethodCallHandler(
      [](const MethodCall&, std::unique_ptr<MethodResult> r) { r->success(); });
  // The application side now has a handler of its own, yet the answer must stay the same: a
  // message goes to the opposite side, not back to its sender.
  responses = call("anything");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].kind, MethodResponse::Kind::notImplemented);
}

TEST_F(EngineChannelTest, HandlerRunsAsynchronouslyOnTheMainThread) {
  bool handled = false;
  plugin.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> r) {
    EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
    handled = true;
    r->success();
  });
  app.invokeMethod("x", {});
  // Invoking only queues the call. The handler must not run inside invokeMethod, even though both
  // sides live on the same thread.
  EXPECT_FALSE(handled);
  EXPECT_TRUE(spinUntil([&] { return handled; }));
}

TEST_F(EngineChannelTest, ResultAnsweredLaterFromAWorkerArrivesOnTheMainThread) {
  std::thread worker;
  plugin.setMethodCallHandler([&](const MethodCall& mc, std::unique_ptr<MethodResult> r) {
    // The result is moved into the thread, which keeps the call open after the handler returns.
    // The arguments are copied because mc is only a reference.
    worker = std::thread([r = std::move(r), arg = mc.arguments]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      r->success(arg);
    });
  });
  QThread* answeredOn = nullptr;
  std::optional<MethodResponse> response;
  app.invokeMethod("slow", "payload", [&](MethodResponse r) {
    answeredOn = QThread::currentThread();
    response = std::move(r);
  });
  // A non-fatal check on purpose: an ASSERT would leave the test before join(), and destroying a
  // joinable std::thread terminates the process.
  EXPECT_TRUE(spinUntil([&] { return response.has_value(); }));
  worker.join();
  EXPECT_EQ(answeredOn, QCoreApplication::instance()->thread());
  ASSERT_TRUE(response->ok());
  EXPECT_TRUE(response->value == EncodableValue("payload"));
}

TEST_F(EngineChannelTest, MalformedCallIsAnsweredWithCodecError) {
  plugin.setMethodCallHandler(
      [](const MethodCall&, std::unique_ptr<MethodResult> r) { r->success(); });
  std::optional<MethodResponse> response;
  // 0x03 announces an int32, which needs four bytes, but one follows, so decoding the method name
  // fails as truncated. Sending through the messenger bypasses the channel's encoder, which would
  // not produce such bytes.
  messenger.appSide().send("test/channel", {0x03, 0x01}, [&](auto reply) {
    response = StandardMethodCodec::decodeEnvelope(reply);
  });
  EXPECT_TRUE(spinUntil([&] { return response.has_value(); }));
  EXPECT_EQ(response->error.code, "codec_error");
}

TEST_F(EngineChannelTest, BinaryReplyIsOnceAndNeverLost) {
  std::vector<std::optional<std::vector<uint8_t>>> replies;
  messenger.platformSide().setMessageHandler("raw", [](std::vector<uint8_t> m, BinaryReply reply) {
    // The first reply echoes {1, 2} and the second sends {9}, so the contents show which one was
    // delivered.
    reply(m);
    reply(std::vector<uint8_t>{9});
  });
  messenger.appSide().send("raw", {1, 2}, [&](auto r) { replies.push_back(r); });
  spinUntil([&] { return !replies.empty(); });
  drain();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(*replies[0], (std::vector<uint8_t>{1, 2}));
  EXPECT_TRUE(diagnostics.contains("called twice"));

  // A handler that drops its reply still lets the sender go on.
  replies.clear();
  messenger.platformSide().setMessageHandler("raw", [](std::vector<uint8_t>, BinaryReply) {});
  messenger.appSide().send("raw", {1}, [&](auto r) { replies.push_back(r); });
  EXPECT_TRUE(spinUntil([&] { return !replies.empty(); }));
  // The sender gets an absent reply, not an empty vector; decodeEnvelope would turn it into
  // notImplemented.
  EXPECT_FALSE(replies[0].has_value());
}

TEST_F(EngineChannelTest, RemovedHandlerNoLongerAnswers) {
  plugin.setMethodCallHandler(
      [](const MethodCall&, std::unique_ptr<MethodResult> r) { r->success(); });
  // An empty function removes the handler, so the call gets the same answer as if none had ever
  // been set.
  plugin.setMethodCallHandler({});
  auto responses = call("x");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].kind, MethodResponse::Kind::notImplemented);
}

// A call in flight when its plug-in goes and another registers the name
// (one test's calls reaching the next test's fake, or a replaced listener)
// is not handed to the newcomer; one sent before any handler was there
// goes to the first that registers.
TEST_F(EngineChannelTest, ACallMeantForAHandlerThatLeftNeverReachesItsSuccessor) {
  struct Case {
    const char* name;
    bool handlerWhenSent;
    std::optional<MethodResponse::Kind> answer;  // none: the newcomer handled it
  };
  // The two rows differ only in whether a handler existed at the moment of sending, and that alone
  // decides if the later handler may take the call.
  const Case cases[] = {
      {"replaced after the send", true, MethodResponse::Kind::notImplemented},
      {"registered after the send", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> firstGot, nextGot;
    if (c.handlerWhenSent) {
      plugin.setMethodCallHandler([&](const MethodCall& m, std::unique_ptr<MethodResult> r) {
        firstGot.push_back(m.method);
        r->success();
      });
    } else {
      plugin.setMethodCallHandler({});
    }
    std::optional<MethodResponse> response;
    app.invokeMethod("dispose", {}, [&](MethodResponse r) { response = std::move(r); });
    // Registered before the loop turns again, so the call above is still in flight and no handler
    // has seen it yet.
    plugin.setMethodCallHandler([&](const MethodCall& m, std::unique_ptr<MethodResult> r) {
      nextGot.push_back(m.method);
      r->success();
    });
    ASSERT_TRUE(spinUntil([&] { return response.has_value(); }));
    EXPECT_TRUE(firstGot.empty());
    if (c.answer) {
      EXPECT_EQ(response->kind, *c.answer);
      EXPECT_TRUE(nextGot.empty());
    } else {
      EXPECT_TRUE(response->ok());
      EXPECT_EQ(nextGot, std::vector<std::string>{"dispose"});
    }
    // The handler refers to vectors that end with this iteration, so it is removed before they go.
    plugin.setMethodCallHandler({});
  }
}

TEST_F(EngineChannelTest, NothingIsDeliveredAfterClose) {
  bool handled = false;
  std::unique_ptr<MethodResult> kept;
  plugin.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> r) {
    handled = true;
    // Holding on to the result leaves the first call unanswered, so that it can be answered after
    // close() below.
    kept = std::move(r);
  });
  bool answered = false;
  app.invokeMethod("first", {}, [&](MethodResponse) { answered = true; });
  spinUntil([&] { return handled; });
  // Still queued when the messenger closes, which tests that pending deliveries are dropped. The
  // flag is reset next so that it reflects this second call alone.
  app.invokeMethod("second", {}, [&](MethodResponse) { answered = true; });
  handled = false;
  messenger.close();
  kept->success();  // after shutdown: reported, never delivered
  drain();
  EXPECT_FALSE(handled);
  EXPECT_FALSE(answered);
  EXPECT_TRUE(diagnostics.contains("after shutdown"));
}

// Both parameters are references kept across the suspension, so the channel and out must live
// until the coroutine has finished.
QCoro::Task<void> awaitCall(MethodChannel& channel, std::optional<MethodResponse>& out) {
  EncodableValue args = EncodableList{1, 2};  // see method_channel_coro.h
  out = co_await invokeMethodAsync(channel, "echo", std::move(args));
}

TEST_F(EngineChannelTest, CoroutineCallResumesWithTheResponse) {
  plugin.setMethodCallHandler(
      [](const MethodCall& mc, std::unique_ptr<MethodResult> r) { r->success(mc.arguments); });
  std::optional<MethodResponse> response;
  // The task starts at once and runs up to its co_await, then control returns here. The response
  // is therefore still missing on the next line and appears only once the loop has turned.
  auto task = awaitCall(app, response);
  EXPECT_FALSE(response.has_value());
  EXPECT_TRUE(spinUntil([&] { return response.has_value(); }));
  EXPECT_TRUE(response->value == EncodableValue(EncodableList{1, 2}));
}

}  // namespace
}  // namespace qv::engine
