/*
 * Shows a drawing game's board and turns pointer, button and text input into actions for the host.
 * The JSON view is the source of state: build() parses its strokes, drops local ones the host has
 * caught up with, then brings the texts, the canvas, the tool or guess panel and the guess list up
 * to date. Pointer moves go through the canvas to penDown, penMove and penUp, which gather points
 * both in an overlay, painted at once, and in a queue that flush() sends in batches. Sending may
 * call back into build() before it returns, so local state has to be looked up again after each
 * send. Strokes live in a square of 1000 by 1000 units and are scaled to the canvas when painted.
 */
#include "games_engine_canvas/ui/pictionary_view.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "games_core/game_action.h"
#include "games_core/json_read.h"
#include "games_engine_canvas/pictionary_session.h"
#include "games_engine_canvas/ui/outline_fill.h"
#include "games_ui/session/games_controller.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"
#include "games_ui/ui/board/stage_seams.h"

namespace qv::games::canvas {
namespace {

// The fallback serves both a missing key and a value that truncatedOf turns down, so callers need
// no check of their own.
std::int64_t numberOr(const Json& view, std::string_view key, std::int64_t fallback) {
  const Json* v = member(view, key);
  if (v == nullptr) return fallback;
  return truncatedOf(*v).value_or(fallback);
}

// A value of another type, such as a number or null, counts as missing: get<std::string>() would
// throw on it.
std::string textOr(const Json& view, std::string_view key, std::string fallback) {
  const Json* v = member(view, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : fallback;
}

// Looks the id up in the view's "scores" object; a player without an entry there has 0.
std::int64_t scoreOf(const Json& view, const std::string& id) {
  const Json* s = member(view, "scores");
  if (s == nullptr || !s->is_object()) return 0;
  const Json* n = member(*s, id);
  return n != nullptr ? truncatedOf(*n).value_or(0) : 0;
}

// Halves away from zero.
int roundUnit(double v) {
  return static_cast<int>(std::round(v));
}

// A 44-pixel round target with a 30-pixel disc of the colour.
class Swatch final : public QAbstractButton {
 public:
  // The selected state is fixed for the swatch's life: selectColour() rebuilds the panel with new
  // swatches instead of changing this one.
  Swatch(int index, bool selected, std::function<void()> onTap, QWidget* parent)
      : QAbstractButton(parent), index_(index), selected_(selected) {
    setObjectName(QStringLiteral("pictionary-colour-%1").arg(index));
    setFixedSize(kMinTap, kMinTap);
    setCursor(Qt::PointingHandCursor);
    setCheckable(true);
    setChecked(selected);
    setAccessibleName(QStringLiteral("Colour ") +
                      QString::fromLatin1(kPictionaryColours[index].name));
    connect(this, &QAbstractButton::clicked, this, std::move(onTap));
  }

 protected:
  // A click must not toggle the check mark by itself. What is checked follows the view's choice,
  // given at construction, so tapping the selected colour leaves it selected.
  void nextCheckState() override {}
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const stage::GameColorScheme& s = gameThemeOf(this).scheme;
    const QPointF c = QRectF(rect()).center();
    // The ring, of radius 20, marks the selection by colour and thickness; the disc of radius 15
    // inside it leaves a gap between the two.
    p.setPen(selected_ ? QPen(argbColor(s.primary), 3) : QPen(argbColor(s.outline), 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 20, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kPictionaryColours[index_].argb));
    p.drawEllipse(c, 15, 15);
    if (selected_) {
      QPen tick(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
      p.setPen(tick);
      const QPointF pts[3] = {c + QPointF(-6, 0), c + QPointF(-2, 4), c + QPointF(6, -5)};
      p.drawPolyline(pts, 3);
    }
  }

 private:
  int index_;
  bool selected_;
};

// The brush's disc and name.
class WidthFace final : public QWidget {
 public:
  explicit WidthFace(int index, QWidget* parent = nullptr) : QWidget(parent), index_(index) {
    setMinimumSize(72, 44);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  QSize sizeHint() const override {
    // The disc grows with the brush but more slowly, and the 6 keeps thin brushes visible: 20
    // units would give 20 * 0.7 + 6 = 20 pixels. paintEvent() repeats this formula, so change both
    // together.
    const double dia = kPictionaryWidths[index_].units * 0.7 + 6;
    const QFontMetrics fm(roleFont(TextRole::labelLarge));
    // The 22 is 8 pixels left of the disc, 6 between disc and name and 8 after the name. It
    // matches the text's start at 14 + dia in paintEvent().
    const int w = static_cast<int>(std::ceil(
        22 + dia + fm.horizontalAdvance(QString::fromLatin1(kPictionaryWidths[index_].name))));
    return {std::max(72, w), 44};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor on = argbColor(gameThemeOf(this).scheme.onSurface);
    const double dia = kPictionaryWidths[index_].units * 0.7 + 6;
    p.setPen(Qt::NoPen);
    p.setBrush(on);
    p.drawEllipse(QPointF(8 + dia / 2, height() / 2.0), dia / 2, dia / 2);
    p.setPen(on);
    p.setFont(roleFont(TextRole::labelLarge));
    p.drawText(QRectF(14 + dia, 0, width() - 14 - dia, height()), Qt::AlignVCenter,
               QString::fromLatin1(kPictionaryWidths[index_].name));
  }

 private:
  int index_;
};

// A button that paints nothing itself: its look comes from a chip surface holding a WidthFace,
// laid out to fill it. As with the swatches, a new selection means a new chip.
class WidthChip final : public QAbstractButton {
 public:
  WidthChip(int index, bool selected, std::function<void()> onTap, QWidget* parent)
      : QAbstractButton(parent) {
    setObjectName(QStringLiteral("pictionary-width-%1").arg(index));
    setCheckable(true);
    setChecked(selected);
    setMinimumSize(72, kMinTap);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QString::fromLatin1(kPictionaryWidths[index].name) +
                      QStringLiteral(" brush"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    seams::SurfaceLook look;
    look.role = seams::SurfaceRole::chip;
    look.selected = selected;
    look.live = true;
    look.pressable = true;
    look.variation = index;
    QWidget* surface = seams::liquidSurface(new WidthFace(index), look);
    // The surface covers the whole button, so it has to let the mouse through; otherwise the
    // clicks would land on it and not on the button.
    surface->setAttribute(Qt::WA_TransparentForMouseEvents);
    l->addWidget(surface);
    connect(this, &QAbstractButton::clicked, this, std::move(onTap));
  }
  QSize sizeHint() const override { return layout()->sizeHint().expandedTo({72, kMinTap}); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void nextCheckState() override {}
  void paintEvent(QPaintEvent*) override {}
};

}  // namespace

// The view needs a "strokes" array, though an empty one will do: that is a board nobody has drawn
// on yet.
bool pictionaryCanShow(const Json& view) {
  const Json* s = member(view, "strokes");
  return s != nullptr && s->is_array();
}

// Reads what it can and skips the rest. An entry without an integer "c" and "w" or without an
// array "p" is left out, while one with an empty "p" stays in: it paints nothing but still counts
// in the number of strokes.
std::vector<PictionaryPts> readPictionaryStrokes(const Json* value) {
  std::vector<PictionaryPts> out;
  if (value == nullptr || !value->is_array()) return out;
  for (const Json& e : *value) {
    if (!e.is_object()) continue;
    const Json* c = member(e, "c");
    const Json* w = member(e, "w");
    const Json* p = member(e, "p");
    const auto ci = c != nullptr ? integerOf(*c) : std::nullopt;
    const auto wi = w != nullptr ? integerOf(*w) : std::nullopt;
    if (!ci || !wi || p == nullptr || !p->is_array()) continue;
    PictionaryPts s;
    // The clamps keep both values valid as indices into the colour and width tables, which the
    // painting code reads without a check.
    s.c = static_cast<int>(std::clamp<std::int64_t>(*ci, 0, 5));
    s.w = static_cast<int>(std::clamp<std::int64_t>(*wi, 0, 2));
    for (const Json& n : *p) {
      if (!n.is_number()) continue;
      const auto t = truncatedOf(n);
      // Clamped while still 64 bits wide, so the cast to int can't overflow. Points somewhat
      // outside 0 to 1000 are kept, and the clip cuts off what they paint beyond the board.
      if (t) s.p.push_back(static_cast<int>(std::clamp<std::int64_t>(*t, -100000, 100000)));
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Turns a canvas position into board units: at side 400, x = 100 becomes 250. A pointer dragged
// off the canvas sticks to its edge, so x = -20 becomes 0.
std::optional<QPointF> pictionaryUnit(QPointF position, double side) {
  // Written as a negation so that NaN is turned down along with zero and negative sides; it also
  // keeps the divisions below from dividing by zero.
  if (!(side > 0)) return std::nullopt;
  return QPointF(std::clamp(position.x() / side * 1000, 0.0, 1000.0),
                 std::clamp(position.y() / side * 1000, 0.0, 1000.0));
}

// Takes 55% of the window's height, held between 180 and 480, or 400 without a height, and then no
// more than the width less the column's two 8-pixel margins. A height of 800 gives 440, which a
// width of 360 cuts to 344. Widths under 16 give 0.
double pictionaryCanvasSide(double width, std::optional<double> height) {
  const double side = height ? std::clamp(0.55 * *height, 180.0, 480.0) : 400.0;
  return std::max(0.0, std::min(side, width - 16));
}

// Paints in list order, so later strokes cover earlier ones. The indices s.c and s.w must already
// be in range, as readPictionaryStrokes() and the select methods make them. The painter's state is
// restored at the end.
void paintPictionaryStrokes(QPainter& p, double side, const std::vector<PictionaryPts>& strokes) {
  // Filled as the painter fills them, without its rasteriser's cell lists.
  OutlineFill ink(p, QRectF(0, 0, side, side));
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setClipRect(QRectF(0, 0, side, side));
  // Points and brush widths share this scale, so a drawing keeps its proportions at any size: at
  // side 400 it is 0.4, and the unit point (500, 250) lands on (200, 100).
  const double scale = side / 1000;
  std::vector<QPointF> line;
  for (const PictionaryPts& s : strokes) {
    // Coordinates lie flat as x, y, x, y; the halving drops an odd one at the end, so the loop
    // below never reads past the list.
    const std::size_t n = s.p.size() / 2;
    if (n == 0) continue;
    const QRgb argb = kPictionaryColours[s.c].argb;
    const double width = kPictionaryWidths[s.w].units * scale;
    line.resize(n);
    for (std::size_t i = 0; i < n; ++i)
      line[i] = QPointF(s.p[2 * i] * scale, s.p[2 * i + 1] * scale);
    // A tap leaves a single point, which has no segment to stroke. It becomes a dot as wide as the
    // brush.
    if (n == 1) {
      if (ink.usable()) {
        ink.disc(line[0], width / 2, argb);
      } else {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(argb));
        p.drawEllipse(line[0], width / 2, width / 2);
      }
    } else if (ink.usable() && ink.outlines(width)) {
      ink.polyline(line.data(), static_cast<int>(n), width, argb);
    } else {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(QColor::fromRgba(argb), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(line.data(), static_cast<int>(n));
    }
  }
  p.restore();
}

void paintPictionaryBorder(QPainter& p, double side, QColor outline) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(outline, 2));
  p.setBrush(Qt::NoBrush);
  // Half of the 2-pixel pen falls on each side of the line. Moving the rectangle in by 1 puts the
  // whole border inside the board, where the widget's edge doesn't cut it.
  p.drawRect(QRectF(0, 0, side, side).adjusted(1, 1, -1, -1));
  p.restore();
}

// The order matters: white ground, the host's strokes, the local ones over them, and the border
// last so that no stroke covers it.
void paintPictionaryBoard(QPainter& p, double side, const std::vector<PictionaryPts>& strokes,
                          const std::vector<PictionaryPts>& overlays, QColor outline) {
  p.fillRect(QRectF(0, 0, side, side), Qt::white);
  paintPictionaryStrokes(p, side, strokes);
  paintPictionaryStrokes(p, side, overlays);
  paintPictionaryBorder(p, side, outline);
}

// --- PictionaryGround ---

const QImage& PictionaryGround::sync(double side, qreal dpr,
                                     const std::vector<PictionaryPts>& strokes) {
  // Rounded up so the image covers the canvas at fractional ratios: 333 at 1.5 is 499.5 and
  // becomes 500. At least 1, because a QImage without pixels is null and can't be painted on.
  const int px = std::max(1, static_cast<int>(std::ceil(side * dpr)));
  if (!ground_.isNull() && side == side_ && dpr == dpr_ && strokes == strokes_) return ground_;
  // Drawn in the order of the whole list, so the pixels are those of
  // drawing it all again.
  const std::size_t finished = strokes.empty() ? 0 : strokes.size() - 1;
  // finished_ can be built on if its strokes are still the start of the list and the size is the
  // same. An undo from five strokes to three leaves four in finished_ where two are wanted, so it
  // starts again from white. The size test has to come before std::equal, which would otherwise
  // read past the end of the list.
  const bool extends =
      !finished_.isNull() && side == side_ && dpr == dpr_ && finishedStrokes_.size() <= finished &&
      std::equal(finishedStrokes_.begin(), finishedStrokes_.end(), strokes.begin());
  if (!extends) {
    finished_ = QImage(px, px, QImage::Format_ARGB32_Premultiplied);
    finished_.setDevicePixelRatio(dpr);
    finished_.fill(Qt::white);
    finishedStrokes_.clear();
  }
  if (finishedStrokes_.size() < finished) {
    const std::vector<PictionaryPts> more(
        strokes.begin() + static_cast<std::ptrdiff_t>(finishedStrokes_.size()),
        strokes.begin() + static_cast<std::ptrdiff_t>(finished));
    QPainter g(&finished_);
    paintPictionaryStrokes(g, side, more);
    finishedStrokes_.insert(finishedStrokes_.end(), more.begin(), more.end());
    drawn_ += static_cast<int>(more.size());
  }
  // The images share their pixels until the painter below opens ground_, which then takes its own
  // copy. The last stroke therefore never gets into finished_.
  ground_ = finished_;
  if (!strokes.empty()) {
    QPainter g(&ground_);
    paintPictionaryStrokes(g, side, {strokes.back()});
    ++drawn_;
  }
  side_ = side;
  dpr_ = dpr;
  strokes_ = strokes;
  return ground_;
}

// --- PictionaryCanvas ---

PictionaryCanvas::PictionaryCanvas(PictionaryView* board, QWidget* parent)
    : QWidget(parent), board_(board) {
  setObjectName(QStringLiteral("pictionary-canvas"));
  setFixedSize(side_, side_);
}

// The new size takes effect on the ground at the next paint, where sync() sees a different side
// and redraws it.
void PictionaryCanvas::setSide(int side) {
  if (side == side_) return;
  side_ = side;
  setFixedSize(side, side);
}

void PictionaryCanvas::paintEvent(QPaintEvent*) {
  // The host's strokes change only with a view; the stroke in progress is
  // drawn over them at every move.
  const QImage& ground = ground_.sync(side_, devicePixelRatioF(), board_->strokes());
  QPainter p(this);
  // The ground carries the device pixel ratio, so it is drawn at its logical size, pixel for pixel
  // on a dense screen.
  p.drawImage(QPointF(0, 0), ground);
  paintPictionaryStrokes(p, side_, board_->overlayPts());
  paintPictionaryBorder(p, side_, argbColor(gameThemeOf(this).scheme.outline));
}

void PictionaryCanvas::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) board_->penDown(e->position());
}

void PictionaryCanvas::mouseMoveEvent(QMouseEvent* e) {
  // Tests buttons(), the ones held down: button() is Qt::NoButton in every move event.
  if (e->buttons() & Qt::LeftButton) board_->penMove(e->position());
}

void PictionaryCanvas::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) board_->penUp();
}

void PictionaryCanvas::wheelEvent(QWheelEvent* e) {
  // A stroke in progress holds the page still.
  if (board_->drawing()) {
    e->accept();
  } else {
    // An ignored wheel event goes on to the parent widget, so the page can scroll.
    e->ignore();
  }
}

// --- PictionaryView ---

QWidget* buildPictionaryView(QWidget* parent, const GameViewContext& context) {
  if (!pictionaryCanShow(context.view())) return new MissingGameView(parent);
  return new PictionaryView(context, parent);
}

PictionaryView::PictionaryView(const GameViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName(QStringLiteral("pictionary-view"));
  // One column; the games screen scrolls it.
  auto* content = this;
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(8, 0, 8, 8);
  column_->setSpacing(10);
  header_ = new LiveText(QString(), TextRole::titleSmall, content, Qt::AlignCenter);
  header_->setObjectName(QStringLiteral("pictionary-header"));
  header_->setWordWrap(true);
  header_->setTextFormat(Qt::PlainText);
  column_->addWidget(header_);
  word_ = new LiveText(QString(), TextRole::titleMedium, content, Qt::AlignCenter);
  word_->setObjectName(QStringLiteral("pictionary-word"));
  word_->setWordWrap(true);
  word_->setTextFormat(Qt::PlainText);
  column_->addWidget(word_);
  canvas_ = new PictionaryCanvas(this);
  seams::SurfaceLook look;
  look.role = seams::SurfaceRole::panel;
  look.live = true;
  surface_ = seams::liquidSurface(canvas_, look);
  column_->addWidget(surface_, 0, Qt::AlignHCenter);
  column_->addStretch(1);
  // Comes last because build() uses the header, the word and the canvas, and inserts the panel at
  // a fixed place after them.
  build();
}

PictionaryView::~PictionaryView() = default;

// Monotonic, so that changing the system's clock neither shortens nor stretches the time an
// overlay stays.
std::int64_t PictionaryView::nowMs() const {
  return context_.controller().clock().monotonicMs();
}

double PictionaryView::side() const {
  return canvas_->side();
}

// Whether this player may draw now: the game is running, the phase is "draw" and the view names
// them as drawer. A view without a phase counts as "draw".
bool PictionaryView::canDraw() const {
  const Json& v = context_.view();
  return !context_.finished() && textOr(v, "phase", "draw") == "draw" &&
         textOr(v, "drawer", "") == context_.selfId();
}

// Oldest first, so that overlays cover each other in the order they were drawn.
std::vector<PictionaryPts> PictionaryView::overlayPts() const {
  std::vector<PictionaryPts> out;
  for (const Overlay& o : overlays_) out.push_back({o.c, o.w, o.points});
  return out;
}

void PictionaryView::refresh() {
  build();
}

void PictionaryView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Sized as the other boards are, by the window's height.
  const int side = static_cast<int>(pictionaryCanvasSide(QWidget::width(), window()->height()));
  // Setting the size leads to a new layout and possibly another resize; stopping at an unchanged
  // side ends that circle.
  if (side == canvas_->side()) return;
  canvas_->setSide(side);
  // The frame above sized this board by its old height for the width.
  if (QWidget* frame = parentWidget()) frame->updateGeometry();
}

// Forgets all local drawing, including points not yet sent. With drawing_ off and current_ empty,
// moves of a button still held do nothing until the next press.
void PictionaryView::resetLocal() {
  flushTimer_.cancel();
  pending_.clear();
  overlays_.clear();
  current_.reset();
  drawing_ = false;
  newStroke_ = true;
}

// Brings the whole board in line with the current view. It runs for new views, at both ends of a
// stroke and from the repaint timer, so it must be able to run again with nothing changed.
void PictionaryView::build() {
  const Json& v = context_.view();
  const std::int64_t round = numberOr(v, "round", 0);
  const std::string phase = textOr(v, "phase", "draw");
  const std::int64_t points = numberOr(v, "points", 0);
  strokes_ = readPictionaryStrokes(member(v, "strokes"));
  // Local ink belongs to one drawing. A new round, or a return to "draw" from another phase,
  // clears it before the overlays are compared with the new count of points.
  if (round != lastRound_ || (phase == "draw" && lastPhase_ != "draw")) resetLocal();
  lastRound_ = round;
  lastPhase_ = phase;
  const std::int64_t now = nowMs();
  std::vector<Overlay> kept;
  std::optional<std::size_t> current;
  for (std::size_t i = 0; i < overlays_.size(); ++i) {
    const Overlay& o = overlays_[i];
    const bool isCurrent = current_ == i;
    // An overlay goes once the host's count reaches its target, since its points are then among
    // the host's strokes, or once its time is up. With 40 points at the start and 3 drawn, the
    // target is 43: a view with 42 keeps it, one with 43 drops it. The stroke under the pen stays
    // in either case.
    if (!isCurrent && (o.target <= points || (o.dropAt && *o.dropAt <= now))) continue;
    // Dropping earlier overlays shifts the later ones, so the index of the current stroke is taken
    // anew: if the first of two goes, it changes from 1 to 0.
    if (isCurrent) current = kept.size();
    kept.push_back(o);
  }
  overlays_ = std::move(kept);
  current_ = current;

  const std::int64_t rounds = numberOr(v, "rounds", 4);
  const std::int64_t a = scoreOf(v, context_.selfId());
  const std::int64_t b = scoreOf(v, context_.peerId());
  const QString peer = qstr(context_.peerName());
  // Rounds count from 0 in the view and from 1 on screen. The minimum keeps a round number past
  // the last from showing as "Round 5 of 4".
  header_->setLive(QStringLiteral("Round %1 of %2").arg(std::min(round + 1, rounds)).arg(rounds) +
                   QStringLiteral("\nShared score: You %1, ").arg(a) + peer +
                   QStringLiteral(" %1").arg(b));
  const bool finished = context_.finished() || isTrue(v, "finished");
  const bool drawer = textOr(v, "drawer", "") == context_.selfId();
  QString word;
  if (!finished && phase != "done") {
    const QString w = qstr(textOr(v, "word", ""));
    if (phase == "reveal") {
      word = QStringLiteral("The word was: ") + w;
    } else if (drawer) {
      word = QStringLiteral("Draw this word: ") + w;
    } else {
      word = QStringLiteral("Guess the drawing. The word has %1 letters.")
                 .arg(numberOr(v, "letters", 0));
    }
  }
  word_->setLive(word);
  word_->setVisible(!word.isEmpty());
  const auto n = strokes_.size();
  canvas_->setAccessibleDescription(
      canDraw()
          ? QStringLiteral("Drawing canvas. Draw with your finger or pointer. %1 strokes so far.")
                .arg(n)
          : QStringLiteral("Shared drawing. %1 strokes so far.").arg(n));
  canvas_->setAccessibleName(canDraw() ? QStringLiteral("Drawing canvas")
                                       : QStringLiteral("Shared drawing"));
  canvas_->setCursor(canDraw() ? Qt::CrossCursor : Qt::ArrowCursor);
  canvas_->update();
  // The panel goes first: buildGuesses() places its list by the panel's position in the column.
  // Both come after strokes_ is read, which the drawing limit depends on.
  buildPanel();
  buildGuesses();
}

// Picks one of four panels and replaces the old one whole when something it shows has changed.
void PictionaryView::buildPanel() {
  const Json& v = context_.view();
  const std::string phase = textOr(v, "phase", "draw");
  const bool finished = context_.finished() || isTrue(v, "finished");
  const bool drawer = textOr(v, "drawer", "") == context_.selfId();
  const std::int64_t round = numberOr(v, "round", 0);
  const bool limit = strokes_.size() >= PictionarySession::kMaxStrokes ||
                     numberOr(v, "points", 0) >= PictionarySession::kMaxRoundPoints;
  std::string kind;
  // The reveal is tested before the end of the game, so the last word is still shown with its
  // button when the view is already finished.
  if (phase == "reveal") {
    kind = "reveal";
  } else if (finished || phase == "done") {
    kind = "end";
  } else if (drawer) {
    kind = "tools";
  } else {
    kind = "guesser";
  }
  const Json* choices = member(v, "choices");
  // The key gathers what the panel's content depends on, and an equal key leaves the widgets
  // alone. Anything new that a panel shows has to go into it, or the panel goes stale. For the
  // tools with no limit, colour 2, width 1 and no skip used it is "tools0210".
  std::string key = kind;
  if (kind == "reveal") key += std::to_string(isTrue(v, "solved")) + std::to_string(round);
  if (kind == "end") {
    key += std::to_string(scoreOf(v, context_.selfId())) + "," +
           std::to_string(scoreOf(v, context_.peerId())) + context_.peerName();
  }
  if (kind == "tools") {
    key += std::to_string(limit) + std::to_string(colour_) + std::to_string(width_) +
           std::to_string(isTrue(v, "skipped"));
  }
  if (kind == "guesser" && choices != nullptr) key += choices->dump();
  if (key == panelKey_ && panel_ != nullptr) return;
  panelKey_ = key;

  // Made under the board, so its texts take the stage's colours.
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("pictionary-") + QString::fromStdString(kind));
  auto* col = new QVBoxLayout(panel);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  const GameViewContext context = context_;
  if (kind == "reveal") {
    auto* said =
        plainLabel(isTrue(v, "solved") ? QStringLiteral("Guessed! You both score a point.")
                                       : QStringLiteral("Time is up. No points this round."),
                   TextRole::body, panel);
    said->setWordWrap(true);
    said->setAlignment(Qt::AlignCenter);
    col->addWidget(said);
    auto* next = new GameButton(
        ButtonLook::filled, round + 1 < 4 ? QStringLiteral("Next round") : QStringLiteral("Finish"),
        [this] { sendSimple("next"); }, panel);
    next->setObjectName(QStringLiteral("pictionary-next"));
    col->addWidget(next, 0, Qt::AlignHCenter);
  } else if (kind == "end") {
    const std::int64_t a = scoreOf(v, context_.selfId());
    const std::int64_t b = scoreOf(v, context_.peerId());
    auto* end = plainLabel(
        QStringLiteral("Game over. Together you scored %1 points (you %2, ").arg(a + b).arg(a) +
            qstr(context_.peerName()) + QStringLiteral(" %1).").arg(b),
        TextRole::body, panel);
    end->setObjectName(QStringLiteral("pictionary-end-text"));
    end->setWordWrap(true);
    end->setAlignment(Qt::AlignCenter);
    col->addWidget(end);
  } else if (kind == "tools") {
    if (limit) {
      auto* text =
          new LiveText(QStringLiteral("Drawing limit reached. Undo or clear to keep drawing."),
                       TextRole::body, panel, Qt::AlignCenter);
      text->setObjectName(QStringLiteral("pictionary-limit"));
      col->addWidget(text);
    }
    auto* swatches = new QWidget(panel);
    auto* sw = new WrapLayout(6, 6, swatches);
    for (int i = 0; i < 6; ++i) {
      sw->addWidget(new Swatch(
          i, i == colour_, [this, i] { selectColour(i); }, swatches));
    }
    col->addWidget(swatches);
    auto* widths = new QWidget(panel);
    auto* ww = new WrapLayout(8, 8, widths);
    for (int i = 0; i < 3; ++i) {
      ww->addWidget(new WidthChip(
          i, i == width_, [this, i] { selectWidth(i); }, widths));
    }
    col->addWidget(widths);
    auto* actions = new QWidget(panel);
    auto* aw = new WrapLayout(8, 8, actions);
    auto* undo = new GameButton(
        ButtonLook::outlined, QStringLiteral("Undo"),
        [this] {
          // Reset before sending, so the flush timer can't send leftover points of the stroke
          // after the undo. Clear does the same.
          resetLocal();
          sendSimple("undo");
        },
        actions);
    undo->setIcon(GameIcon::undo, 18);
    undo->setObjectName(QStringLiteral("pictionary-undo"));
    auto* clear = new GameButton(
        ButtonLook::outlined, QStringLiteral("Clear"),
        [this] {
          resetLocal();
          sendSimple("clear");
        },
        actions);
    clear->setIcon(GameIcon::trash, 18);
    clear->setObjectName(QStringLiteral("pictionary-clear"));
    auto* skip = new GameButton(
        ButtonLook::outlined, QStringLiteral("New word"), [this] { sendSimple("skip"); }, actions);
    skip->setIcon(GameIcon::skipNext, 18);
    skip->setObjectName(QStringLiteral("pictionary-skip"));
    skip->setEnabled(!isTrue(v, "skipped"));
    aw->addWidget(undo);
    aw->addWidget(clear);
    aw->addWidget(skip);
    col->addWidget(actions);
  } else {
    // The row outlives the panel: what was typed stays through views.
    if (guessRow_ == nullptr) {
      guessRow_ = new QWidget;
      auto* h = new QHBoxLayout(guessRow_);
      h->setContentsMargins(0, 0, 0, 0);
      input_ = new QLineEdit(guessRow_);
      input_->setObjectName(QStringLiteral("pictionary-guess-input"));
      input_->setPlaceholderText(QStringLiteral("Type your guess"));
      input_->setAccessibleName(QStringLiteral("Type your guess"));
      input_->setMaxLength(static_cast<int>(PictionarySession::kMaxGuessLength));
      input_->setMinimumHeight(kMinTap);
      connect(input_, &QLineEdit::returnPressed, this, [this] { submitGuess(input_->text()); });
      h->addWidget(input_, 1);
      auto* go = new GameButton(
          ButtonLook::filled, QStringLiteral("Guess"), [this] { submitGuess(input_->text()); },
          guessRow_);
      go->setObjectName(QStringLiteral("pictionary-guess"));
      h->addWidget(go);
    }
    // Takes the row out of the old panel before that one is retired below; as its child, it would
    // go with it.
    guessRow_->setParent(panel);
    col->addWidget(guessRow_);
    // setParent() hides a widget, even when it was visible before, so the row has to be shown
    // again.
    guessRow_->show();
    // The field's text in the stage's colours: a light pack's field is light.
    const stage::GameColorScheme& scheme = gameThemeOf(this).scheme;
    QPalette field = input_->palette();
    field.setColor(QPalette::Text, argbColor(scheme.onSurface));
    field.setColor(QPalette::PlaceholderText,
                   argbColor(scheme.onSurfaceVariant.value_or(scheme.onSurface)));
    field.setColor(QPalette::Base,
                   argbColor(scheme.surfaceContainerHighest.value_or(scheme.surface)));
    input_->setPalette(field);
    if (choices != nullptr && choices->is_array() && !choices->empty()) {
      col->addWidget(plainLabel(QStringLiteral("Or choose a word:"), TextRole::labelLarge, panel));
      auto* words = new QWidget(panel);
      auto* wl = new WrapLayout(8, 8, words);
      for (const Json& c : *choices) {
        // Entries that aren't strings get no button, since reading one as a string would throw.
        if (!c.is_string()) continue;
        const QString w = qstr(c.get<std::string>());
        auto* b = new GameButton(
            ButtonLook::outlined, w, [this, w] { submitGuess(w); }, words);
        b->setObjectName(QStringLiteral("pictionary-choice"));
        wl->addWidget(b);
      }
      col->addWidget(words);
    }
  }
  if (panel_ != nullptr) {
    // Puts the new panel in the old one's place in the column, so the guess list stays below it.
    column_->replaceWidget(panel_, panel);
    retire(panel_);
  } else {
    // Index 3 follows the header, the word and the canvas's surface, and comes before the stretch.
    // Adding a widget above the panel in the constructor means changing it.
    column_->insertWidget(3, panel);
  }
  // Other panels have no guess field. Clearing both pointers makes the next guesser panel build a
  // fresh, empty row and lets submitGuess() see that there is no field.
  if (kind != "guesser" && guessRow_ != nullptr) {
    retire(guessRow_);
    guessRow_ = nullptr;
    input_ = nullptr;
  }
  panel_ = panel;
  panel_->show();
}

// Rebuilds the list of guesses when its JSON text has changed; an empty or missing list leaves no
// widget in the column.
void PictionaryView::buildGuesses() {
  const Json& v = context_.view();
  const Json* list = member(v, "guesses");
  const std::string key = list != nullptr ? list->dump() : std::string();
  // With an equal key there is still work if the list has entries but no widget; a missing list or
  // "[]" rightly has none.
  if (key == guessesKey_ && (guesses_ != nullptr || key.empty() || key == "[]")) return;
  guessesKey_ = key;
  if (guesses_ != nullptr) {
    column_->removeWidget(guesses_);
    retire(guesses_);
    guesses_ = nullptr;
  }
  if (list == nullptr || !list->is_array() || list->empty()) return;
  guesses_ = new QWidget;
  guesses_->setObjectName(QStringLiteral("pictionary-guesses"));
  guesses_->setAccessibleName(QStringLiteral("Guesses"));
  auto* col = new QVBoxLayout(guesses_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(2);
  for (const Json& g : *list) {
    if (!g.is_object()) continue;
    const std::string by = textOr(g, "by", "");
    // Any author other than this player is shown under the peer's name.
    const QString who = by == context_.selfId() ? QStringLiteral("You") : qstr(context_.peerName());
    col->addWidget(new ElidedLabel(who + QStringLiteral(": ") + qstr(textOr(g, "t", "")),
                                   TextRole::body, guesses_));
  }
  column_->insertWidget(column_->indexOf(panel_) + 1, guesses_);
  guesses_->show();
}

// The colour applies from the next press on: a stroke takes its colour and width in penDown() and
// keeps them.
void PictionaryView::selectColour(int index) {
  colour_ = std::clamp(index, 0, 5);
  buildPanel();
}

void PictionaryView::selectWidth(int index) {
  width_ = std::clamp(index, 0, 2);
  buildPanel();
}

// Starts a stroke: opens an overlay, adds the first point and starts the timer that sends points
// while the pen is down. Nothing happens when it isn't this player's turn or the host's counts
// have reached a limit.
void PictionaryView::penDown(QPointF at) {
  const Json& v = context_.view();
  if (!canDraw() || strokes_.size() >= PictionarySession::kMaxStrokes ||
      numberOr(v, "points", 0) >= PictionarySession::kMaxRoundPoints) {
    return;
  }
  const auto unit = pictionaryUnit(at, side());
  if (!unit) return;
  // ink_ runs ahead of the host's count of points. While earlier overlays wait for the host it
  // goes on from their total, because the view doesn't include them yet; with none left it starts
  // from the view.
  if (overlays_.empty()) ink_ = numberOr(v, "points", 0);
  overlays_.push_back(Overlay{colour_, width_, {}, ink_, std::nullopt});
  current_ = overlays_.size() - 1;
  newStroke_ = true;
  drawing_ = true;
  // Forced, because last_ still holds a point of the previous stroke and a press near it would
  // otherwise be thinned out.
  add(*unit, true);
  flushTimer_ =
      context_.controller().scheduler().every(base::Millis(kFlushMs), [this] { flush(); });
  build();
}

void PictionaryView::penMove(QPointF at) {
  if (!drawing_ || !current_) return;
  if (const auto unit = pictionaryUnit(at, side())) {
    add(*unit, false);
    canvas_->update();
  }
}

void PictionaryView::add(QPointF unit, bool force) {
  const QPoint p(roundUnit(unit.x()), roundUnit(unit.y()));
  if (!force) {
    const QPoint d = p - last_;
    // Drops points too close to the last one kept. As last_ stays put for a dropped point, slow
    // movement adds up until it passes the threshold. Both coordinates lie within 0 to 1000, so
    // the sum is at most 2,000,000 and fits an int.
    if (d.x() * d.x() + d.y() * d.y() < kThinSq) return;
  }
  last_ = p;
  // Each point goes to two places: pending_ until it is sent, and the overlay, which shows it
  // until the host's strokes do.
  pending_.push_back(p.x());
  pending_.push_back(p.y());
  Overlay& o = overlays_[*current_];
  o.points.push_back(p.x());
  o.points.push_back(p.y());
  ++ink_;
  // The host's count once it has this point and all before it; build() compares it with the view.
  o.target = ink_;
}

void PictionaryView::flush() {
  if (pending_.empty() || !current_) return;
  // A copy, since a send can run build(), which replaces overlays_ and would leave a reference
  // dangling.
  const Overlay o = overlays_[*current_];
  while (!pending_.empty()) {
    // Counts numbers, not points: two to a point, so kBatch has to be even for a batch to end on a
    // whole point.
    const std::size_t n = std::min(pending_.size(), kBatch);
    std::vector<int> batch(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    // Taken out of the queue before the send, so a flush started from within it can't send the
    // same points twice.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    const bool isNew = newStroke_;
    // The first batch alone opens a stroke at the host; later ones carry "new" as false and
    // continue it. Cleared before the send for the same reason as the queue.
    newStroke_ = false;
    context_.send(GameAction("stroke", Json{{"c", o.c}, {"w", o.w}, {"new", isNew}, {"p", batch}}));
    // The host applies at once and may have started a new round meanwhile.
    if (!current_) return;
  }
}

void PictionaryView::penUp() {
  if (!drawing_) return;
  flushTimer_.cancel();
  // Sends the rest while current_ is still set, as flush() does nothing without it.
  flush();
  // Looked up again after the flush, which may have moved the overlay or removed it. The deadline
  // takes the overlay away even if the host's count never reaches its target.
  if (current_) overlays_[*current_].dropAt = nowMs() + kOverlayMs;
  current_.reset();
  drawing_ = false;
  // Overlays expire by time, but build() is what removes them; this runs it once more even if no
  // new view comes.
  repaintTimer_ =
      context_.controller().scheduler().after(base::Millis(kRepaintMs), [this] { build(); });
  build();
}

// Serves the field, its button and the word choices alike. A guess with nothing left after
// cleaning is not sent, and the field keeps its text.
void PictionaryView::submitGuess(const QString& text) {
  const std::string cleaned = PictionarySession::sanitizeGuess(text.toStdString());
  if (cleaned.empty()) return;
  context_.send(GameAction("guess", Json{{"text", cleaned}}));
  // Tested after the send, which may have led to another panel and taken the field away.
  if (input_ != nullptr) input_->clear();
}

// For actions that carry no data; the host gets an empty object.
void PictionaryView::sendSimple(const char* type) {
  context_.send(GameAction(type, Json::object()));
}

}  // namespace qv::games::canvas
