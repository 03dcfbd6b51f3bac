// A tiny application library for the engine tests. It reports what it got
// over the channel "test/app" and answers exit requests as the test's
// platform side tells it.
#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>
#include <algorithm>
#include <memory>

#include "engine/app_host.h"
#include "engine/method_channel.h"

using namespace qv::engine;

namespace {
// Keeps one queued call of this library's own code pending at all times.
void queueAgain() {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { queueAgain(); }, Qt::QueuedConnection);
}
}  // namespace

QV_PLUGIN_EXPORT int quorvanta_app_main(AppHost* host, int argc, const char* const* argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto channel = std::make_shared<MethodChannel>(host->messenger(), "test/app");

  if (std::find(args.begin(), args.end(), "--keep-a-call-queued") != args.end()) queueAgain();

  auto* label = new QLabel("test application", host->rootContainer());
  label->setObjectName("testAppLabel");

  EncodableList list;
  for (const auto& a : args) list.emplace_back(a);
  list.emplace_back(argv[argc] == nullptr ? "argv-terminated" : "argv-not-terminated");
  channel->invokeMethod("started", list);

  host->addNextFrameCallback([channel] { channel->invokeMethod("frame", {}); });

  // The test asks the application to ask for an exit of its own.
  auto control = std::make_shared<MethodChannel>(host->messenger(), "test/app/control");
  control->setMethodCallHandler(
      [host, control](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        if (call.method == "requestExit") host->requestAppExit();
        result->success();
      });

  LifecycleHandlers handlers;
  if (std::find(args.begin(), args.end(), "--no-exit-handler") == args.end()) {
    handlers.exitRequested = [channel](std::function<void(ExitResponse)> answer) {
      channel->invokeMethod("exitRequested", {}, [answer](MethodResponse r) {
        answer(r.ok() && r.value == EncodableValue("exit") ? ExitResponse::exit
                                                           : ExitResponse::cancel);
      });
    };
  }
  handlers.quitRequested = [channel] { channel->invokeMethod("quitRequested", {}); };
  handlers.resumed = [channel] { channel->invokeMethod("lifecycle", "resumed"); };
  handlers.paused = [channel] { channel->invokeMethod("lifecycle", "paused"); };
  handlers.hidden = [channel] { channel->invokeMethod("lifecycle", "hidden"); };
  handlers.fontsChanged = [channel] { channel->invokeMethod("lifecycle", "fonts"); };
  host->setLifecycleHandlers(std::move(handlers));
  return 0;
}
