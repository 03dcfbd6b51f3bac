#include "games_ui/ui/board/stage_seams.h"

#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::seams {

namespace {

// A rounded box with a hairline outline, 2 wide in the primary colour when
// selected: what a liquid surface draws without a stage style.
class PlainSurface final : public QWidget {
 public:
  PlainSurface(QWidget* child, const SurfaceLook& look) : look_(look) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(look.padding.value_or(defaultPadding(look.role)));
    layout->addWidget(child);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& s = gameThemeOf(this).scheme;
    const double radius = look_.role == SurfaceRole::panel ? 12 : 6;
    const double w = look_.selected ? 2 : 1;
    QColor fill = look_.tint.value_or(argbColor(s.surfaceContainerHighest.value_or(s.surface)));
    if (look_.disabled) fill.setAlphaF(fill.alphaF() * 0.5);
    p.setBrush(fill);
    p.setPen(QPen(look_.selected ? argbColor(s.primary) : argbColor(s.outline), w));
    p.drawRoundedRect(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2), radius, radius);
  }

 private:
  static QMargins defaultPadding(SurfaceRole role) {
    switch (role) {
      case SurfaceRole::chip:
        return {10, 3, 10, 3};
      case SurfaceRole::piece:
      case SurfaceRole::tile:
        return {4, 4, 4, 4};
      default:
        return {12, 8, 12, 8};
    }
  }
  SurfaceLook look_;
};

}  // namespace

QWidget* shockCell(QWidget* child, std::optional<std::string> id) {
  (void)id;
  return child;
}

QWidget* liftOnTouch(const std::string& id, QWidget* child, bool enabled) {
  (void)id;
  (void)enabled;
  return child;
}

QWidget* liquidSurface(QWidget* child, const SurfaceLook& look) {
  return new PlainSurface(child, look);
}

QWidget* heroAnchor(const std::string& name, bool active, QWidget* child) {
  (void)name;
  (void)active;
  return child;
}

QWidget* stagePulse(QWidget* board) {
  return board;
}

QWidget* turnHud(QWidget* trailing) {
  (void)trailing;
  return nullptr;
}

bool compactHud(const QWidget* context) {
  return context != nullptr && context->window()->height() < 460;
}

}  // namespace qv::games::seams
