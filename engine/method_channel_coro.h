#pragma once

#include <QCoroTask>

#include "engine/method_channel.h"

// invokeMethodAsync (declared in method_channel.h) for coroutines on the main
// loop:
//   MethodResponse r = co_await invokeMethodAsync(channel, "get", args);
// The coroutine resumes on the main thread with the response. If the engine
// shuts down before the response arrives it is never resumed, so nothing of
// the caller runs after shutdown.
//
// g++ 12 rejects a braced list inside a co_await expression ("array used as
// initializer") and may destroy other braced temporaries there twice; build
// such arguments in a variable first:
//   EncodableValue args = EncodableMap{{"id", 1}};
//   auto r = co_await invokeMethodAsync(channel, "get", std::move(args));
