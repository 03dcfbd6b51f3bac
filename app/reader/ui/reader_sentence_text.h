// One sentence of the reader drawn character by character: each character
// at the opacity the visualizer reports, from cached glyph images, except
// the words in the 400 ms after they were spoken, which are drawn live
// with the highlight.
#pragma once

#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <set>

#include "base/subscription.h"
#include "base/ui/frame_ticker.h"
#include "reader/reader_controller.h"
#include "reader/ui/reader_paint.h"

class QTimer;

namespace qv::reader::ui {

using FrameTicker = qv::ui::FrameTicker;

class ReaderSentenceText : public QWidget {
 public:
  static constexpr double kRevealMs = 400;

  ReaderSentenceText(ReaderSentencePtr sentence, QWidget* parent = nullptr);
  ~ReaderSentenceText() override;

  void setSentence(ReaderSentencePtr sentence);
  const ReaderSentencePtr& sentence() const { return sentence_; }
  // Multiplies every character's opacity (the sentence's fade).
  void setGroupOpacity(double opacity);

  FrameTicker& ticker() { return ticker_; }
  double clockMs() const { return clock_; }
  std::size_t pendingReveals() const { return reveals_.size(); }
  const GlyphRasterCache& cache() const { return cache_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void listen();
  void onWords();
  void tick(double elapsedMs);

  ReaderSentencePtr sentence_;
  FrameTicker ticker_;
  double clock_ = 0;
  double base_ = 0;
  double groupOpacity_ = 1;
  std::set<int> seen_;
  std::map<int, double> reveals_;  // word id -> clock when it was spoken
  GlyphRasterCache cache_;
  base::Subscription opacitySub_;
  base::Subscription wordsSub_;
};

}  // namespace qv::reader::ui
