// The call dock's controls for the other participants' devices: three
// modes (a running pattern with its intensity, Hold, Set level) over one
// target that reaches everybody the local user may drive. Mode, pattern
// and pattern level live as long as the block; a mode change zeroes the
// target first.
#pragma once

#include <QSize>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/scheduler.h"
#include "toys_ui/controller/toy_ui_enums.h"

class QBoxLayout;
class QScrollArea;

namespace qv::base {
class Clock;
}

namespace qv::toys_ui {

class ModeChoice;
class PinkSlider;
class SimpleHapticTarget;
class ToyIntensityCircle;

struct ToyUiTiming {
  base::Scheduler& scheduler;
  const base::Clock& clock;
};

class ToySimpleControls : public QWidget {
 public:
  // How the block is laid out in the space it has.
  enum class Arrangement { unbounded, sideBySide, stacked };

  ToySimpleControls(std::shared_ptr<SimpleHapticTarget> target, ToyUiTiming timing,
                    QWidget* parent = nullptr);
  ~ToySimpleControls() override;

  // The dock's switch row and, when shown, its reconnect row.
  void setLeading(std::vector<QWidget*> leading);
  // Wide: the window is at least 600 wide. A negative height: unbounded.
  void setSpace(QSize space, bool wide);
  // Follows the target (who may be driven now).
  void refresh();

  void setMode(SimpleControlMode mode);
  SimpleControlMode mode() const { return mode_; }
  ToyPatternKind patternKind() const { return kind_; }
  double patternLevel() const { return level_; }
  Arrangement arrangement() const { return arrangement_; }
  // The text scale the layout uses (the scaled size of a 14 font over 14).
  static double textScale(const QWidget* widget);

  ModeChoice* modeChip(SimpleControlMode mode) const;
  ModeChoice* patternChip(ToyPatternKind kind) const;
  PinkSlider* patternSlider() const { return slider_; }
  ToyIntensityCircle* circle() const { return circle_; }
  // The surface's track height H.
  double surfaceHeight() const { return surfaceHeight_; }
  QSize sizeHint() const override { return used_; }

 private:
  void choosePattern(ToyPatternKind kind);
  void applyPattern();
  void buildSurface();
  void relayout();
  void arrange(Arrangement arrangement, bool wide);
  void updatePatternSurface();
  QWidget* takeHome(QWidget* w);

  std::shared_ptr<SimpleHapticTarget> target_;
  ToyUiTiming timing_;
  SimpleControlMode mode_ = SimpleControlMode::dragManual;
  ToyPatternKind kind_ = ToyPatternKind::off;
  double level_ = 0.5;
  bool canDrive_ = false;

  std::vector<QWidget*> leading_;
  QWidget* chips_ = nullptr;
  std::map<SimpleControlMode, ModeChoice*> modeChips_;
  QWidget* surface_ = nullptr;
  std::map<ToyPatternKind, ModeChoice*> patternChips_;
  PinkSlider* slider_ = nullptr;
  ToyIntensityCircle* circle_ = nullptr;

  QSize space_{-1, -1};
  bool wide_ = false;
  Arrangement arrangement_ = Arrangement::unbounded;
  std::optional<std::pair<Arrangement, bool>> built_;
  std::size_t builtLeading_ = 0;
  QWidget* container_ = nullptr;
  double surfaceHeight_ = 240;
  QSize used_{0, 0};
};

}  // namespace qv::toys_ui
