// The window the settings screens open in: a navigator with one page, the
// scripted audio setup service on virtual time, and grabs under
// build/screens.
#pragma once

#include <QWidget>

#include <memory>

#include "base/detached_task.h"
#include "base/ui/navigator.h"
#include "base/virtual_scheduler.h"
#include "feature_api/ui/web/web_theme.h"
#include "safety/ui/testing/screen_rig.h"
#include "settings/testing/scripted_settings_audio.h"

namespace qv::settings::testing {

using safety_ui::testing::byId;
using safety_ui::testing::saveGrab;
using safety_ui::testing::settle;

struct ScreenRig {
  explicit ScreenRig(int width = 1280, int height = 800) {
    web::WebTheme::apply(*qApp);
    window.setPalette(web::WebTheme::palette());
    window.resize(width, height);
    navigator = new ui::Navigator(&window);
    navigator->resize(window.size());
    navigator->push(
        std::make_unique<ui::Route>(QStringLiteral("home"), ui::Route::Kind::page,
                                    [](QWidget* parent) { return new QWidget(parent); }));
    window.show();
    settle();
  }
  void resize(int width, int height = 800) {
    window.resize(width, height);
    navigator->resize(window.size());
    settle();
  }
  // Virtual time, then the event loop.
  void advance(int ms) {
    scheduler.advance(base::Millis(ms));
    settle();
  }
  QWidget* page() const { return navigator->routes().front()->view(); }
  bool modalOpen() const { return navigator->depth() > 1; }

  base::VirtualScheduler scheduler;
  ScriptedSettingsAudio audio{scheduler};
  QWidget window;
  ui::Navigator* navigator = nullptr;
};

}  // namespace qv::settings::testing
