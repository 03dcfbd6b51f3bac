/*
 * Supplies the fonts, curves and painting routines shared by the sentence text, the speech rows
 * and the badges. CSS blur lengths are turned into toolkit radii by cssBlur, and drawShadowedText
 * turns them back into a sigma for blurring an image of the text. GlyphRasterCache stores the
 * result per character, so steady text costs one image draw, while words in mid-reveal take a
 * HighlightFrame and are drawn afresh. Badge measuring and badge painting use the same proportions
 * of the font size and have to change together.
 */
#include "reader/ui/reader_paint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

#include "base/ui/image_blur.h"

namespace qv::reader::ui {

namespace {

const QColor kSky(0x38, 0xBD, 0xF8);
const QColor kMint(0xA7, 0xF3, 0xD0);

// Blends all four channels, alpha included, and does not clamp t; callers pass an eased value
// within 0..1.
QColor lerp(const QColor& a, const QColor& b, double t) {
  const auto mix = [t](double x, double y) { return x + (y - x) * t; };
  QColor c;
  c.setRgbF(static_cast<float>(mix(a.redF(), b.redF())),
            static_cast<float>(mix(a.greenF(), b.greenF())),
            static_cast<float>(mix(a.blueF(), b.blueF())),
            static_cast<float>(mix(a.alphaF(), b.alphaF())));
  return c;
}

QColor rgbaF(int r, int g, int b, double a) {
  QColor c(r, g, b);
  c.setAlphaF(static_cast<float>(a));
  return c;
}

// The smallest rectangle holding every pixel of an alpha above 2 (of 255).
QRect visibleBounds(const QImage& image) {
  int top = image.height();
  int bottom = -1;
  int left = image.width();
  int right = -1;
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(row[x]) <= 2) continue;
      top = std::min(top, y);
      bottom = y;
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  // An image with nothing to see yields one pixel rather than an empty rectangle, so the cache
  // still gets a valid image to store and draw.
  if (bottom < 0) return QRect(0, 0, 1, 1);
  return QRect(left, top, right - left + 1, bottom - top + 1);
}

}  // namespace

// Affects fonts by family name across the whole application. A substitute is used only where the
// named family is not installed.
void installReaderFontSubstitutions() {
  QFont::insertSubstitution(QStringLiteral("Cormorant Garamond"), QStringLiteral("EB Garamond"));
  QFont::insertSubstitutions(QStringLiteral("Segoe UI"),
                             {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  QFont::insertSubstitution(QStringLiteral("Segoe UI Emoji"), QStringLiteral("Noto Color Emoji"));
}

QFont sentenceFont(double pixelSize, int weight) {
  QFont font(QStringLiteral("Cormorant Garamond"));
  // Rounded to whole pixels and kept at 1 or more, because QFont does not accept a pixel size of
  // zero or less.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
  font.setWeight(static_cast<QFont::Weight>(weight));
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

QFont cueBadgeFont(double fontSize) {
  QFont font;
  font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Segoe UI Emoji")});
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(0.55 * fontSize))));
  font.setWeight(QFont::DemiBold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.015 * fontSize);
  return font;
}

// The room beyond the text matches the insets in paintCueBadgeChip: 0.45 u on both sides and 0.1 u
// above and below. At a font size of 40, u is 22, so the chip is the text's advance plus 19.8 wide
// and 37.4 high.
BadgeSize measureCueBadge(const CueBadge& badge, double fontSize) {
  const double u = 0.55 * fontSize;
  const QFontMetricsF metrics(cueBadgeFont(fontSize));
  return {metrics.horizontalAdvance(badge.text()) + 0.9 * u, 1.5 * u + 0.2 * u};
}

// CSS takes half the blur length as sigma; this solves sigma = 0.57735 r + 0.5 for the radius. A
// length of 12 means sigma 6 and gives about 9.53. Lengths up to 1 give 0, which drawShadowedText
// paints without blur.
double cssBlur(double r) {
  return r <= 0 ? 0 : std::max(0.0, (r / 2 - 0.5) / 0.57735);
}

std::vector<TextShadow> cssTextShadows(std::vector<TextShadow> cssOrder) {
  std::reverse(cssOrder.begin(), cssOrder.end());
  return cssOrder;
}

// Built once on first use and returned by reference. After the reversal the widest shadow comes
// first and is painted at the bottom.
const std::vector<TextShadow>& charShadows() {
  static const std::vector<TextShadow> shadows = cssTextShadows({
      {rgbaF(2, 6, 14, 0.98), {0, 1}, cssBlur(2)},
      {rgbaF(2, 6, 14, 0.92), {0, 3}, cssBlur(12)},
      {rgbaF(1, 4, 10, 0.88), {0, 8}, cssBlur(30)},
  });
  return shadows;
}

const std::vector<TextShadow>& spokenShadows() {
  static const std::vector<TextShadow> shadows = cssTextShadows({
      {rgbaF(0xA7, 0xF3, 0xD0, 0.5), {0, 0}, cssBlur(12)},
      {rgbaF(0, 0, 0, 0.85), {0, 2}, cssBlur(8)},
  });
  return shadows;
}

double easeOut(double t) {
  // The toolkit's ease-out: cubic Bezier (0, 0, 0.58, 1), solved for x.
  t = std::clamp(t, 0.0, 1.0);
  // The ends are returned exactly, so a finished animation lands on its final value without
  // rounding from the search.
  if (t == 0 || t == 1) return t;
  double lo = 0;
  double hi = 1;
  double s = t;
  // x grows with s over 0..1, so halving the interval closes in on the s whose x is t; 24 halvings
  // leave an error below one ten-millionth. For t = 0.5, s is about 0.626 and the result about
  // 0.68.
  for (int i = 0; i < 24; ++i) {
    s = (lo + hi) / 2;
    const double x = 3 * (1 - s) * s * s * 0.58 + s * s * s;
    (x < t ? lo : hi) = s;
  }
  return 3 * (1 - s) * s * s + s * s * s;
}

// Runs from sky blue, 2 units high and 8 percent too large, to mint at rest. The end has the text
// colour and nearly the same mint glow as spokenShadows, so the change to the cached spoken glyph
// shows little.
HighlightFrame highlightFrame(double t) {
  const double e = easeOut(t);
  QColor shadowEnd = kMint;
  shadowEnd.setAlpha(0x80);
  HighlightFrame frame;
  frame.color = lerp(kSky, kMint, e);
  frame.shadow = TextShadow{lerp(kSky, shadowEnd, e), {0, 0}, cssBlur(16 - 4 * e)};
  frame.dy = (1 - e) * -2;
  frame.scale = 1.08 - 0.08 * e;
  return frame;
}

// Shadows are painted in list order, the first one lowest, then the text over them. The painter's
// opacity applies to both. Its font and pen are left changed, so a caller that needs the old ones
// must save and restore.
void drawShadowedText(QPainter& painter, const QString& text, const QFont& font,
                      const QPointF& origin, const QColor& color,
                      const std::vector<TextShadow>& shadows) {
  const QFontMetricsF metrics(font);
  const QRectF bounds = metrics.boundingRect(text).translated(origin);
  const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QTransform world = painter.worldTransform();
  const double worldScale = std::sqrt(std::abs(world.determinant()));
  // The mask is made at the resolution it will have on the device, so scaled text keeps sharp
  // shadows. For a widget the ratio comes from the device; in the glyph cache the image's ratio is
  // 1 and the painter's own scale supplies it. The lower bound avoids a zero scale.
  const double pixelScale = std::max(scale * worldScale, 1e-3);
  for (const TextShadow& shadow : shadows) {
    const double sigma = shadow.blurRadius > 0 ? 0.57735 * shadow.blurRadius + 0.5 : 0;
    // A Gaussian has almost faded out at three sigma, so this margin keeps the blur from being cut
    // off at the mask's edge. Sigma 6 needs about 20 units on each side.
    const double pad = std::ceil(3 * sigma) + 2;
    const QRectF area = bounds.adjusted(-pad, -pad, pad, pad);
    QImage mask((area.size() * pixelScale).toSize() + QSize(1, 1),
                QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
      // The inner scope ends this painter before the blur works on the image's pixels.
      QPainter p(&mask);
      p.setRenderHint(QPainter::TextAntialiasing);
      p.scale(pixelScale, pixelScale);
      p.setFont(font);
      p.setPen(shadow.color);
      p.drawText(origin - area.topLeft(), text);
    }
    ::qv::ui::blurImage(mask, sigma * pixelScale);
    painter.drawImage(QRectF(area.topLeft() + shadow.offset, area.size()), mask);
  }
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(origin, text);
}

// charIndex must lie within layout->chars. The returned reference holds until the cache is
// cleared, by clear() or by a call with another layout or pixel ratio. Images are made on first
// request, one for each pairing of character and spoken state.
const GlyphRasterCache::Entry& GlyphRasterCache::get(const visualizer::SentenceLayoutPtr& layout,
                                                     double pixelRatio, std::size_t charIndex,
                                                     bool spoken) {
  if (layout != layout_ || pixelRatio != pixelRatio_) {
    clear();
    layout_ = layout;
    pixelRatio_ = pixelRatio;
  }
  const auto key = std::make_pair(charIndex, spoken);
  if (auto it = entries_.find(key); it != entries_.end()) return it->second;
  const visualizer::LaidOutChar& c = layout->chars[charIndex];
  const double d = pixelRatio;
  // Edges are rounded outward to whole device pixels, so the image falls on the pixel grid when
  // drawn back. The widest character shadow has sigma 15 and needs about 47 units around the
  // glyph; below, 8 more allow for its downward offset. At ratio 1.5, an x of 100 gives a left
  // edge of 78.
  const int left = static_cast<int>(std::floor((c.x - 48) * d));
  const int top = static_cast<int>(std::floor((c.y - 48) * d));
  const int right = static_cast<int>(std::ceil((c.x + c.width + 48) * d));
  const int bottom = static_cast<int>(std::ceil((c.y + c.height + 56) * d));
  QImage image(std::max(right - left, 1), std::max(bottom - top, 1),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The shift is in device pixels and so comes before the scale. After both, the glyph is drawn
    // at its layout coordinates.
    p.translate(-left, -top);
    p.scale(d, d);
    QColor color = spoken ? QColor(0xA7, 0xF3, 0xD0) : QColor(255, 255, 255);
    if (!spoken) color.setAlphaF(0.88f);
    drawShadowedText(p, QString::fromStdString(c.text), sentenceFont(layout->fontSize),
                     QPointF(c.x, c.baseline), color, spoken ? spokenShadows() : charShadows());
  }
  // The far tails of the shadows cannot be seen: keep the pixels that can,
  // so a frame blends as few pixels as it must.
  const QRect visible = visibleBounds(image);
  // Goes back from device pixels to layout units, moved by what the trimming took off at the left
  // and top.
  const QRectF destination((left + visible.x()) / d, (top + visible.y()) / d, visible.width() / d,
                           visible.height() / d);
  // copy makes a separate small image, so the untrimmed one is freed on return.
  return entries_.emplace(key, Entry{destination, image.copy(visible)}).first->second;
}

void GlyphRasterCache::clear() {
  entries_.clear();
}

// Counts entries that share a character index. The other half of the key is a bool, so the answer
// cannot pass 2.
std::size_t GlyphRasterCache::mostPerChar() const {
  std::map<std::size_t, std::size_t> perChar;
  std::size_t most = 0;
  for (const auto& [key, entry] : entries_) most = std::max(most, ++perChar[key.first]);
  return most;
}

CueBadgeColors cueBadgeColors(CueType type) {
  const auto box = [](int rgb) {
    QColor c(rgb);
    c.setAlpha(0xBB);
    return c;
  };
  // Dialogue and mood share the colours after the switch, as would a type without a case of its
  // own.
  switch (type) {
    case CueType::pause:
      return {QColor(0xFFE2A7), box(0x4A351B)};
    case CueType::breath:
      return {QColor(0xB7F3DF), box(0x15334C)};
    case CueType::dialogue:
    case CueType::mood:
      break;
  }
  return {QColor(0xBFE4FF), box(0x15334C)};
}

void paintCueBadgeChip(QPainter& painter, const CueBadge& badge, double fontSize,
                       const QRectF& rect) {
  const double u = 0.55 * fontSize;
  const CueBadgeColors colors = cueBadgeColors(badge.type);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colors.box);
  painter.drawRoundedRect(rect, 0.5 * u, 0.5 * u);
  painter.setFont(cueBadgeFont(fontSize));
  painter.setPen(colors.text);
  painter.drawText(rect.adjusted(0.45 * u, 0.1 * u, -0.45 * u, -0.1 * u),
                   Qt::AlignCenter | Qt::TextSingleLine, badge.text());
  painter.restore();
}

void paintVignette(QPainter& painter, const QSizeF& stage) {
  // Written as a negated comparison so that a NaN size is turned away too, before the divisions
  // below.
  if (!(stage.width() > 0) || !(stage.height() > 0)) return;
  const QPointF centre(stage.width() / 2, stage.height() / 2);
  const double rx = 0.7 * stage.width();
  const double ry = 0.5 * stage.height();
  // A circle of radius 1 that the scale below stretches into an ellipse reaching 0.7 of the width
  // and half the height from the centre. Beyond the radius the last colour continues, so the
  // corners are as dark as the rim.
  QRadialGradient gradient(QPointF(0, 0), 1.0);
  gradient.setColorAt(0, QColor(0x02, 0x04, 0x08, 0x00));
  gradient.setColorAt(0.45, QColor(0x02, 0x04, 0x08, 0x40));
  gradient.setColorAt(0.8, QColor(0x02, 0x04, 0x08, 0x99));
  gradient.setColorAt(1.0, QColor(0x02, 0x04, 0x08, 0x99));
  painter.save();
  painter.translate(centre);
  painter.scale(rx, ry);
  // The stage's own rectangle in the scaled units: a width of 1000 has rx 700 and runs from about
  // -0.714 to 0.714.
  painter.fillRect(
      QRectF(-centre.x() / rx, -centre.y() / ry, stage.width() / rx, stage.height() / ry),
      gradient);
  painter.restore();
}

}  // namespace qv::reader::ui
