/*
 * Turns the rhythm game's view JSON into texts, pattern chips and four pads, and sends "ready" and
 * "tap" actions back through the context. A refresh first runs syncPlayback, which compares a
 * signature of phase and pattern to decide whether playback starts, and then sync, which redraws
 * the board from the view and the local state. That state is step_, the playback position, and
 * tapped_, the pad just pressed; timers change both and call sync again. While the stage's intro
 * flag is up and the run is not finished, the pattern counts as hidden and playback is held until
 * the flag drops.
 */
#include "games_engine_play/ui/rhythm_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "games_art/art_painters.h"
#include "games_art/ui/art_elements.h"
#include "games_core/game_action.h"
#include "games_core/json_read.h"
#include "games_engine_play/rhythm_session.h"
#include "games_engine_play/ui/view_values.h"
#include "games_ui/session/games_controller.h"
#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/stage/model/stage_model.h"
#include "games_ui/stage/ui/stage_scope.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::play {
namespace {

using stage::LiquidRole;
using stage::LiquidSurface;
using stage::LiquidSurfaceOptions;

// Guards the four-entry tables below, so it protects them only as long as kPads is not above 4.
bool validPad(int pad) {
  return pad >= 0 && pad < RhythmSession::kPads;
}

}  // namespace

namespace rhythm {

QString padName(int pad) {
  static const char* const names[] = {"Red", "Blue", "Green", "Yellow"};
  return validPad(pad) ? QString::fromUtf8(names[pad]) : QString();
}

QString padSymbol(int pad) {
  // The narrow literals are read back as UTF-8, so the execution character set has to be UTF-8 for
  // the symbols to survive.
  static const char* const symbols[] = {"\u25B2", "\u25CF", "\u25A0", "\u25C6"};
  return validPad(pad) ? QString::fromUtf8(symbols[pad]) : QString();
}

// An index outside the pads leaves just " pad, ", since both parts come back empty.
QString padLabel(int pad) {
  return padName(pad) + QStringLiteral(" pad, ") + padSymbol(pad);
}

int padSkin(int pad) {
  // The art's palettes in skin order are blue, green, amber and red: each
  // pad takes the one of the colour it is named after.
  static constexpr int skins[] = {3, 0, 1, 2};
  // Red, pad 0, takes skin 3 and blue, pad 1, takes skin 0; an index outside the pads also falls
  // back to skin 0.
  return validPad(pad) ? skins[pad] : 0;
}

}  // namespace rhythm

// --- RhythmPad ---

RhythmPad::RhythmPad(int pad, QWidget* parent) : QAbstractButton(parent), pad_(pad) {
  setAccessibleName(rhythm::padLabel(pad));
  setCursor(Qt::PointingHandCursor);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  face_ = new QWidget;
  auto* col = new QVBoxLayout(face_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  symbol_ = new QLabel(rhythm::padSymbol(pad), face_);
  name_ = new QLabel(rhythm::padName(pad), face_);
  for (QLabel* l : {symbol_, name_}) {
    l->setAlignment(Qt::AlignCenter);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(pal);
    col->addWidget(l);
  }
  // Children lying over the button would take the presses themselves. With the face and the art
  // both transparent to the mouse, the events reach the pad and clicked is emitted.
  face_->setAttribute(Qt::WA_TransparentForMouseEvents);
  art_ = new games_art::ArtPad(rhythm::padSkin(pad), false, face_, this);
  art_->setAttribute(Qt::WA_TransparentForMouseEvents);
  hideFromAccessibility(art_);
  keepArt();
  // Placed by hand: a layout here would answer the height for a width in
  // place of the pad, which is as high as it is wide.
  fit();
}

void RhythmPad::setLit(bool lit) {
  // sync calls this for all four pads on each pass, so an unchanged state must cost nothing: no
  // new painter and no refitted fonts.
  if (lit == lit_) return;
  lit_ = lit;
  art_->setLit(lit);
  // The installed painter holds the lit state by value, so it has to be replaced once lit_ has
  // changed. It comes after art_->setLit because keepArt reads the art's skin and repaint key.
  keepArt();
  fit();
}

// The art is drawn once per look and size and laid down after: the
// playback lights a pad every step, and the pad's gradients and rings cost
// more than the rest of a frame.
void RhythmPad::keepArt() {
  const int skin = art_->skin();
  const bool lit = lit_;
  art_->setPainting(art_->repaintKey(), [this, skin, lit](QPainter& p, QSizeF size) {
    // One image per look, so a pad that flips between lit and dark during playback reuses both
    // instead of redrawing either.
    QImage& kept = lit ? litArt_ : darkArt_;
    const qreal dpr = p.device() != nullptr ? p.device()->devicePixelRatioF() : 1.0;
    // Rounded up so that the image covers a fractional size: 127.5 wide at a ratio of 1.5 is
    // 191.25, hence 192 pixels.
    const QSize pixels(static_cast<int>(std::ceil(size.width() * dpr)),
                       static_cast<int>(std::ceil(size.height() * dpr)));
    // A null image has size 0 × 0, so the first paint comes through here too, as does a resize or
    // a move to a screen with another pixel ratio.
    if (kept.size() != pixels || kept.devicePixelRatio() != dpr) {
      kept = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
      // Has to be set before the painter opens: from then on it works in logical units, and
      // paintArtPad can be given the same size as the widget's own painting.
      kept.setDevicePixelRatio(dpr);
      // A new QImage holds uninitialised memory, and antialiased edges would blend with it.
      kept.fill(Qt::transparent);
      QPainter ip(&kept);
      ip.setRenderHint(QPainter::Antialiasing);
      games_art::paintArtPad(ip, size, skin, lit);
    }
    p.drawImage(QRectF(QPointF(0, 0), size), kept);
  });
}

void RhythmPad::setSide(int side) {
  if (side == side_) return;
  side_ = side;
  // Capping the width is enough to cap the pad, as heightForWidth returns the width;
  // updateGeometry then tells the layout that sizeHint, which reads side_, has changed.
  setMaximumWidth(side);
  updateGeometry();
}

void RhythmPad::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  art_->setGeometry(rect().adjusted(6, 6, -6, -6));
  fit();
}

// Fixed sizes whatever the user's text scale, scaled down to fit the pad.
void RhythmPad::fit() {
  // The 12 is the art's inset of 6 on both sides. The floor of 1 keeps the scale above zero for a
  // pad that has no size yet.
  const double inner = std::max(1, std::min(width(), height()) - 12);
  // Height reckoned for the symbol and the name together: 30 × 1.25 + 19.6 = 57.1 when dark and 40
  // × 1.25 + 19.6 = 69.6 when lit.
  const double want = (lit_ ? 40 : 30) * 1.25 + 14 * 1.4;
  // Shrinks but never enlarges. A dark pad of 64 has an inner side of 52, so k = 41.6 / 57.1,
  // about 0.73, and the symbol gets 22 pixels; at 140 the limit is 102.4 and k stays 1.
  const double k = std::min(1.0, 0.8 * inner / want);
  QFont s = symbol_->font();
  s.setBold(true);
  // QFont does not accept a pixel size of zero or less, hence the floor of 1.
  s.setPixelSize(std::max(1, static_cast<int>(std::lround((lit_ ? 40 : 30) * k))));
  symbol_->setFont(s);
  QFont n = name_->font();
  n.setPixelSize(std::max(1, static_cast<int>(std::lround(14 * k))));
  name_->setFont(n);
}

// --- RhythmView ---

QWidget* buildRhythmView(QWidget* parent, const GameViewContext& context) {
  // Only the presence of "phase" decides. A value that is not a string still builds the board, and
  // sync then treats it as the watching phase.
  if (member(context.view(), "phase") == nullptr) return new MissingGameView(parent);
  return new RhythmView(context, parent);
}

RhythmView::RhythmView(const GameViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName(QStringLiteral("rhythm-view"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(12, 12, 12, 12);
  layout_->setSpacing(10);
  stats_ = new LiveText(QString(), TextRole::labelLarge, this, Qt::AlignCenter);
  stats_->setObjectName(QStringLiteral("rhythm-stats"));
  status_ = new LiveText(QString(), TextRole::titleMedium, this, Qt::AlignCenter);
  status_->setWordWrap(true);
  status_->setObjectName(QStringLiteral("rhythm-status"));
  stepLine_ = plainLabel(QString(), TextRole::body, this);
  stepLine_->setAlignment(Qt::AlignCenter);
  stepLine_->setObjectName(QStringLiteral("rhythm-step"));
  chips_ = new QWidget(this);
  chips_->setObjectName(QStringLiteral("rhythm-pattern"));
  // syncChips casts this layout back to WrapLayout without a check, so the type here must stay the
  // same.
  new WrapLayout(6, 6, chips_);
  setAccessibleRole(chips_, QAccessible::StaticText);
  buttons_ = new QWidget(this);
  auto* row = new QHBoxLayout(buttons_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addStretch(1);
  // The pattern is read at the press, not now. While the intro covers the board it is empty, and
  // play then does no more than clear the step.
  replay_ = new GameButton(
      ButtonLook::outlined, QStringLiteral("Replay pattern"), [this] { play(visiblePattern()); },
      buttons_);
  replay_->setObjectName(QStringLiteral("rhythm-replay"));
  const GameViewContext ctx = context_;
  start_ = new GameButton(
      ButtonLook::filled, QStringLiteral("Start repeating"),
      [ctx] { ctx.send(GameAction("ready", Json::object())); }, buttons_);
  start_->setObjectName(QStringLiteral("rhythm-start"));
  for (GameButton* b : {replay_, start_}) {
    b->setMinimum(QSize(44, 48));
    row->addWidget(b);
  }
  row->addStretch(1);
  padGrid_ = new QWidget(this);
  auto* grid = new QGridLayout(padGrid_);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(12);
  for (int i = 0; i < 4; ++i) {
    auto* pad = new RhythmPad(i, padGrid_);
    pad->setObjectName(QStringLiteral("rhythm-pad-%1").arg(i));
    connect(pad, &QAbstractButton::clicked, this, [this, i] { tap(i); });
    // Pads 0 and 1 form the top row, 2 and 3 the bottom one.
    grid->addWidget(pad, i / 2, i % 2);
    pads_[static_cast<std::size_t>(i)] = pad;
  }
  for (QWidget* w : {static_cast<QWidget*>(stats_), static_cast<QWidget*>(status_),
                     static_cast<QWidget*>(stepLine_), chips_, buttons_}) {
    layout_->addWidget(w);
  }
  layout_->addWidget(padGrid_, 0, Qt::AlignHCenter);
  layout_->addStretch(1);
  sizePads();
  // The widgets all have to exist by now, because followStage can reach play, which calls sync. It
  // also finds the intro flag, so the sync after it already knows whether the pattern is hidden.
  followStage();
  sync();
}

RhythmView::~RhythmView() {
  // Both listeners capture this without a guard, so they are dropped before anything else of the
  // board goes away. The timer callbacks check a QPointer as well.
  introSub_ = {};
  scopeSub_ = {};
  playback_.cancel();
  tapTimer_.cancel();
}

bool RhythmView::finished() const {
  return context_.finished() || isTrue(context_.view(), "finished");
}

std::vector<int> RhythmView::pattern() const {
  std::vector<int> out;
  const Json* p = member(context_.view(), "pattern");
  if (p == nullptr || !p->is_array()) return out;
  for (const Json& v : *p) {
    // Entries that are no pad become -1 instead of being left out, so that positions still line up
    // with step_ and failedAt.
    const auto n = v.is_number() ? truncatedOf(v) : std::nullopt;
    // The clamp to -1..4 comes before the narrowing to int: 4294967296 becomes 4 and is refused,
    // where a bare cast would wrap it to pad 0.
    out.push_back(n && validPad(static_cast<int>(std::clamp<std::int64_t>(*n, -1, 4)))
                      ? static_cast<int>(*n)
                      : -1);
  }
  return out;
}

bool RhythmView::hidden() const {
  // Without a stage there is no flag and nothing is hidden. A finished run shows its pattern even
  // under the intro.
  return intro_ != nullptr && intro_->value() && !finished();
}

std::vector<int> RhythmView::visiblePattern() const {
  return hidden() ? std::vector<int>{} : pattern();
}

int RhythmView::litPad() const {
  const std::vector<int> visible = visiblePattern();
  // Playback wins over a tap while step_ lies inside the visible pattern. An entry of -1 lights no
  // pad, just as tapped_ does at rest.
  if (step_ >= 0 && step_ < static_cast<int>(visible.size())) {
    return visible[static_cast<std::size_t>(step_)];
  }
  return tapped_;
}

bool RhythmView::event(QEvent* e) {
  const bool handled = QWidget::event(e);
  if (e->type() == QEvent::ParentChange) followStage();
  return handled;
}

void RhythmView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A change higher up among the ancestors sends this widget no ParentChange event, so the scope
  // is looked up again on each show.
  followStage();
  sizePads();
}

// The intro flag of the stage the board sits on now; the first time, the
// first playback decision.
void RhythmView::followStage() {
  stage::StageScope* scope = stage::StageScope::maybeOf(this);
  if (scope != scope_) {
    scope_ = scope;
    scopeSub_ =
        scope_ != nullptr ? scope_->listen([this] { followStage(); }) : base::Subscription{};
  }
  // The scope's listener calls back into this method, so a model that arrives or changes later
  // still leads to the right flag. Comparing pointers avoids a new subscription when nothing has
  // moved.
  stage::ObservableFlag* flag =
      scope_ != nullptr && scope_->model() != nullptr ? &scope_->model()->intro() : nullptr;
  if (flag != intro_) {
    intro_ = flag;
    introSub_ = intro_ != nullptr ? intro_->listen([this] { onIntro(); }) : base::Subscription{};
  }
  // Later playback decisions come from refresh and onIntro, so moving the board to another stage
  // does not start a second one here.
  if (!started_) {
    started_ = true;
    syncPlayback();
  }
}

void RhythmView::refresh() {
  // Comes before sync, which draws the step settled here.
  syncPlayback();
  sync();
  if (width() > 0 && heightForWidth(width()) != height()) relayoutAbove(this);
}

void RhythmView::syncPlayback() {
  const Json& view = context_.view();
  if (const Json* best = member(view, "best"); best != nullptr && best->is_number_integer()) {
    // A peer's larger value would outrank every later credit of the pair.
    const auto n = integerOf(*best);
    // A value outside 0..23 is dropped whole, not clamped into range.
    if (n && *n >= 0 && *n <= rhythm::kMaxStreak) {
      RhythmBest::record(context_.selfId(), context_.peerId(), *n);
    }
  }
  if (finished()) {
    playback_.cancel();
    step_ = -1;
    // Phase signatures contain a colon and this one does not, so the first view of a new run is
    // bound to differ from it.
    signature_ = "finished";
    return;
  }
  std::string phase;
  if (const Json* p = member(view, "phase"); p != nullptr && p->is_string()) {
    phase = p->get<std::string>();
  }
  // Phase "echo" with pads 0, 2 and 2 gives "echo:0,2,2".
  std::string sig = phase + ":";
  const std::vector<int> pads = pattern();
  for (std::size_t i = 0; i < pads.size(); ++i) {
    if (i > 0) sig += ",";
    sig += std::to_string(pads[i]);
  }
  // A refresh that changes just the streak, the position or the turn ends here and leaves a
  // running playback alone.
  if (sig == signature_) return;
  // Stored even when the intro holds playback back; onIntro starts it later without looking at the
  // signature.
  signature_ = sig;
  playback_.cancel();
  if (!pads.empty() && !(intro_ != nullptr && intro_->value())) {
    play(pads);
  } else {
    step_ = -1;
  }
}

void RhythmView::play(std::vector<int> pads) {
  playback_.cancel();
  step_ = -1;
  // Runs before the empty check, so a step left lit by an interrupted playback goes dark even when
  // there is nothing to play.
  sync();
  // Only the length is kept for the timer. litPad looks the pad up in the current view at each
  // step.
  const int n = static_cast<int>(pads.size());
  if (n == 0) return;
  // The callback outlives this call and counts through the shared value. With n = 3, three ticks
  // show steps 0, 1 and 2, and the fourth sets step_ to -1 and cancels the timer.
  auto next = std::make_shared<int>(-1);
  playback_ = context_.controller().scheduler().every(base::Millis(kStepMs),
                                                      [self = QPointer<RhythmView>(this), next, n] {
                                                        if (!self) return;
                                                        ++*next;
                                                        self->step_ = *next < n ? *next : -1;
                                                        if (*next >= n) self->playback_.cancel();
                                                        self->sync();
                                                      });
}

void RhythmView::tap(int pad) {
  context_.controller().sounds().tap();
  tapped_ = pad;
  // Lights the pad before the action is sent, so the player's feedback does not wait for the next
  // view.
  sync();
  tapTimer_ = context_.controller().scheduler().after(base::Millis(kTapMs),
                                                      [self = QPointer<RhythmView>(this)] {
                                                        if (!self) return;
                                                        self->tapped_ = -1;
                                                        self->sync();
                                                      });
  context_.send(GameAction("tap", Json{{"pad", pad}}));
}

void RhythmView::onIntro() {
  // Runs when the flag drops. When it rises, the sync below is enough: the visible pattern turns
  // empty, which removes the chips and leaves playback steps without a pad.
  if (intro_ != nullptr && !intro_->value() && !finished() && !pattern().empty()) {
    play(pattern());
  }
  sync();
}

void RhythmView::sync() {
  const Json& view = context_.view();
  const bool done = finished();
  const bool echo = [&] {
    const Json* p = member(view, "phase");
    return p != nullptr && p->is_string() && p->get<std::string>() == "echo";
  }();
  const bool mine = context_.isMyTurn();
  const std::vector<int> visible = visiblePattern();
  const std::int64_t failedAt = intOr(view, "failedAt", -1);
  stats_->setLive(QStringLiteral("Streak: ") + num(intOr(view, "streak", 0)) +
                  QStringLiteral("   Best: ") + num(intOr(view, "best", 0)) +
                  QStringLiteral("   Length: ") + num(intOr(view, "length", 0)));
  QString status;
  if (done) {
    // The outlined step is mentioned only if failedAt falls inside the pattern shown; the default
    // of -1 gives the shorter text.
    status = failedAt >= 0 && failedAt < static_cast<std::int64_t>(visible.size())
                 ? QStringLiteral(
                       "Run over. Play again for a new best. The missed step is outlined below.")
                 : QStringLiteral("Run over. Play again for a new best.");
  } else if (echo) {
    status = mine ? QStringLiteral("Repeat the pattern from memory.")
                  : QStringLiteral("Your partner is repeating the pattern.");
  } else {
    status = mine ? QStringLiteral("Watch the pattern, then press Start repeating.")
                  : QStringLiteral("Your partner is watching the pattern.");
  }
  status_->setLive(status);
  stepLine_->setVisible(echo && !done);
  // "pos" counts from 0: position 2 of length 5 reads "Step 3 of 5".
  stepLine_->setText(QStringLiteral("Step ") + num(intOr(view, "pos", 0) + 1) +
                     QStringLiteral(" of ") + num(intOr(view, "length", 0)));
  syncChips(visible);
  const bool show = !echo && !done;
  buttons_->setVisible(show);
  replay_->setEnabled(!visible.empty());
  start_->setVisible(show && mine);
  const int lit = litPad();
  // Only the player at the turn can tap, and only in the echo phase. Lighting is set apart from
  // this, so playback shows on disabled pads.
  const bool padsOn = mine && !done && echo;
  for (int i = 0; i < 4; ++i) {
    pads_[static_cast<std::size_t>(i)]->setLit(i == lit);
    pads_[static_cast<std::size_t>(i)]->setEnabled(padsOn);
  }
}

void RhythmView::syncChips(const std::vector<int>& visible) {
  const Json& view = context_.view();
  const bool done = finished();
  const std::int64_t failedAt = intOr(view, "failedAt", -1);
  auto* wrap = static_cast<WrapLayout*>(chips_->layout());
  // The chips are rebuilt only for another pattern; a playback step merely changes their options
  // further down.
  if (visible != chipPattern_) {
    for (LiquidSurface* s : chipList_) {
      wrap->removeWidget(s);
      retire(s);
    }
    chipList_.clear();
    chipPattern_ = visible;
    QStringList names;
    for (std::size_t i = 0; i < visible.size(); ++i) {
      const int pad = visible[i];
      // A stray entry gets no chip, yet i still counts it: pattern 0, -1, 2 gives chips with steps
      // 0 and 2.
      if (!validPad(pad)) continue;
      names << rhythm::padName(pad);
      auto* text = plainLabel(rhythm::padSymbol(pad) + QStringLiteral(" ") + rhythm::padName(pad),
                              TextRole::labelLarge, chips_);
      LiquidSurfaceOptions o;
      o.role = LiquidRole::chip;
      o.phaseIndex = static_cast<int>(i);
      o.breathe = true;
      o.pressable = true;
      auto* chip = new LiquidSurface(text, o, chips_);
      chip->setProperty("step", static_cast<int>(i));
      // Assistive technology reads the row as one text, named below, instead of chip by chip.
      hideFromAccessibility(chip);
      wrap->addWidget(chip);
      chip->show();
      chipList_.push_back(chip);
    }
    chips_->setAccessibleName(QStringLiteral("Pattern: ") + names.join(QStringLiteral(", ")));
  }
  chips_->setVisible(!chipList_.empty());
  for (LiquidSurface* chip : chipList_) {
    const int i = chip->property("step").toInt();
    LiquidSurfaceOptions o = chip->options();
    // step_ is -1 when nothing plays, which selects no chip.
    o.selected = i == step_;
    o.lose = done && i == failedAt;
    chip->setOptions(o);
  }
}

void RhythmView::sizePads() {
  const QScreen* screen = this->screen();
  const double screenH = screen != nullptr ? screen->geometry().height() : 800;
  // A screen 1080 high gives 291.6, cut to 291; the fallback of 800 gives 216. Screens outside
  // about 519 to 1333 hit one of the bounds.
  const int most = static_cast<int>(std::clamp(0.27 * screenH, 140.0, 360.0));
  for (RhythmPad* p : pads_) p->setSide(most);
}

}  // namespace qv::games::play
