/*
 * Lays announcements over the stage: the round's intro, the finish and the turn transition. Events
 * from the model's bus reach onEvent(), which starts one of the three; each keeps its own state
 * and timer, and sync() turns that state into child widgets, while paintEvent() draws what lies
 * under them. An intro or a finish outranks the transition. Two flags on the model, intro and
 * turnShift, are raised while theirs runs, so a path that ends one must lower its flag again.
 * Style and motion come from the scope's director, and without a director no event is announced.
 */
#include "games_ui/stage/ui/turn/stage_overlays.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/clock.h"
#include "base/ui/accessibility.h"
#include "base/ui/frame_ticker.h"
#include "base/ui/hit_audit.h"
#include "base/ui/paint_pool.h"
#include "base/ui/span_canvas.h"
#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/fx/style_motion.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/model/stage_model.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/ui/stage_scope.h"
#include "games_ui/stage/ui/stage_view.h"
#include "games_ui/stage/ui/text/stage_text.h"
#include "games_ui/stage/ui/turn/turn_cues.h"
#include "games_ui/stage/ui/turn/turn_hud.h"
#include "games_ui/texts/ui/games_ui_texts_scope.h"

namespace qv::stage {

namespace {

// Answers by reference, so the fallback is a static that outlives the call. It gives English words
// when the lookup throws std::logic_error.
const games::GamesUiLocalizations& overlayTexts(const QWidget* w) {
  static const games::GamesUiLocalizationsEn fallback;
  try {
    return games::gamesUiLocalizationsOf(w);
  } catch (const std::logic_error&) {
    return fallback;
  }
}

// The platform's trophy and handshake, drawn small.
void finishIcon(QPainter& p, StageOverlays::Icon which, QRectF box, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  // The line is 8% of the box and at least 1.5 px: 3.52 px at 44, 1.6 px at 20.
  p.setPen(
      QPen(colour, std::max(1.5, box.width() * 0.08), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const double x = box.left(), y = box.top(), w = box.width(), h = box.height();
  if (which == StageOverlays::Icon::trophy) {
    QPainterPath cup;
    cup.moveTo(x + 0.25 * w, y + 0.15 * h);
    cup.lineTo(x + 0.75 * w, y + 0.15 * h);
    cup.cubicTo(x + 0.75 * w, y + 0.55 * h, x + 0.6 * w, y + 0.6 * h, x + 0.5 * w, y + 0.6 * h);
    cup.cubicTo(x + 0.4 * w, y + 0.6 * h, x + 0.25 * w, y + 0.55 * h, x + 0.25 * w, y + 0.15 * h);
    p.setBrush(colour);
    p.drawPath(cup);
    p.setBrush(Qt::NoBrush);
    // Arc angles count sixteenths of a degree, anticlockwise from three o'clock. Both handles
    // start at the top; +180 sweeps the left half and -180 the right.
    p.drawArc(QRectF(x + 0.08 * w, y + 0.18 * h, 0.25 * w, 0.25 * h), 90 * 16, 180 * 16);
    p.drawArc(QRectF(x + 0.67 * w, y + 0.18 * h, 0.25 * w, 0.25 * h), 90 * 16, -180 * 16);
    p.drawLine(QPointF(x + 0.5 * w, y + 0.6 * h), QPointF(x + 0.5 * w, y + 0.8 * h));
    p.drawLine(QPointF(x + 0.3 * w, y + 0.85 * h), QPointF(x + 0.7 * w, y + 0.85 * h));
  } else {
    p.drawLine(QPointF(x + 0.1 * w, y + 0.45 * h), QPointF(x + 0.35 * w, y + 0.3 * h));
    p.drawLine(QPointF(x + 0.9 * w, y + 0.45 * h), QPointF(x + 0.65 * w, y + 0.3 * h));
    QPainterPath hands;
    hands.moveTo(x + 0.2 * w, y + 0.55 * h);
    hands.lineTo(x + 0.5 * w, y + 0.8 * h);
    hands.lineTo(x + 0.8 * w, y + 0.55 * h);
    hands.lineTo(x + 0.55 * w, y + 0.32 * h);
    hands.lineTo(x + 0.4 * w, y + 0.45 * h);
    p.drawPath(hands);
  }
  p.restore();
}

}  // namespace

StageOverlays::StageOverlays(StageScope& scope, base::Scheduler& scheduler,
                             const base::Clock& clock, QWidget* parent)
    : QWidget(parent), scope_(scope), scheduler_(scheduler), clock_(clock) {
  setObjectName(QStringLiteral("stage-overlays"));
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  // Drives the panel that paintEvent() draws; the words run on their banner's own ticker. The
  // reduced case is tested first, so it also wins for a liquid pack.
  finishTicker_ = std::make_unique<ui::FrameTicker>(this, scheduler, clock, [this](double ms) {
    const double length = reduced() ? 150 : liquid() ? 700 : 500;
    finishT_ = std::min(1.0, ms / length);
    if (finishT_ >= 1) finishTicker_->stop();
    update();
  });
  // A frame goes through sync() rather than update(), because the band is a widget built for one
  // value of bandT_ and has to be built anew.
  bandTicker_ = std::make_unique<ui::FrameTicker>(this, scheduler, clock, [this](double ms) {
    const StyleDirector* d = scope_.director();
    const double length = d != nullptr ? d->pack().turnTransitionDurationMs() : 750;
    bandT_ = std::min(1.0, ms / length);
    if (bandT_ >= 1) bandTicker_->stop();
    sync();
  });
  scopeSub_ = scope_.listen([this] { attach(); });
  attach();
  sync();
}

void installStageTurnLayer() {
  // The builder gives a stage view its layer. The layer is the view's child and holds the cues, so
  // both go with the view.
  StageView::topLayerBuilder() = [](StageView& view) -> QWidget* {
    auto* layer = new StageOverlays(view.scope(), view.heroScheduler(), view.heroClock(), &view);
    layer->holdCues(std::make_unique<TurnCues>(view.scope(), view.heroScheduler()));
    return layer;
  };
}

void StageOverlays::holdCues(std::unique_ptr<TurnCues> cues) {
  cues_ = std::move(cues);
}

// Cues and event subscription go first, so no event reaches onEvent() while the timers are taken
// down. The timers that would lower the model's flags are cancelled here, so a flag still raised
// is lowered by hand; turnTimer_ has to be asked whether it is active before it is cancelled.
StageOverlays::~StageOverlays() {
  cues_.reset();
  eventSub_ = {};
  introTimer_.cancel();
  if (model_ != nullptr && !steps_.empty()) model_->intro().set(false);
  finishTimer_.cancel();
  if (model_ != nullptr && turnTimer_.active()) model_->turnShift().set(false);
  turnTimer_.cancel();
  finishTicker_->stop();
  bandTicker_->stop();
}

// Does nothing for an unchanged model. Otherwise the old subscription is dropped before the new
// one is taken, and a null model leaves none.
void StageOverlays::attach() {
  if (scope_.model() == model_) return;
  model_ = scope_.model();
  eventSub_ = {};
  if (model_ != nullptr) {
    eventSub_ = model_->bus().onEvent([this](const StageEvent& e) { onEvent(e); });
  }
}

// No director counts as reduced motion, which lets startTransition() use the director unchecked
// once this has answered false.
bool StageOverlays::reduced() const {
  return scope_.director() == nullptr || scope_.director()->reducedMotion();
}

bool StageOverlays::liquid() const {
  return scope_.director() != nullptr && scope_.director()->pack().liquid().has_value();
}

std::int64_t StageOverlays::nowMs() const {
  return clock_.monotonicMs();
}

std::optional<std::string> StageOverlays::introText() const {
  // steps_ is empty exactly when no intro runs, and other methods test it for that. While it isn't
  // empty, index_ lies within it.
  if (steps_.empty()) return std::nullopt;
  return steps_[static_cast<std::size_t>(index_)];
}

// A transition is tried for the start and the end of a turn alike, unless the turn is open;
// startTransition() then drops the second of a close pair. Finishes need the finisher extra, and
// the intro its own extra, without which a round start lowers the intro flag.
void StageOverlays::onEvent(StageEvent event) {
  if (model_ == nullptr || scope_.director() == nullptr) return;
  const StyleDirector& d = *scope_.director();
  const auto extras = d.extras();
  if ((event == StageEvent::turnStart || event == StageEvent::turnEnd) && !model_->openTurn) {
    startTransition();
  }
  if (event == StageEvent::roundStart) {
    if (extras.contains(TurnExtra::intro)) {
      model_->intro().set(true);
      startIntro(model_->round);
    } else {
      model_->intro().set(false);
    }
  }
  if (extras.contains(TurnExtra::finisher)) {
    if (event == StageEvent::win) {
      showFinish(StageText::win(d.pack().winStyle()), Icon::trophy, StageBannerKind::win);
    } else if (event == StageEvent::lose) {
      showFinish(StageText::goodGame(), Icon::handshake, StageBannerKind::lose);
    } else if (event == StageEvent::draw) {
      showFinish(StageText::draw(), Icon::handshake, StageBannerKind::draw);
    }
  }
}

// steps_ and kinds_ are parallel and must be changed together. Calm runs two steps, otherwise
// there are six. A round that starts during an intro begins again at step 0, with the old timer
// cancelled first.
void StageOverlays::startIntro(int round) {
  const bool calm = reduced();
  if (calm) {
    steps_ = {StageText::ready(), StageText::go()};
    kinds_ = {StageBannerKind::ready, StageBannerKind::go};
  } else {
    steps_ = {StageText(overlayTexts(this)).round(round),
              StageText::ready(),
              "3",
              "2",
              "1",
              StageText::go()};
    kinds_ = {StageBannerKind::round, StageBannerKind::ready, StageBannerKind::count,
              StageBannerKind::count, StageBannerKind::count, StageBannerKind::go};
  }
  index_ = 0;
  introTimer_.cancel();
  if (model_ != nullptr) model_->intro().set(true);
  introTimer_ = scheduler_.every(calm ? kReducedStep : kStep, [this] { introTick(); });
  sync();
}

// A tick shows the next step, and the tick after the last step ends the intro: with six steps,
// five ticks advance and the sixth clears, so "GO!" stays for a full step too.
void StageOverlays::introTick() {
  if (index_ + 1 < static_cast<int>(steps_.size())) {
    ++index_;
  } else {
    introTimer_.cancel();
    if (model_ != nullptr) model_->intro().set(false);
    steps_.clear();
    kinds_.clear();
  }
  sync();
}

void StageOverlays::skipIntro() {
  if (steps_.empty()) return;
  introTimer_.cancel();
  if (model_ != nullptr) model_->intro().set(false);
  steps_.clear();
  kinds_.clear();
  sync();
}

void StageOverlays::startTransition() {
  // Refused under reduced motion, for liquid packs, and while an intro or finish shows. A refused
  // call returns before lastTransitionMs_ is written, so it doesn't push the gap further out.
  if (reduced() || liquid() || !steps_.empty() || finish_) return;
  const std::int64_t now = nowMs();
  if (lastTransitionMs_ && now - *lastTransitionMs_ < kTransitionGapMs) return;
  lastTransitionMs_ = now;
  const StyleDirector& d = *scope_.director();
  StageTurnSpec spec;
  spec.myTurn = model_->myTurn;
  spec.text = model_->myTurn ? StageText::yourTurn()
                             : StageText(overlayTexts(this)).theirTurn(model_->peerName);
  spec.scheme = scope_.theme().scheme;
  spec.fullEffects = d.fullEffects();
  spec.quality = d.quality();
  turnTimer_.cancel();
  model_->turnShift().set(true);
  // Ends the transition after the pack's duration, the same length the band's progress is measured
  // against. The timer also lowers turnShift, even when a finish has hidden the band meanwhile.
  turnTimer_ = scheduler_.after(base::Millis(d.pack().turnTransitionDurationMs()), [this] {
    if (model_ != nullptr) model_->turnShift().set(false);
    turn_.reset();
    bandTicker_->stop();
    sync();
  });
  turn_ = spec;
  ++transitions_;
  bandT_ = 0;
  bandTicker_->start();
  sync();
}

void StageOverlays::showFinish(std::string text, Icon icon, StageBannerKind kind) {
  finishTimer_.cancel();
  // An empty finish_ differs from any text, so a first finish is fresh. The same words again only
  // extend the time on show and don't replay the entrance.
  const bool fresh = finish_ != text;
  finish_ = std::move(text);
  icon_ = icon;
  finishKind_ = kind;
  if (fresh) {
    finishT_ = 0;
    finishTicker_->start();
  }
  finishTimer_ = scheduler_.after(kFinish, [this] {
    finish_.reset();
    finishTicker_->stop();
    sync();
  });
  sync();
}

// Size and place of the finish panel. The icon size, gap and padding are written again in sync(),
// and icon size and padding in paintEvent(); they must agree, or the words and the icon no longer
// fit the panel.
QRectF StageOverlays::finishBox() const {
  const bool compact = compactHud(this);
  const bool shiny = liquid();
  const double iconSize = shiny ? (compact ? 20 : 30) : (compact ? 24 : 44);
  const double gap = shiny ? (compact ? 6 : 10) : (compact ? 6 : 12);
  const double textSize = iconSize;
  const double padX = shiny ? (compact ? 12 : 22) : (compact ? 12 : 24);
  const double padY = shiny ? (compact ? 4 : 10) : (compact ? 4 : 12);
  QFont f;
  f.setPixelSize(static_cast<int>(textSize));
  f.setWeight(QFont::Black);
  f.setItalic(true);
  const double textW =
      QFontMetricsF(f).horizontalAdvance(QString::fromStdString(finish_.value_or(""))) + 8;
  const double w = std::min<double>(width(), 2 * padX + iconSize + gap + textW);
  const double h = 2 * padY + std::max(iconSize, textSize * 1.3);
  // Alignment (x, y) in -1..1 of the free space.
  const double ax = compact ? 0.97 : 0.0;
  const double ay = compact ? 0.97 : (shiny ? 0.86 : 0.0);
  // -1 maps to the start of the free space and 1 to its end. A compact panel sits at 1.97 / 2 =
  // 0.985 of it, near the bottom right. A liquid panel that isn't compact is 59 px high, so on a
  // 600 px stage its top is 541 × 0.93 = 503.13.
  const double left = (width() - w) * (ax + 1) / 2;
  const double top = (height() - h) * (ay + 1) / 2;
  return QRectF(left, top, w, h);
}

// Brings the child widgets in line with steps_, finish_ and turn_. It may run again without a
// change: banners are kept and given their spec, so an entrance restarts only for new words or a
// new kind.
void StageOverlays::sync() {
  const StyleDirector* d = scope_.director();
  const bool compact = compactHud(this);
  const bool calm = reduced();
  const bool shiny = liquid();
  const std::optional<LiquidStyle> style =
      shiny ? std::optional<LiquidStyle>(d->pack().liquid()->style) : std::nullopt;
  const PackPalette* pal = style ? &PackPalette::of(*style) : nullptr;
  const GameColorScheme& scheme = scope_.theme().scheme;
  const StageTextStyle* bannerStyle = d != nullptr ? d->pack().bannerStyle() : nullptr;

  // The intro's banner.
  if (!steps_.empty()) {
    StageBannerSpec spec;
    spec.kind = kinds_[static_cast<std::size_t>(index_)];
    spec.text = steps_[static_cast<std::size_t>(index_)];
    if (pal == nullptr) {
      spec.style.colour = kWhite;
      spec.style.size = compact ? 36 : 64;
      spec.style.weight = 900;
      spec.style.italic = true;
    } else {
      spec.style = StageType::display(style, pal->text, compact ? 40 : 72, true);
    }
    spec.scheme = scheme;
    spec.reduced = calm;
    spec.fullEffects = d != nullptr && d->fullEffects();
    spec.quality = d != nullptr ? d->quality() : StageQuality::full;
    if (introBanner_ == nullptr) {
      introBanner_ = new StageBannerText(spec, bannerStyle, scheduler_, clock_, this);
      introBanner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    } else {
      introBanner_->setBanner(spec, bannerStyle);
    }
    introBanner_->setAccessibleName(QString::fromStdString(spec.text));
    introBanner_->setGeometry(rect());
    introBanner_->show();
    // The intro takes every press over the board while it shows, on
    // purpose: a veil of its own, marked so, that goes with it.
    if (introVeil_ == nullptr) {
      introVeil_ = new QWidget(this);
      introVeil_->setObjectName(QStringLiteral("stage-intro-veil"));
      introVeil_->setAccessibleName(QStringLiteral("Tap to skip"));
      ui::markPressBarrier(introVeil_);
      ui::markModal(introVeil_);
    }
    introVeil_->setGeometry(rect());
    introVeil_->show();
    introVeil_->lower();
  } else if (introBanner_ != nullptr || introVeil_ != nullptr) {
    delete introBanner_;
    introBanner_ = nullptr;
    // A press on the veil may be what skipped the intro: it goes later.
    if (introVeil_ != nullptr) {
      introVeil_->hide();
      introVeil_->deleteLater();
    }
    introVeil_ = nullptr;
  }

  // The finish banner.
  if (finish_) {
    const QRectF box = finishBox();
    const double iconSize = shiny ? (compact ? 20 : 30) : (compact ? 24 : 44);
    const double gap = shiny ? (compact ? 6 : 10) : (compact ? 6 : 12);
    const double padX = shiny ? (compact ? 12 : 22) : (compact ? 12 : 24);
    StageBannerSpec spec;
    spec.kind = finishKind_;
    spec.text = *finish_;
    if (pal == nullptr) {
      spec.style.colour = scheme.onSurface;
      spec.style.size = compact ? 24 : 44;
      spec.style.weight = 900;
      spec.style.italic = true;
    } else {
      spec.style = StageType::display(style, pal->text, compact ? 20 : 30, true);
    }
    spec.scheme = scheme;
    spec.reduced = calm;
    spec.fullEffects = d != nullptr && d->fullEffects();
    spec.quality = d != nullptr ? d->quality() : StageQuality::full;
    if (finishBanner_ == nullptr) {
      finishBanner_ = new StageBannerText(spec, bannerStyle, scheduler_, clock_, this);
      finishBanner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    } else {
      finishBanner_->setBanner(spec, bannerStyle);
    }
    finishBanner_->setAccessibleName(QString::fromStdString(spec.text));
    // The words start right of the icon: 24 + 44 + 12 = 80 px into a plain panel that isn't
    // compact. toAlignedRect() rounds outward, so no part of a pixel is cut.
    const double left = box.left() + padX + iconSize + gap;
    finishBanner_->setGeometry(
        QRectF(left, box.top(), box.right() - padX - left, box.height()).toAlignedRect());
    finishBanner_->show();
  } else if (finishBanner_ != nullptr) {
    delete finishBanner_;
    finishBanner_ = nullptr;
  }

  // The turn transition's band.
  delete band_;
  band_ = nullptr;
  if (turn_ && steps_.empty() && !finish_ && d != nullptr) {
    band_ = d->pack().turnTransition(this, *turn_, bandT_);
    if (band_ != nullptr) {
      band_->setAttribute(Qt::WA_TransparentForMouseEvents);
      band_->setGeometry(0, 8, width(), compact ? 44 : 96);
      band_->show();
    }
  }
  // Only the intro takes taps.
  setAttribute(Qt::WA_TransparentForMouseEvents, steps_.empty());
  update();
}

void StageOverlays::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  sync();
}

void StageOverlays::mousePressEvent(QMouseEvent* event) {
  if (steps_.empty()) {
    event->ignore();
    return;
  }
  skipIntro();
  event->accept();
}

void StageOverlays::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const StyleDirector* d = scope_.director();
  const bool shiny = liquid();
  const GameColorScheme& scheme = scope_.theme().scheme;
  // The dim is painted before the children, so the intro's words stand on top. shiny implies a
  // director, hence d is used unchecked.
  if (!steps_.empty()) {
    // A stage-wide dim, laid by the span loops where they take the canvas
    // (sixteen pixels a step, no hand-off), else from a pool thread,
    // where the raster engine fills it on the thread that paints rather
    // than handing it to the pool in pieces and waiting. The same pixels.
    const QColor dim =
        !shiny ? QColor(0, 0, 0, 150)
               : qcolor(PackPalette::of(d->pack().liquid()->style).background, 190 / 255.0);
    const QRect all = rect();
    const std::optional<ui::SpanCanvas> rows = ui::SpanCanvas::of(p);
    if (!rows || !rows->fillRect(all, dim)) {
      ui::drawUnsplit(p, [&](QPainter& q) { q.fillRect(all, dim); });
    }
  }
  if (!finish_) return;
  const bool calm = reduced();
  const bool compact = compactHud(this);
  const QRectF box = finishBox();
  const double t = finishT_;
  if (!shiny) {
    const double e = ease(Easing::easeOutCubic, t);
    // The panel lands from 1.5 times its size: e 0.5 gives 1.25. Calm keeps the scale at 1 and
    // leaves only the fade.
    const double s = calm ? 1 : 1.5 - 0.5 * e;
    const double iconSize = compact ? 24 : 44;
    const double padX = compact ? 12 : 24;
    p.save();
    p.setOpacity(e);
    const QPointF c = box.center();
    p.translate(c);
    p.scale(s, s);
    p.translate(-c);
    p.setPen(QPen(qcolor(scheme.primary), 3));
    p.setBrush(qcolor(scheme.surface, 235 / 255.0));
    p.drawRoundedRect(box.adjusted(1.5, 1.5, -1.5, -1.5), 16, 16);
    finishIcon(p, icon_, QRectF(box.left() + padX, c.y() - iconSize / 2, iconSize, iconSize),
               qcolor(scheme.primary));
    p.restore();
    if (finishBanner_ != nullptr) finishBanner_->setWindowOpacity(e);
    return;
  }
  const LiquidStyle style = d->pack().liquid()->style;
  const PackPalette& pal = PackPalette::of(style);
  const Argb accent = finishKind_ == StageBannerKind::win    ? pal.good
                      : finishKind_ == StageBannerKind::lose ? pal.bad
                                                             : pal.secondary;
  // The curve shapes only movement and scale; opacity and tint follow t itself. At v 0.5 the panel
  // is 20 px low and at 0.9 of its size.
  const double v = calm ? t : MotionSpec::of(style).entrance.transform(t);
  p.fillRect(rect(), qcolor(accent, 0.1 * t));
  const double iconSize = compact ? 20 : 30;
  const double padX = compact ? 12 : 22;
  p.save();
  p.setOpacity(std::clamp(t, 0.0, 1.0));
  const QPointF c = box.center();
  p.translate(0, calm ? 0 : (1 - v) * 40);
  const double s = calm ? 1 : 0.8 + 0.2 * v;
  p.translate(c);
  p.scale(s, s);
  p.translate(-c);
  p.setPen(QPen(qcolor(accent), 2));
  p.setBrush(qcolor(pal.surface));
  p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 14, 14);
  finishIcon(p, icon_, QRectF(box.left() + padX, c.y() - iconSize / 2, iconSize, iconSize),
             qcolor(accent));
  p.restore();
}

}  // namespace qv::stage
