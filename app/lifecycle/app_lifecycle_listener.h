#pragma once

#include "engine/app_host.h"

namespace qv::app {

// Holds the application's lifecycle handlers registered with the host for
// as long as it lives; destroying it removes them.
class AppLifecycleListener {
 public:
  AppLifecycleListener(engine::AppHost& host, engine::LifecycleHandlers handlers);
  ~AppLifecycleListener();
  AppLifecycleListener(const AppLifecycleListener&) = delete;
  AppLifecycleListener& operator=(const AppLifecycleListener&) = delete;

 private:
  engine::AppHost& host_;
};

}  // namespace qv::app
