#pragma once
// What the runner calls around the engine's life. Texts are UTF-8.
#include <cstdint>

#include "engine/export.h"

extern "C" {

// Stores the identity for notifications, the tray and the single-instance
// lookup. Null or empty id or display name keep the stored value; a given
// class id replaces it. Returns 0.
QV_PLUGIN_EXPORT int32_t QuorvantaDesktopCallsSetIdentity(const char* appUserModelId,
                                                          const char* activatorClsid,
                                                          const char* displayName);
// Non-zero when a running instance of this identity was told to show its
// window and acknowledged.
QV_PLUGIN_EXPORT int32_t QuorvantaDesktopCallsForwardToRunningInstance(void);
// Non-zero when the command line holds --background, -ToastActivated or
// -Embedding (any case).
QV_PLUGIN_EXPORT int32_t QuorvantaDesktopCallsStartHidden(void);
// Non-zero when the main window was hidden instead of closed (background
// mode with the tray icon shown).
QV_PLUGIN_EXPORT int32_t QuorvantaDesktopCallsHideOnClose(void);
// Whether the incoming-call channels exist for an object created later.
QV_PLUGIN_EXPORT void QuorvantaDesktopCallsSetCallUi(int32_t enabled);
// Background mode and the tray state, as the desktop shell channel sets
// them; for hosts that drive the presence themselves.
QV_PLUGIN_EXPORT void QuorvantaDesktopCallsSetPresence(int32_t backgroundMode, int32_t trayShown);
}
