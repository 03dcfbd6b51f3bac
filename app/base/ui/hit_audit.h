// Where a press lands. A control that a person sees but cannot click is a
// widget above it taking the pointer: a layer that only draws, a box left
// over a page, a mask or geometry too large. The audit finds them by asking
// Qt's own hit test (what a press at a point reaches) over each control's
// shown area; the product tests switch it on and fail on what it reports.
#pragma once

#include <QObject>
#include <QPoint>
#include <QSet>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace qv::ui {

// A control that a press at `at` (window coordinates) does not reach:
// `cover` (or what lies under it up to a common parent) takes it first.
struct CoveredControl {
  QWidget* control = nullptr;
  QWidget* cover = nullptr;
  QPoint at;
};

// Whether a person would take `w` for something to click, drag or type in.
bool isControl(const QWidget* w);

// Marks `w` as an area that takes every press on purpose (the veil behind
// a modal): what it covers is not a dead zone.
void markPressBarrier(QWidget* w);

// Every shown, enabled control of `window` with a point of its shown area
// that a press does not reach, at most one finding per control.
std::vector<CoveredControl> coveredControls(QWidget* window);

// Class, object name and accessible name of `w` and of its parents.
QString describeWidget(const QWidget* w);

// On each press by the pointer: a line saying which widget took it, one for
// each covered control of the pressed window (each finding once), and a
// last one, "hit-audit: press checked", given to `report`.
class HitAudit : public QObject {
 public:
  explicit HitAudit(std::function<void(const QString&)> report, QObject* parent = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void(const QString&)> report_;
  const QEvent* last_ = nullptr;
  quint64 lastTime_ = 0;
  QSet<QString> told_;
};

}  // namespace qv::ui
