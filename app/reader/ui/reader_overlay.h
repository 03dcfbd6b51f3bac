// The reader's text above the visualizer's stage: in script mode the
// current sentence (and the previous one while it slides away) with its
// cue badges, in speech mode up to three rows of live words; a vignette
// behind keeps it readable. It reports the stage size to the controller
// and takes no pointer input.
#pragma once

#include <QImage>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>

#include "base/lifetime_guard.h"
#include "base/subscription.h"
#include "reader/reader_controller.h"

class QVariantAnimation;

namespace qv::ui {
class FrameSource;
class FrameTicker;
}  // namespace qv::ui

namespace qv::reader::ui {

using FrameTicker = qv::ui::FrameTicker;
class ReaderSentenceText;

// A sentence with its badges, fading in and out over 300 ms.
class ReaderSentenceView : public QWidget {
 public:
  ReaderSentenceView(ReaderSentencePtr sentence, QWidget* parent);
  void setSentence(ReaderSentencePtr sentence, bool last);
  ReaderSentenceText* text() const { return text_; }
  double opacity() const { return opacity_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  ReaderSentencePtr sentence_;
  ReaderSentenceText* text_;
  QVariantAnimation* fade_;
  double opacity_ = 1;
  bool shownVisible_ = true;
};

// Up to three rows of live words, the newest brightest.
class ReaderSpeechRows : public QWidget {
 public:
  static constexpr double kRevealMs = 400;
  static constexpr double kLiftMs = 180;
  static constexpr double kLift = 28;

  explicit ReaderSpeechRows(QWidget* parent);
  ~ReaderSpeechRows() override;
  void setRows(const std::vector<ReaderSpeechRow>& rows, std::int64_t serial);
  FrameTicker& ticker() { return *ticker_; }
  double fontSize() const;
  double rowOpacity(std::size_t row) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void tick(double elapsedMs);

  std::vector<ReaderSpeechRow> rows_;
  std::int64_t serial_ = -1;
  std::unique_ptr<FrameTicker> ticker_;
  double clock_ = 0;
  double base_ = 0;
  double liftStart_ = -1e9;
  std::map<std::string, double> firstShown_;  // word id -> clock
};

class ReaderOverlay : public QWidget {
 public:
  // The controller outlives the overlay; frames from the nearest frame
  // source, else the next turn of the event loop.
  explicit ReaderOverlay(ReaderController& controller, QWidget* parent = nullptr,
                         qv::ui::FrameSource* frames = nullptr);
  ~ReaderOverlay() override;

  const std::map<const ReaderSentence*, ReaderSentenceView*>& sentenceViews() const {
    return views_;
  }
  ReaderSpeechRows* speechRows() const { return speech_; }
  const std::optional<StageSize>& reportedStage() const { return reported_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();

  ReaderController& controller_;
  qv::ui::FrameSource* frames_;
  std::map<const ReaderSentence*, ReaderSentenceView*> views_;
  ReaderSpeechRows* speech_;
  std::optional<StageSize> reported_;
  QImage vignette_;
  base::Subscription changes_;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::reader::ui
