// The stage pieces the games screens wrap their controls in: the pressed
// cell's lift and shock, the liquid surfaces, hero anchors, the board's
// pulse, the stage's turn display and the short-window test, all the
// stage's own; off a stage each shows its plain form.
#pragma once

#include <QColor>
#include <QMargins>

#include <optional>
#include <string>

class QWidget;

namespace qv::games::seams {

enum class SurfaceRole { banner, panel, chip, tile, piece };

struct SurfaceLook {
  SurfaceRole role = SurfaceRole::panel;
  std::optional<QColor> tint;
  bool selected = false;
  bool disabled = false;
  bool win = false;
  bool lose = false;
  int variation = 0;
  std::optional<QMargins> padding;
  bool live = false;  // breathes with the stage clock
  bool pressable = false;
};

// Every function takes `child` and returns the widget to place (the child
// itself or a wrapper holding it).
QWidget* shockCell(QWidget* child, std::optional<std::string> id);
QWidget* liftOnTouch(const std::string& id, QWidget* child, bool enabled);
QWidget* liquidSurface(QWidget* child, const SurfaceLook& look);
QWidget* heroAnchor(const std::string& name, bool active, QWidget* child);
QWidget* stagePulse(QWidget* board);
// The stage's turn display with `trailing` at its end in compact mode.
QWidget* turnHud(QWidget* trailing);
// The window is less than 460 high.
bool compactHud(const QWidget* context);

}  // namespace qv::games::seams
