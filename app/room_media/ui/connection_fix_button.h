#pragma once
// The call screen's "Fix connection" row: the sliders button (highlighted
// while a fix is suggested) and, beside it, the fix's banner text. Nothing
// shows outside a call.
#include <QWidget>

#include "base/subscription.h"

class QLabel;

namespace qv::web {
class IconBtn;
}

namespace qv::room_media {

class ConnectionFixController;

namespace glyphs {
// Sliders, for a 24-unit box.
inline constexpr const char* kFixConnection =
    "M3 17v2h6v-2H3zM3 5v2h10V5H3zm10 16v-2h8v-2h-8v-2h-2v6h2zM7 9v2H3v2h4v2h2V9H7zm14 "
    "4v-2H11v2h10zm-6-4h2V7h4V5h-4V3h-2v6z";
}  // namespace glyphs

class ConnectionFixButton : public QWidget {
 public:
  explicit ConnectionFixButton(ConnectionFixController& controller, QWidget* parent = nullptr);

  web::IconBtn* button() const { return button_; }
  QLabel* banner() const { return banner_; }

 private:
  void rebuild();

  ConnectionFixController& controller_;
  web::IconBtn* button_ = nullptr;
  QWidget* bannerBox_ = nullptr;
  QLabel* banner_ = nullptr;
  base::Subscription changes_;
  base::Subscription bannerChanges_;
};

}  // namespace qv::room_media
