/*
 * Plain C calls are turned here into calls on the process-wide identity and presence and on the
 * current desktop-call object, when there is one. In the wrapped functions an exception stops at
 * the C boundary, and a query then answers 0, the same as a plain no. The single-instance lookup
 * uses the stored id, so the identity has to be set before it.
 */
#include "desktop_calls/app_identity.h"
#include "desktop_calls/desktop_calls.h"
#include "desktop_calls/desktop_calls_c_api.h"
#include "desktop_calls/desktop_presence.h"
#include "desktop_calls/single_instance.h"

using qv::desktop_calls::appIdentity;

int32_t QuorvantaDesktopCallsSetIdentity(const char* appUserModelId, const char* activatorClsid,
                                         const char* displayName) {
  try {
    const QString id = appUserModelId ? QString::fromUtf8(appUserModelId) : QString();
    const QString clsid = activatorClsid ? QString::fromUtf8(activatorClsid) : QString();
    const QString name = displayName ? QString::fromUtf8(displayName) : QString();
    // Null and empty differ here: null is passed on as "not given", while an empty text is passed
    // as a pointer to an empty string, which for the class id clears the stored one.
    qv::desktop_calls::setAppIdentity(appUserModelId ? &id : nullptr,
                                      activatorClsid ? &clsid : nullptr,
                                      displayName ? &name : nullptr);
  } catch (...) {
  }
  return 0;
}

int32_t QuorvantaDesktopCallsForwardToRunningInstance(void) {
  try {
    // Our own listening socket is not another instance.
    auto* self = qv::desktop_calls::DesktopCalls::current();
    if (self && self->singleInstanceListening()) return 0;
    return qv::desktop_calls::forwardToRunningInstance(appIdentity().appUserModelId) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int32_t QuorvantaDesktopCallsStartHidden(void) {
  try {
    return qv::desktop_calls::shouldStartHidden(qv::desktop_calls::processArguments()) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int32_t QuorvantaDesktopCallsHideOnClose(void) {
  try {
    auto* self = qv::desktop_calls::DesktopCalls::current();
    return self && self->hideOnClose() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

void QuorvantaDesktopCallsSetCallUi(int32_t enabled) {
  appIdentity().callUi = enabled != 0;
}

void QuorvantaDesktopCallsSetPresence(int32_t backgroundMode, int32_t trayShown) {
  try {
    // Each setter notifies the presence listener on its own change, so going from 0,0 to 1,1 tells
    // it twice, first with only background mode on.
    qv::desktop_calls::setBackgroundMode(backgroundMode != 0);
    qv::desktop_calls::setTrayShown(trayShown != 0);
  } catch (...) {
  }
}
