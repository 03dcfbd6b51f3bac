/*
 * Replaces the visualizer with versions whose results can be worked out by hand. The controller
 * turns its commands into short text lines that can be counted by prefix. The sentence pipeline
 * gives all characters the same width, breaks lines greedily at one font size and samples a single
 * point per visible character. While `hold` is set, samplings wait in a queue until release lets
 * them go one by one.
 */
#include "native_visualizer/testing/visualizer_stand_in.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <sstream>

namespace qv::visualizer::testing {

namespace {

// Prints at most six significant digits, so 0.5 stays "0.5" and 1234567 becomes "1.23457e+06".
std::string num(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

std::vector<std::string> graphemesOf(const std::string& text) {
  const QString s = QString::fromStdString(text);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  std::vector<std::string> out;
  qsizetype start = 0;
  while (finder.toNextBoundary() != -1) {
    const qsizetype end = finder.position();
    out.push_back(s.mid(start, end - start).toStdString());
    start = end;
  }
  return out;
}

bool isBlank(const std::string& g) {
  return QString::fromStdString(g).trimmed().isEmpty();
}

}  // namespace

// A message that is not a blast is recorded as a background change, without looking at its type.
bool RecordingVisualizerController::send(const VisualizerMessage& message) {
  if (const auto* blast = std::get_if<VisualizerReactionBlast>(&message)) {
    return record("blast " + num(blast->x) + " " + num(blast->y) + " " +
                  std::to_string(blast->seed));
  }
  return record("cycleBackground");
}

bool RecordingVisualizerController::uploadSentences(std::vector<TextSamples> sentences) {
  // The full samples are kept here, since the recorded line holds only their number.
  uploads.push_back(sentences);
  return record("upload " + std::to_string(sentences.size()));
}

bool RecordingVisualizerController::triggerSlide(int slide, bool immediate) {
  return record("slide " + std::to_string(slide) + (immediate ? " immediate" : ""));
}

bool RecordingVisualizerController::startFireworksShow(std::int64_t seed, double duration,
                                                       double position) {
  return record("fireworks start seed=" + std::to_string(seed) + " duration=" + num(duration) +
                " at=" + num(position));
}

bool RecordingVisualizerController::syncFireworksShow(double position) {
  return record("fireworks sync at=" + num(position));
}

base::ValueNotifier<VisualizerController::Opacities>& RecordingVisualizerController::opacity(
    std::size_t slot) {
  // Asking for slot 3 first also creates slots 0 to 2.
  while (opacities_.size() <= slot) {
    opacities_.push_back(std::make_unique<base::ValueNotifier<Opacities>>());
  }
  return *opacities_[slot];
}

// The transition ends before the commit is published, so whoever reacts to the commit finds it
// already over.
void RecordingVisualizerController::commitSlide(int shown, std::optional<int> left) {
  slideTransitioning_.set(false);
  slideCommitted_.set(VisualizerSlideCommitted{shown, left});
}

// Matches by prefix alone: "slide 1" also counts "slide 12".
int RecordingVisualizerController::count(const std::string& prefix) const {
  return static_cast<int>(std::count_if(commands.begin(), commands.end(),
                                        [&](const auto& c) { return c.starts_with(prefix); }));
}

// Uses the preferred size without shrinking, so tall text runs past the stage. A width of 1000
// gives size 42, characters 21 wide and a limit of 960, which holds 45 characters to a line.
SentenceLayoutPtr FixedMetricsSentencePipeline::layoutSentence(
    const std::string& text, const std::vector<SentenceInlineBox>& boxes, double height,
    double width) {
  ++layouts;
  auto layout = std::make_shared<SentenceLayout>();
  const double f = preferredSentenceFontSize(width);
  const double charWidth = 0.5 * f;
  const double lineHeight = 1.38 * f;
  layout->fontSize = f;
  layout->width = width;
  layout->height = height;
  const double limit = std::max(width - 40, 0.0);

  // Runs of blank and non-blank graphemes; a box before a run's first one.
  const std::vector<std::string> graphemes = graphemesOf(text);
  // Either one box, or a word or single space given by its grapheme indices; lines break only
  // between pieces.
  struct Piece {
    std::vector<int> chars;  // grapheme indices
    const SentenceInlineBox* box = nullptr;
    double width = 0;
  };
  std::vector<Piece> pieces;
  int word = 0;
  std::vector<int> wordOf(graphemes.size(), 0);
  // The inner loops advance `i`, each by at least one grapheme, so the outer loop needs no step.
  for (std::size_t i = 0; i < graphemes.size();) {
    for (const auto& box : boxes) {
      if (box.index == static_cast<int>(i)) pieces.push_back({{}, &box, 0});
    }
    const bool blank = isBlank(graphemes[i]);
    if (blank) {
      // Each space on its own, with the boxes anchored between spaces.
      const std::size_t first = i;
      while (i < graphemes.size() && isBlank(graphemes[i])) {
        // Boxes at the first blank were added at the top of the outer loop; looking again would
        // place them twice.
        if (i != first) {
          for (const auto& box : boxes) {
            if (box.index == static_cast<int>(i)) pieces.push_back({{}, &box, 0});
          }
        }
        // A blank takes the number of the next word, because `word` has already risen past the
        // previous one.
        wordOf[i] = word;
        pieces.push_back({{static_cast<int>(i++)}, nullptr, charWidth});
      }
      continue;
    }
    Piece run;
    while (i < graphemes.size() && !isBlank(graphemes[i])) {
      wordOf[i] = word;
      run.chars.push_back(static_cast<int>(i++));
    }
    run.width = charWidth * static_cast<double>(run.chars.size());
    pieces.push_back(run);
    ++word;
  }
  // An index at or past the end puts the box after all the text.
  for (const auto& box : boxes) {
    if (box.index >= static_cast<int>(graphemes.size())) pieces.push_back({{}, &box, 0});
  }
  for (Piece& p : pieces) {
    if (p.box) {
      // A box without a measure function counts as having no size.
      const InlineBoxMetrics m = p.box->measure ? p.box->measure(f) : InlineBoxMetrics{};
      p.width = m.width + 2 * m.margin;
    }
  }
  // Greedy lines.
  std::vector<std::vector<const Piece*>> lines(1);
  double used = 0;
  for (const Piece& p : pieces) {
    // A piece wider than the limit stays alone on its line, with no empty line before it.
    if (!lines.back().empty() && used + p.width > limit) {
      lines.emplace_back();
      used = 0;
    }
    // Lines point into `pieces`, which must not grow from here on.
    lines.back().push_back(&p);
    used += p.width;
  }
  layout->contentHeight = lineHeight * static_cast<double>(lines.size());
  const double top0 = (height - layout->contentHeight) / 2;
  // Sized up front because characters are stored by grapheme index; each index belongs to exactly
  // one piece, so every slot gets filled.
  layout->chars.resize(graphemes.size());
  for (std::size_t j = 0; j < lines.size(); ++j) {
    double lineWidth = 0;
    for (const Piece* p : lines[j]) lineWidth += p->width;
    double x = (width - lineWidth) / 2;
    const double top = top0 + lineHeight * static_cast<double>(j);
    const double baseline = top + 1.0 * f;
    for (const Piece* p : lines[j]) {
      if (p->box) {
        const InlineBoxMetrics m = p->box->measure ? p->box->measure(f) : InlineBoxMetrics{};
        // Rectangles are added as boxes are met along the lines, which is their order in the text
        // and not that of `boxes`.
        layout->boxRects.push_back(
            {x + m.margin, baseline - 0.193 * f - m.height / 2, m.width, m.height});
        x += p->width;
        continue;
      }
      for (int index : p->chars) {
        const std::string& g = graphemes[static_cast<std::size_t>(index)];
        layout->chars[static_cast<std::size_t>(index)] =
            LaidOutChar{g,         wordOf[static_cast<std::size_t>(index)],
                        x,         top,
                        charWidth, lineHeight,
                        baseline,  isBlank(g)};
        x += charWidth;
      }
    }
  }
  return layout;
}

QCoro::Task<TextSamples> FixedMetricsSentencePipeline::sampleSentence(SentenceLayoutPtr layout,
                                                                      bool, double) {
  ++samplings;
  if (hold) {
    waiting_.emplace_back(scheduler_);
    // The coroutine waits on its own copy, since release removes the entry from the queue.
    base::Completer<bool> released = waiting_.back();
    co_await released;
  }
  TextSamples samples;
  samples.charWordIds = layout->charWordIds();
  for (std::size_t i = 0; i < layout->chars.size(); ++i) {
    const LaidOutChar& c = layout->chars[i];
    if (c.blank) continue;
    // The point is the middle of the character's box, measured from the stage centre with y
    // upwards: x 479 and width 21 on a stage of 1000 give -10.5.
    samples.points.push_back({c.x + c.width / 2 - layout->width / 2,
                              layout->height / 2 - (c.y + c.height / 2), static_cast<int>(i)});
  }
  co_return samples;
}

// Lets the longest waiting sampling go on, or returns false when none waits. The entry leaves the
// queue before it is completed, so code that runs on completion sees only the remaining ones.
bool FixedMetricsSentencePipeline::release() {
  if (waiting_.empty()) return false;
  base::Completer<bool> next = waiting_.front();
  waiting_.pop_front();
  next.complete(true);
  return true;
}

}  // namespace qv::visualizer::testing
