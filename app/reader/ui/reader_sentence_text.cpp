/*
 * Paints a sentence character by character, following the opacities and spoken words that the
 * sentence publishes. A newly spoken word is dated on a private clock and drawn live while its
 * reveal lasts; other characters come from the glyph cache. The ticker runs only while reveals are
 * pending, and in between changes in the sentence call for repaints.
 */
#include "reader/ui/reader_sentence_text.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace qv::reader::ui {

ReaderSentenceText::ReaderSentenceText(ReaderSentencePtr sentence, QWidget* parent)
    : QWidget(parent), ticker_(this, [this](double ms) { tick(ms); }) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSentence(std::move(sentence));
}

// The ticker's callback captures this object, so ticking ends before the members go.
ReaderSentenceText::~ReaderSentenceText() {
  ticker_.stop();
  cache_.clear();
}

void ReaderSentenceText::setSentence(ReaderSentencePtr sentence) {
  // Keeps the subscriptions and any running reveals when the same sentence is handed in again.
  if (sentence == sentence_) return;
  sentence_ = std::move(sentence);
  listen();
}

void ReaderSentenceText::listen() {
  opacitySub_.cancel();
  wordsSub_.cancel();
  if (!sentence_) return;
  // Words already spoken at this point count as seen, so they appear in their final colour without
  // a reveal.
  seen_ = sentence_->spokenWordIds.value();
  setAccessibleName(sentence_->script.accessibleText);
  opacitySub_ = sentence_->charOpacity.listen([this] { update(); });
  wordsSub_ = sentence_->spokenWordIds.listen([this] { onWords(); });
  update();
}

void ReaderSentenceText::setGroupOpacity(double opacity) {
  if (opacity == groupOpacity_) return;
  groupOpacity_ = opacity;
  update();
}

// Dates only words that are new since the last call: with 1 and 2 seen and 1, 2 and 3 spoken, only
// 3 gets a reveal.
void ReaderSentenceText::onWords() {
  const std::set<int>& spoken = sentence_->spokenWordIds.value();
  for (int id : spoken) {
    if (!seen_.contains(id)) reveals_.emplace(id, clock_);
  }
  seen_ = spoken;
  if (!reveals_.empty() && !ticker_.running()) ticker_.start();
  update();
}

void ReaderSentenceText::tick(double elapsedMs) {
  // base_ carries the clock over from one run of the ticker to the next, and the max keeps it from
  // going back.
  clock_ = std::max(clock_, base_ + elapsedMs);
  std::erase_if(reveals_, [this](const auto& r) { return clock_ - r.second > kRevealMs; });
  if (reveals_.empty()) {
    base_ = clock_;
    ticker_.stop();
  }
  update();
}

void ReaderSentenceText::paintEvent(QPaintEvent*) {
  if (!sentence_ || !sentence_->layout) return;
  const visualizer::SentenceLayoutPtr& layout = sentence_->layout;
  const std::vector<double>& opacities = sentence_->charOpacity.value();
  const std::set<int>& spoken = sentence_->spokenWordIds.value();
  const double ratio = devicePixelRatioF();
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QFont font = sentenceFont(layout->fontSize);
  for (std::size_t i = 0; i < layout->chars.size(); ++i) {
    const visualizer::LaidOutChar& c = layout->chars[i];
    // A character without a published opacity counts as hidden and is skipped.
    const double opacity = i < opacities.size() ? std::clamp(opacities[i], 0.0, 1.0) : 0.0;
    if (c.blank || opacity <= 0) continue;
    const bool isSpoken = spoken.contains(c.wordIndex);
    const auto reveal = reveals_.find(c.wordIndex);
    painter.setOpacity(opacity * groupOpacity_);
    // A word taken back during its reveal is no longer in the spoken set, so it falls through to
    // its unspoken image.
    if (isSpoken && reveal != reveals_.end()) {
      // Colour, size and glow differ on every frame here, so caching these drawings would gain
      // nothing. Each character is scaled about its own centre.
      const HighlightFrame frame = highlightFrame((clock_ - reveal->second) / kRevealMs);
      const QPointF centre(c.x + c.width / 2, c.y + c.height / 2);
      painter.save();
      painter.translate(centre);
      painter.scale(frame.scale, frame.scale);
      painter.translate(-centre + QPointF(0, frame.dy));
      drawShadowedText(painter, QString::fromStdString(c.text), font, QPointF(c.x, c.baseline),
                       frame.color, {frame.shadow});
      painter.restore();
      continue;
    }
    const GlyphRasterCache::Entry& entry = cache_.get(layout, ratio, i, isSpoken);
    painter.drawImage(entry.destination, entry.image);
  }
}

}  // namespace qv::reader::ui
