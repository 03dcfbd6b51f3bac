/*
 * Draws the reader's text over the stage. ReaderOverlay::rebuild runs once at construction and
 * then at each change the controller reports. It reconciles one ReaderSentenceView per laid-out
 * sentence, or in speech mode drops those views and hands the word rows to ReaderSpeechRows. A
 * view paints its badges and leaves the characters to its ReaderSentenceText child, which shares
 * its fade opacity. The speech rows run on a clock of their own that advances only while something
 * moves. In the other direction, a resize sends the new stage size to the controller, deferred
 * until after the event.
 */
#include "reader/ui/reader_overlay.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>

#include "base/ui/accessibility.h"
#include "base/ui/frames.h"
#include "localization/quorvanta_app_localizations.h"
#include "reader/ui/reader_paint.h"
#include "reader/ui/reader_sentence_text.h"

namespace qv::reader::ui {

// --- sentence view ----------------------------------------------------------

ReaderSentenceView::ReaderSentenceView(ReaderSentencePtr sentence, QWidget* parent)
    : QWidget(parent),
      sentence_(sentence),
      text_(new ReaderSentenceText(std::move(sentence), this)),
      fade_(new QVariantAnimation(this)) {
  // The sentence is copied into sentence_ before the parameter is moved into the text child. That
  // order holds because sentence_ is declared ahead of text_.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  fade_->setDuration(300);
  QEasingCurve ease(QEasingCurve::BezierSpline);  // the toolkit's "ease"
  ease.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1.0), QPointF(1, 1));
  fade_->setEasingCurve(ease);
  // Each step of the fade goes to both painters: the badges use opacity_ here, while the
  // characters get it as a group opacity that multiplies their own.
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    opacity_ = v.toDouble();
    text_->setGroupOpacity(opacity_);
    update();
  });
  // A new view takes the sentence's current visibility at once. Only a later change seen by
  // setSentence starts a fade.
  shownVisible_ = sentence_->visible;
  opacity_ = shownVisible_ ? 1 : 0;
  text_->setGroupOpacity(opacity_);
}

// Often called with the sentence it already holds, whose fields may have changed meanwhile. The
// text child returns early for the same pointer, so visibility and badges are looked at again here
// on each call.
void ReaderSentenceView::setSentence(ReaderSentencePtr sentence, bool last) {
  sentence_ = std::move(sentence);
  text_->setSentence(sentence_);
  // The newest sentence is a live region; older ones are not read out.
  if (last) {
    if (text_->accessibleName() != sentence_->script.accessibleText || accessibleName().isEmpty()) {
      qv::ui::announce(this, sentence_->script.accessibleText);
    }
  } else {
    // With the name cleared, the isEmpty test above passes if this sentence becomes the last one
    // again, and it is announced once more.
    setAccessibleName(QString());
  }
  if (sentence_->visible != shownVisible_) {
    shownVisible_ = sentence_->visible;
    fade_->stop();
    // Starting from the present opacity lets a fade turn round midway without a jump: hidden at
    // 0.6, it runs from 0.6 to 0 rather than from 1.
    fade_->setStartValue(opacity_);
    fade_->setEndValue(shownVisible_ ? 1.0 : 0.0);
    fade_->start();
  }
  update();
}

void ReaderSentenceView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  text_->setGeometry(rect());
}

void ReaderSentenceView::paintEvent(QPaintEvent*) {
  // The badges above the text, each on its rectangle.
  if (!sentence_->layout) return;
  QPainter painter(this);
  painter.setOpacity(opacity_);
  const auto& badges = sentence_->script.badges;
  const auto& rects = sentence_->badgeRects;
  // Badges and rectangles are paired by index, and the loop ends with the shorter list, so a badge
  // without a rectangle is not drawn.
  for (std::size_t i = 0; i < badges.size() && i < rects.size(); ++i) {
    const auto& r = rects[i];
    paintCueBadgeChip(painter, badges[i], sentence_->layout->fontSize,
                      QRectF(r.x, r.y, r.width, r.height));
  }
}

// --- speech rows --------------------------------------------------------------

ReaderSpeechRows::ReaderSpeechRows(QWidget* parent)
    : QWidget(parent),
      ticker_(std::make_unique<FrameTicker>(this, [this](double ms) { tick(ms); })) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The ticker's callback uses this object, and firstShown_ is destroyed before ticker_, so ticking
// has to end first.
ReaderSpeechRows::~ReaderSpeechRows() {
  ticker_->stop();
}

// Follows the width between two limits: 1000 wide gives 35, anything under about 686 gives 24 and
// anything over about 1314 gives 46.
double ReaderSpeechRows::fontSize() const {
  return std::clamp(0.035 * width(), 24.0, 46.0);
}

// Rows are stored oldest first, so three rows get 0.3, 0.6 and 1.0. The row must be below
// rows_.size(), as the subtraction is unsigned.
double ReaderSpeechRows::rowOpacity(std::size_t row) const {
  const std::size_t fromNewest = rows_.size() - 1 - row;
  return fromNewest == 0 ? 1.0 : fromNewest == 1 ? 0.6 : 0.3;
}

// Takes the full set of rows each time. A changed serial restarts the lift of the whole block,
// while a word is dated by its id, so one already on screen keeps its reveal time even when its
// row moves up.
void ReaderSpeechRows::setRows(const std::vector<ReaderSpeechRow>& rows, std::int64_t serial) {
  rows_ = rows;
  if (serial != serial_) {
    serial_ = serial;
    liftStart_ = clock_;
  }
  QStringList spoken;
  bool fresh = false;
  for (const auto& row : rows_) {
    for (const auto& word : row) {
      spoken << QString::fromStdString(word->text);
      // emplace leaves a known id untouched, and its second member is true only for a word not
      // seen before.
      if (firstShown_.emplace(word->id, clock_).second) fresh = true;
    }
  }
  if (fresh || !ticker_->running()) ticker_->start();
  qv::ui::announce(this, spoken.join(QLatin1Char(' ')));
  update();
}

// Advances clock_, the time line that reveals and lifts are measured on. base_ holds the clock at
// which the last run ended: if that was 416, a tick with 16 ms elapsed gives 432. The max keeps
// the clock from going back, which would replay part of a reveal.
void ReaderSpeechRows::tick(double elapsedMs) {
  clock_ = std::max(clock_, base_ + elapsedMs);
  bool animating = clock_ - liftStart_ < kLiftMs;
  for (const auto& row : rows_) {
    for (const auto& word : row) {
      const auto it = firstShown_.find(word->id);
      if (it != firstShown_.end() && clock_ - it->second < kRevealMs) animating = true;
    }
  }
  // Once the lift and every reveal are over, the clock is saved in base_ and the ticker rests. The
  // update below still paints the final state.
  if (!animating) {
    base_ = clock_;
    ticker_->stop();
  }
  update();
}

void ReaderSpeechRows::paintEvent(QPaintEvent*) {
  if (rows_.empty()) return;
  const double w = width();
  const double f = fontSize();
  QFont font = sentenceFont(f, 400);
  const QFontMetricsF metrics(font);
  const double lineHeight = 1.4 * f;
  const double pad = 0.08 * w;
  const double room = std::max(w - 2 * pad, 1.0);
  const app::QuorvantaAppLocalizationsEn texts;

  // Wrap each row's words into lines.
  struct Placed {
    const ReaderSpeechWord* word;
    QString text;
    double width;
  };
  std::vector<std::vector<std::vector<Placed>>> rows;
  double total = 0;
  for (const auto& row : rows_) {
    std::vector<std::vector<Placed>> lines(1);
    double used = 0;
    for (const auto& word : row) {
      const QString text = QString::fromStdString(texts.readerOverlayText(word->text));
      const double advance = metrics.horizontalAdvance(text);
      // A word wider than the room still goes on an empty line, so no blank line is made ahead of
      // it.
      if (!lines.back().empty() && used + advance > room) {
        lines.emplace_back();
        used = 0;
      }
      lines.back().push_back({word.get(), text, advance});
      used += advance;
    }
    total += lineHeight * static_cast<double>(lines.size());
    rows.push_back(std::move(lines));
  }
  // Gaps of 0.4 f lie between rows only, not between the wrapped lines of one row. The early
  // return for empty rows keeps size() - 1 from wrapping round.
  total += 0.4 * f * static_cast<double>(rows.size() - 1);
  // Starts 28 units low and reaches 0 after 180 ms. easeOut clamps its argument, so the lift stays
  // 0 from then on.
  const double lift = (1 - easeOut((clock_ - liftStart_) / kLiftMs)) * kLift;
  // Centred vertically, but never above the pad: with a height of 600, a pad of 80 and a total of
  // 112, the text starts at 244 plus the lift.
  double y = std::max(pad, (height() - total) / 2) + lift;

  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const double ascent = metrics.ascent();
  const double leading = (lineHeight - metrics.height()) / 2;  // spread evenly
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const double rowOpacityValue = rowOpacity(r);
    for (const auto& line : rows[r]) {
      double lineWidth = 0;
      for (const Placed& p : line) lineWidth += p.width;
      double x = (w - lineWidth) / 2;
      for (const Placed& p : line) {
        const auto shown = firstShown_.find(p.word->id);
        const double t = shown == firstShown_.end()
                             ? 1.0
                             : std::clamp((clock_ - shown->second) / kRevealMs, 0.0, 1.0);
        const HighlightFrame frame = highlightFrame(t);
        // The word fades in faster than its colour settles: it is fully opaque at 140 ms of the
        // 400, where t is 0.35.
        const double wordOpacity = easeOut(std::clamp(t * kRevealMs / 140, 0.0, 1.0));
        const QPointF origin(x, y + leading + ascent);
        const QPointF centre(x + p.width / 2, y + lineHeight / 2);
        painter.save();
        painter.setOpacity(rowOpacityValue * wordOpacity);
        // Scaling about the word's centre makes it shrink in place. The layout still uses the
        // unscaled width, so its neighbours do not shift.
        painter.translate(centre);
        painter.scale(frame.scale, frame.scale);
        painter.translate(-centre + QPointF(0, frame.dy));
        drawShadowedText(painter, p.text, font, origin, frame.color, {frame.shadow});
        painter.restore();
        x += p.width;
      }
      y += lineHeight;
    }
    y += 0.4 * f;
  }
}

// --- overlay --------------------------------------------------------------------

ReaderOverlay::ReaderOverlay(ReaderController& controller, QWidget* parent,
                             qv::ui::FrameSource* frames)
    : QWidget(parent),
      controller_(controller),
      frames_(frames),
      speech_(new ReaderSpeechRows(this)) {
  setObjectName(QStringLiteral("reader-overlay"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  speech_->hide();
  changes_ = controller_.listen([this] { rebuild(); });
  rebuild();
}

// Cancelled first, so that no change can call rebuild on an overlay being torn down.
ReaderOverlay::~ReaderOverlay() {
  changes_.cancel();
}

// Matches views to sentences by address. Reused views move from views_ to kept, so whatever
// remains in views_ has no sentence on show and is deleted. In speech mode the loop does not run,
// and all sentence views go.
void ReaderOverlay::rebuild() {
  const bool speech = controller_.speechMode();
  std::map<const ReaderSentence*, ReaderSentenceView*> kept;
  const auto& sentences = controller_.sentences();
  for (std::size_t i = 0; i < sentences.size() && !speech; ++i) {
    const ReaderSentencePtr& s = sentences[i];
    if (!s->layout) continue;
    ReaderSentenceView* view = nullptr;
    if (auto it = views_.find(s.get()); it != views_.end()) {
      view = it->second;
      views_.erase(it);
    } else {
      view = new ReaderSentenceView(s, this);
      view->setGeometry(rect());
      view->show();
    }
    view->setSentence(s, i + 1 == sentences.size());
    // Raising each in turn makes the stacking follow the controller's order, with the last
    // sentence on top.
    view->raise();
    kept.emplace(s.get(), view);
  }
  for (auto& [key, view] : views_) delete view;
  views_ = std::move(kept);

  speech_->setVisible(speech);
  if (speech) {
    speech_->setGeometry(rect());
    speech_->raise();
    speech_->setRows(controller_.speechRows(), controller_.speechRowSerial());
  }
  update();
}

void ReaderOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (auto& [key, view] : views_) view->setGeometry(rect());
  speech_->setGeometry(rect());
  const StageSize size{static_cast<double>(width()), static_cast<double>(height())};
  // Empty sizes and repeats are not reported. reported_ is set before the report runs, so a second
  // resize to the same size queues nothing.
  if (size.width <= 0 || size.height <= 0 || (reported_ && *reported_ == size)) return;
  reported_ = size;
  auto alive = guard_.token();
  // This may run after the overlay is gone, since a frame source keeps the callback on its own;
  // the token is checked before any member is touched.
  const auto report = [this, alive, size] {
    if (alive) controller_.setStage(size, false, devicePixelRatioF());
  };
  qv::ui::FrameSource* frames = frames_ ? frames_ : qv::ui::frameSourceOf(this);
  if (frames) {
    frames->afterNextFrame(report);
  } else {
    QTimer::singleShot(0, this, report);
  }
}

void ReaderOverlay::paintEvent(QPaintEvent*) {
  // The vignette lies over a stage that draws every frame, and a radial
  // gradient over the whole stage at every frame was most of the main
  // thread's paint: it is kept as a picture of the overlay's size.
  const qreal ratio = devicePixelRatioF();
  const QSize pixels = (QSizeF(size()) * ratio).toSize();
  if (vignette_.size() != pixels || vignette_.devicePixelRatio() != ratio) {
    vignette_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    // Set before painting, so the painter works in logical units and paintVignette can take size()
    // while the image holds device pixels.
    vignette_.setDevicePixelRatio(ratio);
    vignette_.fill(Qt::transparent);
    QPainter kept(&vignette_);
    paintVignette(kept, size());
  }
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), vignette_);
}

}  // namespace qv::reader::ui
