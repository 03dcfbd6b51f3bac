// Pages pushed over the main page without a transition, and the way back
// to the call screen.
#pragma once

#include <QString>

#include <memory>

#include "base/ui/navigator.h"

namespace qv::home {

// A page route with no transition that keeps the pages below it; used for
// "main:friends", "main:account" and "chat:" + key.
class InstantPageRoute {
 public:
  static std::unique_ptr<ui::Route> create(QString name, ui::Route::Builder builder) {
    return std::make_unique<ui::Route>(std::move(name), ui::Route::Kind::page, std::move(builder));
  }
};

struct CallNavigation {
  // Pops until the first route (the main screen with the call) is on top.
  static bool showCallScreen(ui::Navigator& navigator);
  static QString chatRouteName(const QString& key) { return QStringLiteral("chat:") + key; }
};

}  // namespace qv::home
