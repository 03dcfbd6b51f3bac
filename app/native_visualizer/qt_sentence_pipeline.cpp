/*
 * Turns a sentence into positioned characters and that layout into a cloud of points.
 * layoutSentence splits the text into grapheme clusters, tokenize groups them with the inline
 * boxes, and layoutAt places the tokens for one font size; when the preferred size does not fit, a
 * bisection calls it for smaller ones. sampleSentence first looks for the layout in a small cache,
 * otherwise runs a sample job over the glyph outlines and paints the characters that job hands
 * back. Font metrics and character advances are measured on first use and shared by later layouts.
 */
#include "native_visualizer/qt_sentence_pipeline.h"

#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QTextBoundaryFinder>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "native_visualizer/glyph_sampler.h"

namespace qv::visualizer {

namespace {

double f32(double v) {
  return static_cast<float>(v);
}
// Rounds up to a multiple of 1/64: 20.6 is 1318.4 sixty-fourths, so it becomes 1319/64 =
// 20.609375. Widths round up and paddings round down.
double ceil64(double x) {
  return std::ceil(f32(64 * x)) / 64;
}
double floor64(double x) {
  return std::floor(f32(64 * x)) / 64;
}
// Halves in whole sixty-fourths and drops an odd one towards zero: 641/64 gives 320/64 = 5.
// Positions built from it therefore stay on the 1/64 grid.
double half(double x) {
  return static_cast<double>(static_cast<long long>(std::llround(64 * x)) / 2) / 64;
}

std::vector<QString> graphemes(const QString& text) {
  std::vector<QString> out;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  while (finder.toNextBoundary() != -1) {
    const qsizetype end = finder.position();
    out.push_back(text.mid(start, end - start));
    start = end;
  }
  return out;
}

bool isBlank(const QString& cluster) {
  return !cluster.isEmpty() &&
         std::all_of(cluster.begin(), cluster.end(), [](QChar c) { return c.isSpace(); });
}

// QFont takes whole pixel sizes of at least 1, so 47.6 is painted at 48 and a size near zero at 1,
// while the layout keeps the fractional size.
QFont sentenceFont(double pixelSize) {
  const SentenceTextStyle style = sentenceTextStyle(pixelSize);
  QFont font(QString::fromStdString(style.family));
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
  font.setWeight(static_cast<QFont::Weight>(style.weight));
  return font;
}

enum class Kind { word, space, box };
struct Token {
  Kind kind;
  std::vector<int> clusters;  // indices into the text's clusters
  int wordId = 0;
  const SentenceInlineBox* box = nullptr;
  std::size_t boxIndex = 0;
};

// Splits the text into runs of words and single spaces, with box tokens in between. A box gets a
// token only if its index is the start of a run, a blank, or the end of the text. Boxes sharing an
// index keep their order in the list. The tokens point into `boxes`, which must outlive them.
std::vector<Token> tokenize(const std::vector<QString>& clusters,
                            const std::vector<SentenceInlineBox>& boxes) {
  std::map<int, std::vector<std::size_t>> byAnchor;
  for (std::size_t i = 0; i < boxes.size(); ++i) byAnchor[boxes[i].index].push_back(i);
  std::vector<Token> tokens;
  const auto emitBoxes = [&](int offset, int word) {
    const auto it = byAnchor.find(offset);
    if (it == byAnchor.end()) return;
    for (std::size_t i : it->second) tokens.push_back({Kind::box, {}, word, &boxes[i], i});
  };
  const auto anchored = [&](int offset) { return byAnchor.count(offset) != 0; };
  int offset = 0;
  int word = 0;
  const int n = static_cast<int>(clusters.size());
  bool first = true;
  bool lastBlank = false;
  while (offset < n) {
    const bool blank = isBlank(clusters[static_cast<std::size_t>(offset)]);
    int end = offset;
    while (end < n && isBlank(clusters[static_cast<std::size_t>(end)]) == blank) ++end;
    emitBoxes(offset, word);
    if (blank) {
      // Blank text at the start or end gets an empty word beside it unless a box is anchored
      // there. It has no characters but still takes the padding of a word, so it shifts the
      // centred line.
      if (first && !anchored(0)) tokens.push_back({Kind::word, {}, word});
      for (int c = offset; c < end; ++c) {
        // The boxes at the run's first blank were already emitted before the branch, so only later
        // blanks look for their own.
        if (c > offset) emitBoxes(c, word);
        tokens.push_back({Kind::space, {c}, word});
      }
    } else {
      Token t{Kind::word, {}, word};
      for (int c = offset; c < end; ++c) t.clusters.push_back(c);
      tokens.push_back(std::move(t));
      // The number rises right after a word, so a space carries the number of the word that
      // follows: "a b" gives 0, 1, 1.
      ++word;
    }
    lastBlank = blank;
    first = false;
    offset = end;
  }
  if (lastBlank && !anchored(offset)) tokens.push_back({Kind::word, {}, word});
  emitBoxes(offset, word);
  return tokens;
}

struct Placed {
  SentenceLayout layout;
  bool overflow = false;
};

}  // namespace

namespace {
std::span<const std::uint8_t> bytesOf(const QByteArray& a) {
  return {reinterpret_cast<const std::uint8_t*>(a.constData()), static_cast<std::size_t>(a.size())};
}
// A cluster of several code points, such as a letter with a combining mark, has no single glyph to
// look up and yields nothing.
std::optional<std::uint32_t> onlyCodePoint(const std::string& text) {
  const QString s = QString::fromStdString(text);
  const QList<uint> ucs4 = s.toUcs4();
  if (ucs4.size() != 1) return std::nullopt;
  return ucs4[0];
}
}  // namespace

// The parsed font reads fontBytes_ in place, so the array must not be changed or reassigned while
// font_ exists.
QtSentencePipeline::QtSentencePipeline(QByteArray fontBytes) : fontBytes_(std::move(fontBytes)) {
  if (!fontBytes_.isEmpty()) font_ = OutlineFont::tryParse(bytesOf(fontBytes_));
}

// Invalidating first lets a sampling that resumes later see that the pipeline is gone and leave
// before it touches a member.
QtSentencePipeline::~QtSentencePipeline() {
  guard_.invalidate();
  warmUp_.waitForFinished();
}

QFuture<void> QtSentencePipeline::warmUp() {
  if (warmUp_.isStarted() || !font_) return warmUp_;
  SampleJob job;
  job.fontBytes.assign(fontBytes_.begin(), fontBytes_.end());
  job.fontSize = 40;
  job.density = 1.25;
  job.stride = 2;
  job.width = 400;
  job.height = 200;
  for (const QString& g : graphemes(QStringLiteral("Every word gathers quietly, THE JUMPS."))) {
    // All glyphs share one box, with the baseline 40 below its top. Where they lie makes no
    // difference, since the samples are thrown away.
    job.boxes.push_back(GlyphBox{40, g.toStdString(), 55, 10, 10, 20});
  }
  warmUp_ = QtConcurrent::run([job = std::move(job)] {
    try {
      runSampleJob(job);
    } catch (...) {
    }
  });
  return warmUp_;
}

// Sets ascentDescent_, as fractions of the font size, together with metrics_, so the first one
// being set also means the second can be dereferenced. The Qt metrics are created even when there
// is a font, because advance falls back to them for clusters the font cannot map.
void QtSentencePipeline::ensureMetrics() {
  if (ascentDescent_) return;
  metrics_ = std::make_unique<QFontMetricsF>(sentenceFont(1000));
  const QFontMetricsF& m = *metrics_;
  if (font_) {
    ascentDescent_ = {font_->ascent() / font_->unitsPerEm(),
                      font_->descent() / font_->unitsPerEm()};
  } else if (m.ascent() <= 0 && m.descent() <= 0) {
    ascentDescent_ = {0.924, 0.287};
  } else {
    ascentDescent_ = {m.ascent() / 1000, m.descent() / 1000};
  }
}

// The result is in thousandths of the font size, so one cached entry per cluster serves every size
// the search tries. Glyph 0 means the font has no entry, and the cluster is then measured by Qt.
double QtSentencePipeline::advance(const std::string& text) {
  const auto it = advances_.find(text);
  if (it != advances_.end()) return it->second;
  ensureMetrics();
  if (font_) {
    if (const auto cp = onlyCodePoint(text)) {
      if (const std::uint32_t glyph = font_->glyphId(*cp)) {
        const double width = font_->advanceWidth(glyph) * 1000 / font_->unitsPerEm();
        advances_.emplace(text, width);
        return width;
      }
    }
  }
  double width = metrics_->horizontalAdvance(QString::fromStdString(text));
  // Removes measuring noise: 412.0004 becomes 412, while 412.3 stays as it is.
  if (std::abs(width - std::round(width)) < 0.001) width = std::round(width);
  advances_.emplace(text, width);
  return width;
}

// Scales the advance to the size f, rounded to 1/65536, adds 1.5% of f and rounds up to 1/64. An
// advance of 500 at size 40 gives 20 + 0.6 = 20.6, stored as 20.609375.
double QtSentencePipeline::charWidth(const std::string& text, double f) {
  const double a = f32(std::round(advance(text) * f * 65536 / 1000) / 65536);
  return ceil64(f32(a + f32(0.015 * f)));
}

SentenceLayoutPtr QtSentencePipeline::layoutSentence(const std::string& text,
                                                     const std::vector<SentenceInlineBox>& boxes,
                                                     double height, double width) {
  warmUp();
  ensureMetrics();
  const std::vector<QString> clusterText = graphemes(QString::fromStdString(text));
  std::vector<std::string> clusters;
  clusters.reserve(clusterText.size());
  for (const QString& c : clusterText) clusters.push_back(c.toStdString());
  const std::vector<Token> tokens = tokenize(clusterText, boxes);

  // Lays all tokens out at one size without judging the result, beyond noting in `overflow` that a
  // token is wider than the column. It calls each placed box's measure twice per size, so measure
  // must be callable and give the same answer for the same size.
  const auto layoutAt = [&](double fontSize) {
    const double f = f32(fontSize);
    Placed out;
    SentenceLayout& layout = out.layout;
    layout.fontSize = f;
    layout.width = width;
    layout.height = height;
    // Leaves 20 pixels free on each side and caps the column at 1150. A stage 1440 wide has C =
    // 1400 and M = 1150, so the column starts at 20 + 125 = 145.
    const double C = std::floor(width) - 40;
    const double M = std::clamp(C, 0.0, 1150.0);
    const double g = floor64(f32(0.18 * f));
    const double L = floor64(f32(1.38 * f));
    const double A = std::round(ascentDescent_->first * f);
    const double D = std::round(ascentDescent_->second * f);
    // Splits what the line height leaves over above and below the glyphs. At size 40 with ratios
    // 0.924 and 0.287, L is 55.1875, A 37 and D 11, which leaves 3 whole pixels above, so the
    // baseline is 40 below the line's top.
    const double halfLeading = std::floor((L - A - D) / 2);

    std::vector<double> widths;
    widths.reserve(tokens.size());
    for (const Token& t : tokens) {
      double w = 0;
      if (t.kind == Kind::box) {
        const InlineBoxMetrics m = t.box->measure(f);
        // Must equal the distance x moves for this box in the placing loop below, or the line
        // would be centred on a wrong width.
        w = ceil64(m.width) + 2 * floor64(m.margin);
      } else {
        if (t.kind == Kind::word) w = 2 * g;
        for (int c : t.clusters) w += charWidth(clusters[static_cast<std::size_t>(c)], f);
      }
      widths.push_back(w);
    }
    std::vector<std::pair<std::size_t, std::size_t>> lines;  // token ranges
    std::vector<double> lineWidths;
    std::size_t start = 0;
    double lineWidth = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (widths[i] > M) out.overflow = true;
      // The test on `start` keeps a token wider than the column from leaving an empty line before
      // it; it gets a line of its own instead. Spaces count like any token and may begin a line.
      if (i > start && lineWidth + widths[i] > M) {
        lines.emplace_back(start, i);
        lineWidths.push_back(lineWidth);
        start = i;
        lineWidth = 0;
      }
      lineWidth += widths[i];
    }
    // Closes the last line. With no tokens at all this still makes one empty line, so
    // contentHeight is at least one line height.
    lines.emplace_back(start, tokens.size());
    lineWidths.push_back(lineWidth);
    for (double w : lineWidths) {
      if (w > M) out.overflow = true;
    }

    const double x0 = 20 + half(C - M);
    const double y0 = 20 + half(std::floor(height) - 40 - static_cast<double>(lines.size()) * L);
    layout.contentHeight = static_cast<double>(lines.size()) * L;
    std::vector<std::optional<LayoutRect>> rects(boxes.size());
    for (std::size_t j = 0; j < lines.size(); ++j) {
      const double top = y0 + static_cast<double>(j) * L;
      const double baseline = top + A + halfLeading;
      // A line wider than the column starts at the column's left edge instead of being centred
      // past it.
      double x = x0 + std::max(0.0, half(M - lineWidths[j]));
      for (std::size_t i = lines[j].first; i < lines[j].second; ++i) {
        const Token& t = tokens[i];
        if (t.kind == Kind::box) {
          const InlineBoxMetrics m = t.box->measure(f);
          const double margin = floor64(m.margin);
          const double w = ceil64(m.width);
          rects[t.boxIndex] =
              LayoutRect{x + margin, baseline - 0.193 * f - m.height / 2, w, m.height};
          x += w + 2 * margin;
          continue;
        }
        // The padding lies outside the characters, half of 2g on each side, so the recorded x is
        // where the character itself begins.
        if (t.kind == Kind::word) x += g;
        for (int c : t.clusters) {
          const std::string& s = clusters[static_cast<std::size_t>(c)];
          const double w = charWidth(s, f);
          layout.chars.push_back(
              LaidOutChar{s, t.wordId, x, top, w, L, baseline, t.kind == Kind::space});
          x += w;
        }
        if (t.kind == Kind::word) x += g;
      }
    }
    // Characters in text order: tokens already are.
    for (const auto& r : rects) {
      if (r) layout.boxRects.push_back(*r);
    }
    return out;
  };

  const double preferred = f32(preferredSentenceFontSize(width));
  // With no room left inside the margins no size could be found by searching, so the preferred one
  // is used unchecked.
  if (width <= 40 || height <= 40) {
    return std::make_shared<const SentenceLayout>(layoutAt(preferred).layout);
  }
  const auto fits = [&](const Placed& p) {
    return p.layout.contentHeight <= std::floor(height) - 40 && !p.overflow;
  };
  Placed atPreferred = layoutAt(preferred);
  if (fits(atPreferred))
    return std::make_shared<const SentenceLayout>(std::move(atPreferred.layout));
  // `low` is the largest size known to fit, or 0, and `high` one that does not. Sixteen halvings
  // of at most 54 narrow the gap to under 0.001. If no tried size fits, the sentence is laid out
  // at size 0.
  double low = 0;
  double high = preferred;
  for (int i = 0; i < 16; ++i) {
    const double mid = (low + high) / 2;
    if (fits(layoutAt(mid))) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return std::make_shared<const SentenceLayout>(layoutAt(low).layout);
}

namespace {

std::string signature(const SentenceLayout& layout, bool mobile, double density) {
  std::ostringstream key;
  // Seventeen digits tell any two different doubles apart, so layouts that differ only slightly do
  // not share an entry.
  key.precision(17);
  key << mobile << "|" << density << "|" << layout.fontSize << "|" << layout.width << "x"
      << layout.height << "|";
  for (const LaidOutChar& c : layout.chars) key << c.text << c.x << "," << c.y << ";";
  return key.str();
}

// Paints each character alone into a packed image and keeps every stride-th
// pixel whose alpha is above 64.
void rasterFallback(const SentenceLayout& layout, const std::vector<std::size_t>& chars,
                    double density, int stride,
                    std::vector<std::vector<TextSamplePoint>>& pointsByChar) {
  if (chars.empty()) return;
  // Each cell gets a whole font size of space on every side, so strokes reaching beyond the
  // character's box are not cut off.
  const double p = sixSignificantDigits(layout.fontSize);
  struct Cell {
    int x, y, w, h;
  };
  std::vector<Cell> cells;
  int rowX = 0, rowY = 0, rowH = 0, imageW = 1;
  for (std::size_t i : chars) {
    const LaidOutChar& c = layout.chars[i];
    const int w = static_cast<int>(std::ceil((c.width + 2 * p) * density));
    const int h = static_cast<int>(std::ceil((c.height + 2 * p) * density));
    // Cells fill rows up to 4096 pixels wide: cells of 200 go twenty to a row. A wider single cell
    // still gets a row, since a row is only closed when it holds something.
    if (rowX > 0 && rowX + w > 4096) {
      rowY += rowH;
      rowX = 0;
      rowH = 0;
    }
    cells.push_back({rowX, rowY, w, h});
    rowX += w;
    rowH = std::max(rowH, h);
    imageW = std::max(imageW, rowX);
  }
  const int imageH = std::max(1, rowY + rowH);
  QImage image(imageW, imageH, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixels are read.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::white);
    painter.setFont(sentenceFont(layout.fontSize));
    for (std::size_t k = 0; k < chars.size(); ++k) {
      const LaidOutChar& c = layout.chars[chars[k]];
      const Cell& cell = cells[k];
      painter.save();
      painter.setClipRect(cell.x, cell.y, cell.w, cell.h);
      painter.translate(cell.x, cell.y);
      painter.scale(density, density);
      painter.drawText(QPointF(p, c.baseline - c.y + p), QString::fromStdString(c.text));
      painter.restore();
    }
  }
  for (std::size_t k = 0; k < chars.size(); ++k) {
    const std::size_t index = chars[k];
    const LaidOutChar& c = layout.chars[index];
    const Cell& cell = cells[k];
    auto& out = pointsByChar[index];
    for (int sy = 0; sy < cell.h; sy += stride) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(cell.y + sy));
      for (int sx = 0; sx < cell.w; sx += stride) {
        if (qAlpha(line[cell.x + sx]) <= 64) continue;
        // Undoes the padding and density at the pixel's centre, then moves the origin to the
        // middle of the stage with y upwards. With c.x 100, p 40, density 2, sx 80 and width 800,
        // x is 100 - 40 + 40.25 - 400 = -299.75.
        out.push_back({c.x - p + (sx + 0.5) / density - layout.width / 2,
                       layout.height / 2 - c.y + p - (sy + 0.5) / density,
                       static_cast<int>(index)});
      }
    }
  }
}

}  // namespace

QCoro::Task<TextSamples> QtSentencePipeline::sampleSentence(SentenceLayoutPtr layout, bool isMobile,
                                                            double devicePixelRatio) {
  // A device ratio of 3 is sampled at 1 on mobile and at 2 elsewhere.
  const double density = std::min(devicePixelRatio, isMobile ? 1.0 : 2.0);
  const std::string key = signature(*layout, isMobile, density);
  for (auto it = cacheOrder_.begin(); it != cacheOrder_.end(); ++it) {
    if (it->first != key) continue;
    // A hit moves to the back, so the front is the entry unused for longest and the one dropped
    // first.
    cacheOrder_.splice(cacheOrder_.end(), cacheOrder_, it);
    co_return cacheOrder_.back().second;
  }
  ++samplings_;
  const int stride = isMobile ? 3 : 2;
  // This reference stays valid across the await because the coroutine holds its own shared pointer
  // to the layout.
  const std::vector<LaidOutChar>& chars = layout->chars;
  SampleJob job;
  job.fontSize = sixSignificantDigits(layout->fontSize);
  job.density = density;
  job.stride = stride;
  job.width = layout->width;
  job.height = layout->height;
  job.boxes.reserve(chars.size());
  for (const LaidOutChar& c : chars) {
    if (c.blank) {
      // An empty box keeps the blank's slot, so indices in the result match those in `chars`.
      job.boxes.emplace_back();
    } else {
      job.boxes.push_back(GlyphBox{c.baseline - c.y, c.text, c.height, c.x, c.y, c.width});
    }
  }
  SampleResult result;
  if (font_ && chars.size() > kWorkerThreshold) {
    // Long sentences leave the main loop; the worker gets its own copy of
    // the job, font bytes included.
    ++workerJobs_;
    job.fontBytes.assign(fontBytes_.begin(), fontBytes_.end());
    // Taken before suspending: after the await the pipeline may be destroyed, so only locals may
    // be used until the token has been checked.
    const base::LifetimeToken alive = guard_.token();
    QFuture<SampleResult> running =
        QtConcurrent::run([job = std::move(job)] { return runSampleJob(job); });
    result = co_await running;
    if (!alive) co_return TextSamples{};
  } else {
    result = runSampleJob(job, font_ ? &*font_ : nullptr);
  }

  std::vector<std::vector<TextSamplePoint>> image(chars.size());
  std::vector<std::size_t> fallback(result.fallback.begin(), result.fallback.end());
  rasterFallback(*layout, fallback, density, stride, image);
  TextSamples samples;
  samples.charWordIds = layout->charWordIds();
  // Points are joined in character order, and painted ones take the place of the job's. Offsets 3
  // and 5 mean points 3 and 4, which are coords 6 to 9 as x, y pairs.
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (!image[i].empty()) {
      samples.points.insert(samples.points.end(), image[i].begin(), image[i].end());
      continue;
    }
    for (int k = result.offsets[i]; k < result.offsets[i + 1]; ++k) {
      samples.points.push_back({result.coords[2 * static_cast<std::size_t>(k)],
                                result.coords[2 * static_cast<std::size_t>(k) + 1],
                                static_cast<int>(i)});
    }
  }
  cacheOrder_.emplace_back(key, samples);
  while (cacheOrder_.size() > kCacheEntries) cacheOrder_.pop_front();
  co_return samples;
}

// A file that cannot be opened gives an empty array, which the constructor takes as having no
// font.
QByteArray loadSentenceFont(const std::string& dataFolder) {
  QFile file(QString::fromStdString(dataFolder + "/assets/fonts/cormorant-medium.ttf"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

}  // namespace qv::visualizer
