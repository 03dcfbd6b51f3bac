// A window for the safety screens: a navigator under a safety scope with one
// "chat" page, the place the menus, sheets and dialogs open from.
#pragma once

#include <QWidget>

#include <memory>

#include "base/ui/navigator.h"
#include "feature_api/ui/web/web_theme.h"
#include "safety/ui/safety_scope.h"

namespace qv::safety_ui::testing {

struct SafetyPage {
  explicit SafetyPage(safety::SafetyServices* services) {
    web::WebTheme::apply(*qApp);
    window.setPalette(web::WebTheme::palette());
    window.resize(640, 720);
    navigator = new ui::Navigator();
    scope = new SafetyScope(navigator, services, &window);
    scope->resize(window.size());
    navigator->push(std::make_unique<ui::Route>(QStringLiteral("chat"), ui::Route::Kind::page,
                                                [this](QWidget* parent) -> QWidget* {
                                                  page = new QWidget(parent);
                                                  return page;
                                                }));
    window.show();
  }

  QWidget window;
  ui::Navigator* navigator = nullptr;
  SafetyScope* scope = nullptr;
  QWidget* page = nullptr;
};

}  // namespace qv::safety_ui::testing
