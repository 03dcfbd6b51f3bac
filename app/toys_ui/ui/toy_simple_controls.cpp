/*
 * Offers three ways to drive one target: chosen patterns, a knob that springs back and a knob that
 * stays put. buildSurface() makes the controls for the current mode, while arrange() places the
 * leading widgets, mode chips and surface in a container; relayout() picks the arrangement, calls
 * arrange() only when needed and computes the sizes. The knob sends levels and releases to the
 * target, and the pattern chips and slider start patterns on it. Changing the mode or destroying
 * the widget sets the target to zero. The first relayout() creates the container, so until then
 * nothing is placed.
 */
#include "toys_ui/ui/toy_simple_controls.h"

#include <QFontInfo>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

#include "base/clock.h"
#include "toys/core/toy_enum.h"
#include "toys_ui/session/toy_control_session.h"
#include "toys_ui/ui/toy_controls.h"
#include "toys_ui/ui/toy_elements.h"
#include "toys_ui/ui/toy_intensity_circle.h"
#include "toys_ui/ui/toys_ui_localizations.h"

namespace qv::toys_ui {

namespace {

// Also the order of the mode chips on screen.
constexpr std::array kModes = {SimpleControlMode::pattern, SimpleControlMode::dragManual,
                               SimpleControlMode::setManual};
// Matched by position with kPatternKindLabels in buildSurface(), so the two arrays must keep the
// same order and length.
constexpr std::array kKinds = {
    ToyPatternKind::off,  ToyPatternKind::constant, ToyPatternKind::sine,  ToyPatternKind::pulse,
    ToyPatternKind::ramp, ToyPatternKind::random,   ToyPatternKind::stroke};

QString modeLabel(const ToysUiLocalizations& t, SimpleControlMode mode) {
  switch (mode) {
    case SimpleControlMode::pattern:
      return qs(t.modePattern());
    case SimpleControlMode::dragManual:
      return qs(t.modeHold());
    case SimpleControlMode::setManual:
      return qs(t.modeSetLevel());
  }
  return {};
}

QString idOf(const char* prefix, std::string_view name) {
  // Built from pointer and length, because a string_view need not end in a zero byte.
  return QString::fromLatin1(prefix) + QString::fromUtf8(name.data(), qsizetype(name.size()));
}

// A widget can hold only one layout, and Qt refuses a second while the first is set. Deleting the
// layout leaves the widgets it managed alive, and deleting null does nothing the first time.
void clearLayout(QWidget* w) {
  delete w->layout();
}

}  // namespace

ToySimpleControls::ToySimpleControls(std::shared_ptr<SimpleHapticTarget> target, ToyUiTiming timing,
                                     QWidget* parent)
    : QWidget(parent), target_(std::move(target)), timing_(timing) {
  setObjectName(QStringLiteral("toy-simple-controls"));
  const ToysUiLocalizations& t = toysL10n(parent);
  chips_ = new QWidget(this);
  chips_->setObjectName(QStringLiteral("toy-simple-modes"));
  chips_->setAccessibleName(qs(t.controlMode()));
  for (SimpleControlMode m : kModes) {
    auto* chip = new ModeChoice(
        modeLabel(t, m), m == mode_, [this, m] { setMode(m); }, chips_);
    chip->setObjectName(idOf("toy-simple-mode-", toys::nameOf(m)));
    modeChips_[m] = chip;
  }
  // Read before buildSurface(), which uses it to enable the knob or give the chips their taps.
  canDrive_ = target_ && target_->canDrive();
  buildSurface();
}

ToySimpleControls::~ToySimpleControls() {
  // Whatever was being driven stops: right after this event, and a failure
  // of the target changes nothing here.
  if (auto target = target_) {
    // The lambda holds its own shared pointer and not this, so the target lives until zero() has
    // run even though the widget is gone by then.
    QTimer::singleShot(0, &toyPostContext(), [target] {
      try {
        target->zero();
      } catch (...) {
      }
    });
  }
}

double ToySimpleControls::textScale(const QWidget* widget) {
  // The platform scales text through the font's size; a 14 font that comes
  // out larger is read as that much text scaling.
  QFont probe = widget ? widget->font() : QFont();
  probe.setPixelSize(14);
  const double scaled = QFontInfo(probe).pixelSize();
  // A measured size of 21 gives 1.5. Anything at or below 14 counts as 1, and anything above 28 as
  // 2.
  return std::clamp(scaled / 14.0, 1.0, 2.0);
}

ModeChoice* ToySimpleControls::modeChip(SimpleControlMode mode) const {
  const auto it = modeChips_.find(mode);
  return it == modeChips_.end() ? nullptr : it->second;
}

// The map is filled only in pattern mode, so in the two knob modes this returns null.
ModeChoice* ToySimpleControls::patternChip(ToyPatternKind kind) const {
  const auto it = patternChips_.find(kind);
  return it == patternChips_.end() ? nullptr : it->second;
}

void ToySimpleControls::setLeading(std::vector<QWidget*> leading) {
  // Nulls go before the comparison, so a list that differs only in nulls counts as unchanged.
  leading.erase(std::remove(leading.begin(), leading.end(), nullptr), leading.end());
  if (leading == leading_) return;
  // Whoever handed them takes back the ones no longer listed.
  leading_ = std::move(leading);
  // relayout() compares only the number of leading widgets. Without this reset, swapping one for
  // another would go unnoticed. A dropped widget still sits in the old container, which arrange()
  // deletes later, so its owner must take it out before then.
  built_.reset();
  relayout();
}

void ToySimpleControls::setSpace(QSize space, bool wide) {
  // Testing built_ lets the first call through even when the space equals the initial value.
  if (space == space_ && wide == wide_ && built_) return;
  space_ = space;
  wide_ = wide;
  relayout();
}

void ToySimpleControls::refresh() {
  const bool can = target_ && target_->canDrive();
  canDrive_ = can;
  // Nobody to drive: a chosen pattern falls back to off, sending nothing.
  if (!can && kind_ != ToyPatternKind::off) kind_ = ToyPatternKind::off;
  // Disabling drops the knob to zero without calling back, so nothing is sent to the target from
  // here.
  if (circle_) circle_->setDriveEnabled(can);
  updatePatternSurface();
}

void ToySimpleControls::setMode(SimpleControlMode mode) {
  if (mode == mode_) return;
  // The target is zeroed before anything changes, so what the old mode was driving does not run on
  // under the new one.
  if (target_) target_->zero();
  mode_ = mode;
  // Coming back to pattern mode starts with nothing chosen, while level_ keeps its last intensity.
  kind_ = ToyPatternKind::off;
  for (auto& [m, chip] : modeChips_) chip->setSelected(m == mode_);
  buildSurface();
  // The new surface must go into the container, but the arrangement may be the same as before, so
  // relayout() has to be forced to rebuild.
  built_.reset();
  relayout();
}

void ToySimpleControls::choosePattern(ToyPatternKind kind) {
  if (!canDrive_) return;
  kind_ = kind;
  // The chips and slider are updated before the target is called. Choosing off takes the same path
  // and reaches the target as a startPattern() with that kind.
  updatePatternSurface();
  applyPattern();
}

void ToySimpleControls::applyPattern() {
  if (target_) target_->startPattern(kind_, 0.5, level_);
}

void ToySimpleControls::buildSurface() {
  // The old surface is deleted once control returns to the event loop; hiding it keeps it off the
  // screen until then.
  if (surface_) {
    surface_->hide();
    surface_->deleteLater();
  }
  // These pointers lead into the old surface and must be dropped before it is deleted.
  patternChips_.clear();
  slider_ = nullptr;
  circle_ = nullptr;
  surface_ = new QWidget(this);
  surface_->setObjectName(QStringLiteral("toy-simple-surface"));
  auto* layout = new QVBoxLayout(surface_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  const ToysUiLocalizations& t = toysL10n(this);
  if (mode_ == SimpleControlMode::pattern) {
    // The pattern chips and, for a running kind, its intensity; scrolls
    // when the box is too small.
    auto* scroll = new QScrollArea(surface_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    auto* inner = new QWidget;
    inner->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* kinds = new QWidget(inner);
    kinds->setObjectName(QStringLiteral("toy-simple-patterns"));
    kinds->setAccessibleName(qs(t.modePattern()));
    auto* wrap = new WrapLayout(6, 6, kinds);
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
      const ToyPatternKind k = kKinds[i];
      // The chip is made without a tap handler; updatePatternSurface() adds it below and takes it
      // away when nothing can be driven.
      auto* chip = new ModeChoice(QString::fromLatin1(kPatternKindLabels[i].data(),
                                                      qsizetype(kPatternKindLabels[i].size())),
                                  k == kind_, nullptr, kinds);
      chip->setObjectName(idOf("toy-simple-pattern-", toys::nameOf(k)));
      wrap->addWidget(chip);
      patternChips_[k] = chip;
    }
    column->addWidget(kinds);
    slider_ = new PinkSlider(
        qs(t.patternIntensity()), level_,
        [this](double v) { return qs(toysL10n(this).simpleLevelPercent(percentOf(v))); },
        [this](double v) {
          // On screen only while dragging; the pattern changes on release.
          if (canDrive_) level_ = v;
        },
        [this](double v) {
          if (!canDrive_) return;
          level_ = v;
          applyPattern();
        },
        inner);
    slider_->setObjectName(QStringLiteral("toy-simple-pattern-level"));
    column->addWidget(slider_);
    column->addStretch(1);
    scroll->setWidget(inner);
    inner->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(scroll);
    // Also hides the slider while the kind is off, which is the state after each mode change.
    updatePatternSurface();
  } else {
    ToyIntensityCircle::Options o;
    // Only the hold mode springs back. In the set-level mode the knob stays where it is put, and
    // the target is released when it reaches 0.
    o.springBack = mode_ == SimpleControlMode::dragManual;
    o.enabled = canDrive_;
    o.label = qs(t.intensity());
    o.onLevel = [this](double v) {
      if (target_) target_->drive(v);
    };
    o.onRelease = [this] {
      if (target_) target_->releaseManual();
    };
    circle_ = new ToyIntensityCircle(timing_.scheduler, timing_.clock, o, surface_);
    circle_->setObjectName(idOf("toy-simple-circle-", toys::nameOf(mode_)));
    layout->addWidget(circle_, 0, Qt::AlignLeft | Qt::AlignTop);
  }
}

void ToySimpleControls::updatePatternSurface() {
  for (auto& [kindOfChip, chip] : patternChips_) {
    // A plain copy for the lambda below, since a structured binding cannot be captured before
    // C++20.
    const ToyPatternKind k = kindOfChip;
    chip->setSelected(k == kind_);
    if (canDrive_) {
      chip->setOnTap([this, k] { choosePattern(k); });
    } else {
      chip->setOnTap(nullptr);
    }
  }
  if (slider_) {
    slider_->setVisible(kind_ != ToyPatternKind::off);
    slider_->setActive(canDrive_);
    slider_->setValue(level_);
  }
}

// Moves a widget out of the old container so that it is not deleted with it. setParent() hides the
// widget, which is why arrange() shows it again at the end.
QWidget* ToySimpleControls::takeHome(QWidget* w) {
  if (w != nullptr && w->parentWidget() != this) w->setParent(this);
  return w;
}

void ToySimpleControls::relayout() {
  // A negative height means there is no limit. A width of 0 or less falls back to 760.
  const bool bounded = space_.height() >= 0;
  const int width = space_.width() > 0 ? space_.width() : 760;
  const double scale = textScale(this);
  // Larger text raises the height below which the parts go side by side: 340 at scale 1, 442 at
  // 1.5 and 544 at 2.
  const double threshold = ((scale - 1) * 0.6 + 1) * 340;
  Arrangement next = Arrangement::unbounded;
  if (bounded) {
    // Side by side needs both a low box and a width of at least 300. A low but narrow box stays
    // stacked.
    next = space_.height() < threshold && width >= 300 ? Arrangement::sideBySide
                                                       : Arrangement::stacked;
  }
  arrangement_ = next;
  const bool wideHeader = wide_ && !leading_.empty();
  // Rebuilding moves every widget, so it happens only when the arrangement, the header form or the
  // number of leading widgets changed. The sizes below are computed each time.
  if (!built_ || *built_ != std::make_pair(next, wideHeader) || builtLeading_ != leading_.size()) {
    arrange(next, wideHeader);
    built_ = std::make_pair(next, wideHeader);
    builtLeading_ = leading_.size();
  }

  auto* top = static_cast<QBoxLayout*>(container_->layout());
  // Only the stacked and unbounded arrangements have a header, so side by side this is null.
  QWidget* header = container_->findChild<QWidget*>(QStringLiteral("toy-simple-header"),
                                                    Qt::FindDirectChildrenOnly);
  double h = 240;
  int usedWidth = 0;
  int usedHeight = 0;
  const auto surfaceWidthFor = [&](double trackHeight) {
    if (circle_) {
      // The same knob formula is used for setMetrics() below, and 24 is the margin in the circle's
      // own size hint, so all of them must change together. A height of 120 gives a knob of 54 and
      // a width of 78.
      const double d = std::clamp(0.45 * trackHeight, 48.0, 76.0);
      return static_cast<int>(std::lround(d + 24));
    }
    // The pattern chips on one line when they fit.
    const auto* kinds = surface_->findChild<QWidget*>(QStringLiteral("toy-simple-patterns"));
    const int chips = kinds ? kinds->sizeHint().width() + 8 : 300;
    return std::min(width, std::max(300, chips));
  };
  if (next == Arrangement::sideBySide) {
    // Half the width, held between 150 and 280: with 400 the column takes 200, and 192 remain for
    // the surface after the gap of 8.
    const int left = static_cast<int>(std::clamp(0.5 * width, 150.0, 280.0));
    h = std::clamp(static_cast<double>(space_.height()), 60.0, 320.0);
    if (auto* scroll = container_->findChild<QScrollArea*>(QStringLiteral("toy-simple-column"))) {
      scroll->setFixedWidth(left);
      // The column keeps to the real space even where the surface is held at its minimum of 60. In
      // a box 40 high the column is 40 and the surface 60.
      scroll->setFixedHeight(std::max(0, std::min(space_.height(), static_cast<int>(h))));
    }
    const int surfaceWidth = std::min(surfaceWidthFor(h), std::max(0, width - left - 8));
    usedWidth = left + 8 + surfaceWidth;
    usedHeight = static_cast<int>(h);
    surface_->setFixedSize(surfaceWidth, static_cast<int>(h));
  } else {
    // Wrapped chips need more lines in a narrow box, so the header's height is asked for at this
    // width where its layout supports that.
    const int headerHeight = header ? (header->hasHeightForWidth() ? header->heightForWidth(width)
                                                                   : header->sizeHint().height())
                                    : 0;
    const int gap = top->spacing();
    h = next == Arrangement::unbounded
            ? 240.0
            : std::clamp(static_cast<double>(space_.height() - headerHeight - gap), 60.0, 320.0);
    const int surfaceWidth = std::min(width, surfaceWidthFor(h));
    const int headerWidth = header ? std::min(width, header->sizeHint().width()) : 0;
    usedWidth = std::max(headerWidth, surfaceWidth);
    usedHeight = headerHeight + gap + static_cast<int>(h);
    // The knob keeps its own width, while the pattern surface stretches to the header's width if
    // that is larger.
    surface_->setFixedSize(circle_ ? surfaceWidth : usedWidth, static_cast<int>(h));
  }
  surfaceHeight_ = h;
  if (circle_) circle_->setMetrics(h, std::clamp(0.45 * h, 48.0, 76.0));
  used_ = QSize(usedWidth, usedHeight);
  // This widget has no layout of its own, so the container is placed by hand and the widget then
  // fixed to the same size.
  container_->setGeometry(QRect(QPoint(0, 0), used_));
  container_->show();
  setFixedSize(used_);
  updateGeometry();
}

void ToySimpleControls::arrange(Arrangement arrangement, bool wideHeader) {
  // A leading row its owner hid stays hidden wherever it moves.
  std::vector<bool> hidden;
  for (QWidget* w : leading_) {
    // Recorded before any move, because reparenting changes visibility. Both flags are needed to
    // tell a widget hidden on purpose from one that has not been shown yet.
    hidden.push_back(w->testAttribute(Qt::WA_WState_ExplicitShowHide) &&
                     w->testAttribute(Qt::WA_WState_Hidden));
  }
  for (QWidget* w : leading_) takeHome(w);
  takeHome(chips_);
  takeHome(surface_);
  // By now the leading widgets, chips and surface have been taken out, so only the old frame and
  // its helper widgets go.
  if (container_) {
    container_->hide();
    container_->deleteLater();
  }
  container_ = new QWidget(this);
  // The chips stand in a column in one arrangement and in wrapping lines in the other, so their
  // layout is replaced while the chips themselves stay.
  clearLayout(chips_);
  if (arrangement == Arrangement::sideBySide) {
    auto* chipColumn = new QVBoxLayout(chips_);
    chipColumn->setContentsMargins(0, 0, 0, 0);
    chipColumn->setSpacing(6);
    for (SimpleControlMode m : kModes) chipColumn->addWidget(modeChips_[m], 0, Qt::AlignLeft);
    auto* row = new QHBoxLayout(container_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // In a low box the leading widgets and mode chips may not fit, so they scroll while the
    // surface beside them stays in place.
    auto* scroll = new QScrollArea(container_);
    scroll->setObjectName(QStringLiteral("toy-simple-column"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    auto* column = new QWidget;
    auto* cl = new QVBoxLayout(column);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(6);
    for (QWidget* w : leading_) cl->addWidget(w, 0, Qt::AlignLeft);
    cl->addWidget(chips_, 0, Qt::AlignLeft);
    cl->addStretch(1);
    scroll->setWidget(column);
    scroll->viewport()->setAutoFillBackground(false);
    column->setAutoFillBackground(false);
    row->addWidget(scroll, 0, Qt::AlignTop);
    row->addWidget(surface_, 0, Qt::AlignTop | Qt::AlignLeft);
    row->addStretch(1);
  } else {
    auto* chipWrap = new WrapLayout(6, 6, chips_);
    for (SimpleControlMode m : kModes) chipWrap->addWidget(modeChips_[m]);
    auto* column = new QVBoxLayout(container_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(arrangement == Arrangement::unbounded ? 8 : 6);
    auto* header = new QWidget(container_);
    header->setObjectName(QStringLiteral("toy-simple-header"));
    auto* hl = new QVBoxLayout(header);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(6);
    std::size_t first = 0;
    if (wideHeader) {
      // The switch row and the mode chips share a line.
      auto* line = new QWidget(header);
      auto* wrap = new WrapLayout(16, 6, line);
      // front() needs a widget in the list; relayout() asks for the wide header only when there is
      // one. Starting at 1 afterwards keeps it from being added twice.
      wrap->addWidget(leading_.front());
      wrap->addWidget(chips_);
      hl->addWidget(line);
      first = 1;
    }
    for (std::size_t i = first; i < leading_.size(); ++i)
      hl->addWidget(leading_[i], 0, Qt::AlignLeft);
    if (!wideHeader) hl->addWidget(chips_);
    column->addWidget(header);
    column->addWidget(surface_, 0, Qt::AlignLeft | Qt::AlignTop);
    column->addStretch(1);
  }
  // The flags were collected in the order of leading_, so the same index gives each widget its
  // earlier state back.
  for (std::size_t i = 0; i < leading_.size(); ++i) leading_[i]->setVisible(!hidden[i]);
  chips_->show();
  surface_->show();
}

}  // namespace qv::toys_ui
