/*
 * Draws a two-player turn strip as plate, centre column and plate, and keeps it in step with the
 * stage model. One rebuild reads the model, the style and the stored texts, works out a state for
 * each side and pushes it down into the plates, their chips and the centre. Model changes, new
 * texts and a repeating timer all lead to that rebuild, which in turn starts or stops the timer.
 * Because it runs so often, the child widgets compare each new value with the one they hold and
 * repaint just for a difference.
 */
#include "games_ui/stage/liquid/ui/liquid_duel_hud.h"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/stage/model/stage_model.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/ui/text/stage_type.h"

namespace qv::stage {

namespace {

// Size and weight are forced into a usable range: a pixel size that rounds to 0 becomes 1, since
// Qt rejects sizes of 0 or less, and a weight outside 100 to 900 takes the nearer end.
QFont plainFont(double px, int weight) {
  QFont f;
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
  f.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
  return f;
}

// The platform's play arrow and empty hourglass as simple shapes.
void paintIcon(QPainter& p, bool play, const QRectF& box, const QColor& colour) {
  // Shapes scale from half the shorter side, so a non-square box centres the icon without
  // stretching it. In the plate's 16 by 16 box r is 8, and the arrow runs from 3.6 left of the
  // centre to 4.8 right of it.
  const QPointF c = box.center();
  const double r = std::min(box.width(), box.height()) / 2;
  QPainterPath path;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  if (play) {
    path.moveTo(c.x() - 0.45 * r, c.y() - 0.6 * r);
    path.lineTo(c.x() + 0.6 * r, c.y());
    path.lineTo(c.x() - 0.45 * r, c.y() + 0.6 * r);
    path.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
  } else {
    // The corners go top left, top right, bottom left, bottom right, so the two long edges cross
    // at the centre and make the hourglass; going round the box in order would give a rectangle.
    path.moveTo(c.x() - 0.55 * r, c.y() - 0.8 * r);
    path.lineTo(c.x() + 0.55 * r, c.y() - 0.8 * r);
    path.lineTo(c.x() - 0.55 * r, c.y() + 0.8 * r);
    path.lineTo(c.x() + 0.55 * r, c.y() + 0.8 * r);
    path.closeSubpath();
    p.setPen(QPen(colour, std::max(1.2, 0.14 * r)));
    p.setBrush(Qt::NoBrush);
  }
  p.drawPath(path);
  p.restore();
}

}  // namespace

QString duelInitial(const QString& name) {
  if (name.isEmpty()) return QStringLiteral("?");
  // Cutting at a grapheme boundary keeps a letter with its combining accent, or an emoji built
  // from several code units, in one piece. Upper-casing can lengthen the result: "ß" becomes "SS".
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
  const qsizetype end = finder.toNextBoundary();
  return name.left(end > 0 ? end : 1).toUpper();
}

// The initial on the chip.
class DuelInitial final : public QWidget {
 public:
  DuelInitial() { setAttribute(Qt::WA_TranslucentBackground); }
  void set(const QString& text, const StageTypeStyle& style) {
    if (text == text_ && style == style_) return;
    text_ = text;
    style_ = style;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setFont(style_.font());
    p.setPen(qcolor(style_.colour));
    // Peer text drawn as plain text.
    p.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, text_);
  }

 private:
  QString text_;
  StageTypeStyle style_;
};

// A plate's content: the time bar, the chip (a child), the name and label
// cut with an ellipsis, the icon, and the active border over it all.
class DuelPlate final : public QWidget {
 public:
  // The chip is handed back through the reference, so the caller's pointer is set once the
  // constructor returns. The layout holds just the chip and a stretch; the text and icon are
  // painted, at offsets that repeat these margins, spacing and chip size.
  explicit DuelPlate(LiquidSurface*& chip) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(8);
    auto* initial = new DuelInitial;
    LiquidSurfaceOptions o;
    o.role = LiquidRole::chip;
    o.breathe = true;
    o.padding = QMargins(0, 0, 0, 0);
    chip = new LiquidSurface(initial, o);
    chip->setFixedSize(28, 28);
    row->addWidget(chip);
    row->addStretch(1);
  }
  // The HUD sets its plates ten times a second while a turn clock runs,
  // and every repaint of a plate repaints the stage beneath it: only what
  // changed is damaged, the running bar by the strip its edge crossed.
  void set(const DuelPlateState& state, const PackPalette& palette) {
    // The new state is given the old bar before comparing, so equality means that nothing but the
    // bar moved. Both edges must be taken before state_ is overwritten, or the old edge would be
    // lost.
    DuelPlateState still = state;
    still.bar = state_.bar;
    const bool onlyBar = palette_ == &palette && still == state_;
    const double from = barEdge(state_), to = barEdge(state);
    state_ = state;
    palette_ = &palette;
    setAccessibleName(state.label);
    if (!onlyBar) {
      update();
    } else if (state.active && from != to) {
      // A pixel either side for the anti-aliased edge.
      const int left = static_cast<int>(std::floor(std::min(from, to))) - 1;
      const int right = static_cast<int>(std::ceil(std::max(from, to))) + 1;
      // In a plate 200 wide, a bar going from 0.50 to 0.49 moves its edge from 100 to 98, so the
      // damaged strip runs from 97 to 101. An inactive plate shows no bar and skips this.
      update(QRect(left, 0, right - left, height()));
    }
  }
  const DuelPlateState& state() const noexcept { return state_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (palette_ == nullptr) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box(rect());
    if (state_.active) {
      QPainterPath clip;
      clip.addRoundedRect(box, 12, 12);
      // The clip rounds the bar's corners to the plate; restoring afterwards keeps it off the text
      // and border.
      p.save();
      p.setClipPath(clip);
      p.fillRect(QRectF(box.left(), box.top(), box.width() * state_.bar, box.height()),
                 qcolor(state_.urgency, 0.28));
      p.restore();
    }
    const QColor ink = qcolor(palette_->text, state_.active ? 1.0 : 0.7);
    // 12 + 28 + 8 is the layout's left margin, the chip and the spacing, and must change with
    // them. At width 200 the text starts at 48, the icon at 172, and 118 remains for the label
    // after a gap of 6. A narrow plate gets a text width of 0, not a negative one.
    const double left = 12 + 28 + 8, right = box.width() - 12 - 16;
    const QRectF icon(right, (box.height() - 16) / 2, 16, 16);
    const QRectF text(left, 0, std::max(0.0, right - 6 - left), box.height());
    const QFont font = plainFont(13, state_.active ? 700 : 500);
    p.setFont(font);
    p.setPen(ink);
    const QString shown =
        QFontMetricsF(font).elidedText(state_.label, Qt::ElideRight, text.width());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    paintIcon(p, state_.active, icon, ink);
    if (state_.active) {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(qcolor(palette_->primary), 2.5));
      // Insetting by half the 2.5 pen width keeps the whole stroke inside the widget.
      p.drawRoundedRect(box.adjusted(1.25, 1.25, -1.25, -1.25), 14, 14);
    }
  }

 private:
  // Where the time bar's fill ends, in 1/8 pixel steps (finer than its
  // anti-aliased edge shows).
  double barEdge(const DuelPlateState& s) const { return std::round(width() * s.bar * 8) / 8; }

  DuelPlateState state_;
  // Kept by address and not owned, so the palette must outlive later paints. Null until the first
  // set, and until then nothing is painted.
  const PackPalette* palette_ = nullptr;
};

// The seconds under the round: an element of its own, so a reader hears
// "ROUND 1" and the time left apart rather than as one title.
class DuelSeconds final : public QWidget {
 public:
  DuelSeconds(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("duel-seconds"));
  }
  void set(const QString& seconds, const QString& spoken, LiquidStyle style) {
    // The accessible name is checked apart from the drawn text, ahead of the early return, so it
    // stays current even when no repaint is needed.
    if (accessibleName() != spoken) setAccessibleName(spoken);
    // A refresh that changes nothing draws nothing.
    if (seconds == seconds_ && style == style_) return;
    seconds_ = seconds;
    style_ = style;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    const StageTypeStyle big = StageType::display(style_, PackPalette::of(style_).text, 26);
    p.setFont(big.font());
    p.setPen(qcolor(PackPalette::of(style_).text));
    p.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, seconds_);
  }

 private:
  QString seconds_;
  LiquidStyle style_ = LiquidStyle::neon;
};

// The round over the seconds.
class DuelCentre final : public QWidget {
 public:
  DuelCentre() {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(LiquidDuelHud::kCentreWidth);
    seconds_ = new DuelSeconds(this);
  }
  void set(const QString& caption, const QString& seconds, const QString& spoken,
           LiquidStyle style) {
    // Passed on before the early return, because the seconds change while the caption and style
    // stay the same.
    seconds_->set(seconds, spoken, style);
    // shown_ lets the first call through even if it brings an empty caption and the neon style,
    // which equal the initial members.
    if (shown_ && caption == caption_ && style == style_) return;
    shown_ = true;
    caption_ = caption;
    style_ = style;
    if (accessibleName() != caption) setAccessibleName(caption);
    place();
    update();
  }
  DuelSeconds* secondsNode() const noexcept { return seconds_; }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    const QFont small = plainFont(10, 700);
    p.setFont(small);
    p.setPen(qcolor(PackPalette::of(style_).text));
    p.drawText(captionBox(), Qt::AlignCenter | Qt::TextSingleLine,
               QFontMetricsF(small).elidedText(caption_, Qt::ElideRight, width()));
  }

 private:
  // Uses the same size, 26, as the seconds' own painting; the two must agree or the digits will
  // not fit the space reserved for them.
  double bigHeight() const {
    return StageType::display(style_, PackPalette::of(style_).text, 26).lineHeight();
  }
  QRectF captionBox() const {
    const double captionH = QFontMetricsF(plainFont(10, 700)).height();
    // Centres the caption and the seconds as one stack, so a style with a taller line moves the
    // caption up as well.
    const double top = (height() - captionH - bigHeight()) / 2;
    return QRectF(0, top, width(), captionH);
  }
  void place() {
    const QRectF caption = captionBox();
    // Rounding outwards to whole pixels could reach past the edge, so the result is cut to this
    // widget.
    seconds_->setGeometry(QRectF(0, caption.bottom(), width(), bigHeight()).toAlignedRect() &
                          rect());
  }

  QString caption_;
  DuelSeconds* seconds_;
  LiquidStyle style_ = LiquidStyle::neon;
  bool shown_ = false;
};

LiquidDuelHud::LiquidDuelHud(StageModel& model, const StyleDirector& director,
                             base::Scheduler& scheduler, std::string turnLabel, std::string caption,
                             QWidget* parent)
    : QWidget(parent),
      model_(model),
      director_(director),
      scheduler_(scheduler),
      turnLabel_(std::move(turnLabel)),
      caption_(std::move(caption)) {
  setObjectName(QStringLiteral("liquid-duel-hud"));
  setAttribute(Qt::WA_TranslucentBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  for (int side = 0; side < 2; ++side) {
    contents_[side] = new DuelPlate(chips_[side]);
    LiquidSurfaceOptions o;
    o.role = LiquidRole::panel;
    o.breathe = true;
    o.padding = QMargins(0, 0, 0, 0);
    o.phaseIndex = side;
    plates_[side] = new LiquidSurface(contents_[side], o);
    plates_[side]->setMinimumHeight(40);
    // Adding the centre just before the second plate puts it in the middle. The plates share the
    // remaining width equally through their stretch of 1.
    if (side == 1) {
      centre_ = new DuelCentre;
      row->addWidget(centre_);
    }
    row->addWidget(plates_[side], 1);
  }
  // Comes after the loop because a rebuild uses both plates, both chips and the centre.
  modelSub_ = model_.listen([this] { rebuild(); });
  rebuild();
}

LiquidDuelHud::~LiquidDuelHud() {
  // The timer's callback captures this, so it is stopped before the members go.
  refresh_.cancel();
}

void LiquidDuelHud::setTexts(std::string turnLabel, std::string caption) {
  if (turnLabel == turnLabel_ && caption == caption_) return;
  turnLabel_ = std::move(turnLabel);
  caption_ = std::move(caption);
  rebuild();
}

LiquidStyle LiquidDuelHud::style() const {
  const auto spec = director_.pack().liquid();
  return spec ? spec->style : LiquidStyle::neon;
}

double LiquidDuelHud::remaining() const {
  // The total is checked too, so an active timer without a length counts as a full turn.
  if (model_.timerActive() && model_.timerTotalMs() > 0) return 1 - model_.progress();
  return 1;
}

QString LiquidDuelHud::seconds() const {
  if (!model_.timerActive()) return QStringLiteral("-");
  const std::int64_t ms = std::max<std::int64_t>(0, model_.remainingMs());
  // Adding 999 before the division rounds up: 11001 to 12000 ms give 12, 1 ms gives 1, and 0
  // appears only once the time is used up. spokenSeconds rounds the same way, so what is said
  // matches what is shown.
  return QString::number((ms + 999) / 1000);
}

QString LiquidDuelHud::spokenSeconds() const {
  if (!model_.timerActive()) return QStringLiteral("No time limit");
  const std::int64_t ms = std::max<std::int64_t>(0, model_.remainingMs());
  return QStringLiteral("%1 seconds left").arg((ms + 999) / 1000);
}

QWidget* LiquidDuelHud::secondsNode() const noexcept {
  return centre_ != nullptr ? centre_->secondsNode() : nullptr;
}

const DuelPlateState& LiquidDuelHud::plateState(int side) const noexcept {
  return states_[side == 0 ? 0 : 1];
}

LiquidSurface* LiquidDuelHud::plate(int side) const noexcept {
  return plates_[side == 0 ? 0 : 1];
}

LiquidSurface* LiquidDuelHud::chip(int side) const noexcept {
  return chips_[side == 0 ? 0 : 1];
}

void LiquidDuelHud::setRefreshPeriod(base::Millis period) {
  if (period == refreshPeriod_) return;
  refreshPeriod_ = period;
  // arm leaves a live timer alone, so the old one has to be cancelled for the new period to take
  // effect.
  refresh_.cancel();
  arm();
}

void LiquidDuelHud::arm() {
  // Can be called at any time: a paused or absent turn clock cancels the refresh, and a running
  // one gets a single timer. The callback tests the model again, so the refresh also ends at its
  // next tick if the clock stopped without a notification.
  const bool run = model_.timerActive() && model_.timerRunning();
  if (run && !refresh_.active()) {
    refresh_ = scheduler_.every(refreshPeriod_, [this] {
      if (model_.timerActive() && model_.timerRunning()) {
        rebuild();
      } else {
        refresh_.cancel();
      }
    });
  } else if (!run) {
    refresh_.cancel();
  }
}

void LiquidDuelHud::rebuild() {
  ++rebuilds_;
  arm();
  const LiquidStyle st = style();
  const PackPalette& pal = PackPalette::of(st);
  const double left = remaining();
  const bool timer = model_.timerActive();
  // The warning colour starts below a quarter of the turn: 0.25 left is still primary, 0.24 is
  // bad.
  const Argb urgency = timer && left < 0.25 ? pal.bad : pal.primary;
  const QString names[2] = {QStringLiteral("You"), QString::fromStdString(model_.peerName)};
  const QString label = QString::fromStdString(turnLabel_);
  for (int side = 0; side < 2; ++side) {
    DuelPlateState s;
    s.name = names[side].isEmpty() ? QStringLiteral("?") : names[side];
    s.initial = duelInitial(names[side]);
    s.active = side == 0 ? model_.myTurn : !model_.myTurn;
    s.label = s.active ? s.name + QStringLiteral("  ") + label : s.name;
    s.urgency = urgency;
    // The floor keeps a sliver in view to the end: with 0.01 left, a plate 200 wide still shows 6
    // pixels. Without a timer the bar fills the plate.
    s.bar = timer ? std::clamp(left, 0.03, 1.0) : 1.0;
    states_[side] = s;
    contents_[side]->set(s, pal);
    plates_[side]->setAccessibleName(s.label);
    // Starting from the current options preserves the role, padding and phase set at construction.
    // They are applied only when different, as this runs on each refresh.
    LiquidSurfaceOptions o = plates_[side]->options();
    o.color = pal.raised;
    o.selected = s.active;
    if (!(o == plates_[side]->options())) plates_[side]->setOptions(o);
    LiquidSurfaceOptions c = chips_[side]->options();
    c.color = s.active ? pal.primary : pal.raised;
    c.selected = s.active;
    if (!(c == chips_[side]->options())) chips_[side]->setOptions(c);
    // The cast relies on DuelPlate's constructor, which puts a DuelInitial in the chip.
    static_cast<DuelInitial*>(chips_[side]->child())
        ->set(s.initial, StageType::display(st, s.active ? pal.onPrimary : pal.text, 13));
  }
  centre_->set(QString::fromStdString(caption_), seconds(), spokenSeconds(), st);
}

}  // namespace qv::stage
