#pragma once

// Symbols of the engine library (libqv_engine.so), shared by the runner, the
// application library and every plug-in.
#if defined(QV_ENGINE_BUILD)
#define QV_ENGINE_EXPORT __attribute__((visibility("default")))
#else
#define QV_ENGINE_EXPORT
#endif

// Functions a plug-in or the application library exports by C name.
#define QV_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
