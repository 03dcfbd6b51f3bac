// The visualizer's own sentence layout and sampling: characters measured in
// 1/64 pixel in the sentence face, greedy centred lines with inline boxes,
// the largest size that fits; each sentence sampled into points on a pixel
// grid, from the glyph outlines of the visualizer's font when it has one
// and from an offscreen image of the character otherwise. The eight most
// recent samplings are kept.
#pragma once

#include <QByteArray>
#include <QFuture>

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/lifetime_guard.h"
#include "native_visualizer/outline_font.h"
#include "native_visualizer/sentence_pipeline.h"

class QFontMetricsF;

namespace qv::visualizer {

class QtSentencePipeline final : public SentencePipeline {
 public:
  static constexpr std::size_t kCacheEntries = 8;
  static constexpr std::size_t kWorkerThreshold = 160;

  // fontBytes: the visualizer's TrueType font; empty means every character
  // is sampled from an image.
  explicit QtSentencePipeline(QByteArray fontBytes = {});
  ~QtSentencePipeline() override;

  SentenceLayoutPtr layoutSentence(const std::string& text,
                                   const std::vector<SentenceInlineBox>& boxes, double height,
                                   double width) override;
  QCoro::Task<TextSamples> sampleSentence(SentenceLayoutPtr layout, bool isMobile,
                                          double devicePixelRatio) override;

  // Samples one sentence on a worker, once, when there is a font.
  QFuture<void> warmUp();

  int samplings() const { return samplings_; }
  int workerJobs() const { return workerJobs_; }
  std::size_t cached() const { return cacheOrder_.size(); }

 private:
  struct Metrics;
  double advance(const std::string& text);
  double charWidth(const std::string& text, double fontSize);
  void ensureMetrics();

  QByteArray fontBytes_;
  std::optional<OutlineFont> font_;  // over fontBytes_
  QFuture<void> warmUp_;
  std::unique_ptr<QFontMetricsF> metrics_;  // the sentence face at size 1,000
  std::unordered_map<std::string, double> advances_;
  std::optional<std::pair<double, double>> ascentDescent_;
  std::list<std::pair<std::string, TextSamples>> cacheOrder_;  // oldest first
  int samplings_ = 0;
  int workerJobs_ = 0;
  base::LifetimeGuard guard_;  // last: goes first
};

// The visualizer font bundled with the application, or nothing.
QByteArray loadSentenceFont(const std::string& dataFolder);

}  // namespace qv::visualizer
