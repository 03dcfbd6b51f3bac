/*
 * Gives the handlers to the host and replaces them with empty ones on destruction, so the host
 * must outlive this object.
 */
#include "lifecycle/app_lifecycle_listener.h"

namespace qv::app {

AppLifecycleListener::AppLifecycleListener(engine::AppHost& host,
                                           engine::LifecycleHandlers handlers)
    : host_(host) {
  host_.setLifecycleHandlers(std::move(handlers));
}

AppLifecycleListener::~AppLifecycleListener() {
  host_.setLifecycleHandlers({});
}

}  // namespace qv::app
