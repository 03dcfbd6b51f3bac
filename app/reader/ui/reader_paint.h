// How the reader's text is drawn: its faces, the highlight of a word that
// has just been spoken, text shadows given in CSS terms (blurred here on
// images), the cache of glyph images, cue badge chips and the vignette.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <map>
#include <utility>
#include <vector>

#include "reader/script_line.h"

class QPainter;

namespace qv::reader::ui {

// The named families map to what this system has (EB Garamond for the
// visualizer's serif, Liberation Sans and Noto Color Emoji for the badges).
void installReaderFontSubstitutions();
QFont sentenceFont(double pixelSize, int weight = 500);
QFont cueBadgeFont(double fontSize);
BadgeSize measureCueBadge(const CueBadge& badge, double fontSize);

struct TextShadow {
  QColor color;
  QPointF offset;
  double blurRadius = 0;  // the toolkit's radius: sigma = 0.57735 r + 0.5
};

// A CSS blur length as the toolkit's blur radius.
double cssBlur(double r);
// CSS lists the top shadow first; painting goes bottom up.
std::vector<TextShadow> cssTextShadows(std::vector<TextShadow> cssOrder);
const std::vector<TextShadow>& charShadows();
const std::vector<TextShadow>& spokenShadows();

struct HighlightFrame {
  QColor color;
  TextShadow shadow;
  double dy = 0;
  double scale = 1;
};
// t in 0..1 over the 400 ms of a word's reveal.
HighlightFrame highlightFrame(double t);
double easeOut(double t);

// Draws `text` with its baseline origin at `origin`, shadows below it.
void drawShadowedText(QPainter& painter, const QString& text, const QFont& font,
                      const QPointF& origin, const QColor& color,
                      const std::vector<TextShadow>& shadows);

// Glyph images of one layout at one pixel ratio: at most two per
// character (spoken or not).
class GlyphRasterCache {
 public:
  struct Entry {
    QRectF destination;
    QImage image;
  };
  const Entry& get(const visualizer::SentenceLayoutPtr& layout, double pixelRatio,
                   std::size_t charIndex, bool spoken);
  void clear();
  std::size_t size() const { return entries_.size(); }
  // The most images held for one character.
  std::size_t mostPerChar() const;

 private:
  visualizer::SentenceLayoutPtr layout_;
  double pixelRatio_ = 0;
  std::map<std::pair<std::size_t, bool>, Entry> entries_;
};

struct CueBadgeColors {
  QColor text;
  QColor box;
};
CueBadgeColors cueBadgeColors(CueType type);
void paintCueBadgeChip(QPainter& painter, const CueBadge& badge, double fontSize,
                       const QRectF& rect);

// An elliptical darkening behind the text.
void paintVignette(QPainter& painter, const QSizeF& stage);

}  // namespace qv::reader::ui
