/*
 * Turns SVG path text into a QPainterPath in two passes. tokenize() cuts the text into command
 * letters and numbers, then parseSvgPath() walks the tokens, carrying the current point, the start
 * of the subpath, the last control point and the previous command from one step to the next. Arcs
 * go through arcTo(), which draws them as cubic curves. cachedSvgPath() keeps each result under
 * its exact text.
 */
#include "feature_api/ui/web/svg_path.h"

#include <QHash>

#include <cmath>
#include <vector>

namespace qv::web {

namespace {

// `command` tells which of the other two fields holds the value.
struct Token {
  bool command = false;
  char letter = 0;
  double number = 0;
};

bool isCommandLetter(QChar c) {
  static const QString kLetters = QStringLiteral("MmLlHhVvCcSsQqTtAaZz");
  return kLetters.contains(c);
}

bool isDigit(QChar c) {
  return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// A number at i: -?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?; its length, or 0.
qsizetype numberAt(QStringView s, qsizetype i) {
  const qsizetype n = s.size();
  qsizetype j = i;
  if (j < n && s[j] == QLatin1Char('-')) ++j;
  const qsizetype mantissa = j;
  if (j < n && isDigit(s[j])) {
    while (j < n && isDigit(s[j])) ++j;
    // A trailing dot belongs to the number, so "5." is 5. A second dot ends it, which lets ".5.5"
    // read as two numbers.
    if (j < n && s[j] == QLatin1Char('.')) {
      ++j;
      while (j < n && isDigit(s[j])) ++j;
    }
  } else if (j + 1 < n && s[j] == QLatin1Char('.') && isDigit(s[j + 1])) {
    j += 1;
    while (j < n && isDigit(s[j])) ++j;
  } else {
    return 0;
  }
  if (j == mantissa) return 0;
  // The exponent counts only if a digit follows. In "1e" the number is 1, and tokenize() then
  // skips the "e".
  if (j < n && (s[j] == QLatin1Char('e') || s[j] == QLatin1Char('E'))) {
    qsizetype k = j + 1;
    if (k < n && (s[k] == QLatin1Char('-') || s[k] == QLatin1Char('+'))) ++k;
    if (k < n && isDigit(s[k])) {
      while (k < n && isDigit(s[k])) ++k;
      j = k;
    }
  }
  return j - i;
}

std::vector<Token> tokenize(QStringView s) {
  std::vector<Token> out;
  qsizetype i = 0;
  while (i < s.size()) {
    if (isCommandLetter(s[i])) {
      out.push_back({true, static_cast<char>(s[i].unicode()), 0});
      ++i;
      continue;
    }
    // A minus sign starts a new number, so "1-2" gives 1 and -2 without a separator. A plus is
    // skipped below, so "+5" reads as 5.
    if (const qsizetype len = numberAt(s, i); len > 0) {
      out.push_back({false, 0, s.mid(i, len).toString().toDouble()});
      i += len;
      continue;
    }
    ++i;  // separators and anything else
  }
  return out;
}

// Takes the upper-case letter, as a relative command needs as many numbers as its absolute form.
int numbersOf(char upper) {
  switch (upper) {
    case 'M':
    case 'L':
    case 'T':
      return 2;
    case 'H':
    case 'V':
      return 1;
    case 'C':
      return 6;
    case 'S':
    case 'Q':
      return 4;
    case 'A':
      return 7;
    default:
      return 0;
  }
}

// The SVG arc from `from` to `to` as cubic curves (endpoint to centre form,
// then at most a quarter turn per curve).
void arcTo(QPainterPath& path, QPointF from, double rx, double ry, double rotationDeg, bool large,
           bool sweep, QPointF to) {
  // An arc between equal points draws nothing. Negative radii lose their sign, and a zero radius
  // leaves a straight line.
  if (from == to) return;
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  if (rx == 0 || ry == 0) {
    path.lineTo(to);
    return;
  }
  const double phi = rotationDeg * M_PI / 180.0;
  const double cosPhi = std::cos(phi);
  const double sinPhi = std::sin(phi);
  const double dx = (from.x() - to.x()) / 2;
  const double dy = (from.y() - to.y()) / 2;
  // Half the chord, turned into the ellipse's own axes with the chord's midpoint as origin: the
  // start is (x1, y1) and the end (-x1, -y1).
  const double x1 = cosPhi * dx + sinPhi * dy;
  const double y1 = -sinPhi * dx + cosPhi * dy;
  // Radii too small for the distance grow until they just reach.
  const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  if (lambda > 1) {
    // With radii of 1 and ends 10 apart, lambda is 25 and both radii grow to 5. Scaling them by
    // the same factor keeps the ellipse's proportions.
    const double s = std::sqrt(lambda);
    rx *= s;
    ry *= s;
  }
  const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // Where the radii only just reach, rounding can push num slightly below zero; the max keeps the
  // square root real.
  double coef = den == 0 ? 0 : std::sqrt(std::max(0.0, num / den));
  // Two centres fit, mirrored across the chord. Equal flags take the one on the negative side.
  if (large == sweep) coef = -coef;
  const double cx1 = coef * (rx * y1 / ry);
  const double cy1 = coef * -(ry * x1 / rx);
  const double cx = cosPhi * cx1 - sinPhi * cy1 + (from.x() + to.x()) / 2;
  const double cy = sinPhi * cx1 + cosPhi * cy1 + (from.y() + to.y()) / 2;
  // The signed angle from u to v, from minus to plus half a turn.
  auto angle = [](double ux, double uy, double vx, double vy) {
    const double a = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    return a;
  };
  const double theta1 = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
  double delta = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
  // The direction must follow the sweep flag, so a delta of the wrong sign goes the other way
  // round: +90 degrees without sweep becomes -270.
  if (!sweep && delta > 0) delta -= 2 * M_PI;
  if (sweep && delta < 0) delta += 2 * M_PI;
  // Radii or distances whose squares overflow leave no usable centre: the
  // arc becomes the straight line its endpoints still define.
  if (!std::isfinite(delta) || !std::isfinite(theta1) || !std::isfinite(cx) || !std::isfinite(cy)) {
    path.lineTo(to);
    return;
  }
  // Half a turn takes two curves, and so do 100 degrees. The minimum of one keeps the division
  // below defined.
  const int segments = std::max(1, static_cast<int>(std::ceil(std::fabs(delta) / (M_PI / 2))));
  const double step = delta / segments;
  // The length of the control arms that fits a cubic to an arc of this step; for a quarter turn it
  // is about 0.552 of the radius.
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  auto point = [&](double t) {
    return QPointF(cx + rx * std::cos(t) * cosPhi - ry * std::sin(t) * sinPhi,
                   cy + rx * std::cos(t) * sinPhi + ry * std::sin(t) * cosPhi);
  };
  auto derivative = [&](double t) {
    return QPointF(-rx * std::sin(t) * cosPhi - ry * std::cos(t) * sinPhi,
                   -rx * std::sin(t) * sinPhi + ry * std::cos(t) * cosPhi);
  };
  double t = theta1;
  for (int i = 0; i < segments; ++i) {
    const double t2 = t + step;
    const QPointF p1 = point(t);
    const QPointF p2 = point(t2);
    const QPointF c1 = p1 + k * derivative(t);
    const QPointF c2 = p2 - k * derivative(t2);
    // The last curve ends on the given point itself, so rounding leaves no gap before the next
    // segment.
    path.cubicTo(c1, c2, i + 1 == segments ? to : p2);
    t = t2;
  }
}

}  // namespace

QPainterPath parseSvgPath(QStringView text) {
  QPainterPath path;
  // Nonzero winding is SVG's default fill, while QPainterPath starts with odd-even, which would
  // cut holes where subpaths overlap.
  path.setFillRule(Qt::WindingFill);
  const std::vector<Token> tokens = tokenize(text);
  QPointF current(0, 0);
  QPointF start(0, 0);
  QPointF lastControl(0, 0);
  char command = 0;
  char previous = 0;
  std::size_t i = 0;
  // Each turn handles one command with one set of numbers. If a number comes where a command could
  // stand, the last command is repeated.
  while (i < tokens.size()) {
    if (tokens[i].command) {
      command = tokens[i].letter;
      ++i;
    } else if (command == 0 || command == 'Z' || command == 'z') {
      ++i;  // a number with no command to repeat
      continue;
    } else if (command == 'M') {
      // Further pairs after a move are lines: "M10 20 30 40" moves to (10,20) and draws to
      // (30,40).
      command = 'L';
    } else if (command == 'm') {
      command = 'l';
    }
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(command)));
    const bool relative = command != upper;
    if (upper == 'Z') {
      path.closeSubpath();
      // Closing returns to the start of the subpath, and a relative command that follows is
      // measured from there.
      current = start;
      previous = command;
      continue;
    }
    const int count = numbersOf(upper);
    std::vector<double> v;
    // Stopping at the next command keeps a short set from taking numbers that belong to a later
    // one. What was read is spent, and the current point stays.
    while (static_cast<int>(v.size()) < count && i < tokens.size() && !tokens[i].command) {
      v.push_back(tokens[i].number);
      ++i;
    }
    if (static_cast<int>(v.size()) < count) continue;  // too few numbers: nothing drawn
    // Taken before the switch moves the current point, so all pairs of a relative curve are
    // measured from where it began.
    const double ox = relative ? current.x() : 0;
    const double oy = relative ? current.y() : 0;
    auto at = [&](int xi, int yi) { return QPointF(v[xi] + ox, v[yi] + oy); };
    switch (upper) {
      case 'M':
        current = start = at(0, 1);
        path.moveTo(current);
        break;
      case 'L':
        current = at(0, 1);
        path.lineTo(current);
        break;
      case 'H':
        current.setX(v[0] + ox);
        path.lineTo(current);
        break;
      case 'V':
        current.setY(v[0] + oy);
        path.lineTo(current);
        break;
      case 'C': {
        const QPointF c1 = at(0, 1);
        lastControl = at(2, 3);
        current = at(4, 5);
        path.cubicTo(c1, lastControl, current);
        break;
      }
      case 'S': {
        // The control point is mirrored only after another cubic: with the current point (10,0)
        // and the last control (10,10) it becomes (10,-10). Otherwise it is the current point.
        const bool follows =
            previous == 'C' || previous == 'c' || previous == 'S' || previous == 's';
        const QPointF c1 = follows ? 2 * current - lastControl : current;
        lastControl = at(0, 1);
        current = at(2, 3);
        path.cubicTo(c1, lastControl, current);
        break;
      }
      case 'Q':
        lastControl = at(0, 1);
        current = at(2, 3);
        path.quadTo(lastControl, current);
        break;
      case 'T': {
        const bool follows =
            previous == 'Q' || previous == 'q' || previous == 'T' || previous == 't';
        // The mirrored point is stored as well, so a run of T commands keeps reflecting from one
        // to the next.
        lastControl = follows ? 2 * current - lastControl : current;
        current = at(0, 1);
        path.quadTo(lastControl, current);
        break;
      }
      case 'A': {
        const QPointF to = at(5, 6);
        // Only the end point is shifted for a relative arc; radii, rotation and flags are used as
        // written.
        arcTo(path, current, v[0], v[1], v[2], v[3] != 0, v[4] != 0, to);
        current = to;
        break;
      }
      default:
        break;
    }
    previous = command;
  }
  return path;
}

namespace {
// Counts cache misses; direct calls of parseSvgPath() leave it alone.
std::size_t parses = 0;
}

const QPainterPath& cachedSvgPath(const QString& text) {
  static QHash<QString, QPainterPath> cache;
  auto it = cache.find(text);
  if (it == cache.end()) {
    ++parses;
    it = cache.insert(text, parseSvgPath(text));
  }
  return it.value();
}

std::size_t svgPathParses() {
  return parses;
}

}  // namespace qv::web
