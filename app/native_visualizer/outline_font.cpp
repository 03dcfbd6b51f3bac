/*
 * Reads a TrueType font from raw bytes and flattens its glyphs into line segments of four doubles:
 * x0, y0, x1, y1. tryParse comes first; it locates the tables, builds the map from code points to
 * glyphs and stores the offsets that the other methods read from. Offsets into the data are
 * checked by Bytes, which throws, and the public methods turn that into none, 0 or no added
 * segments. For an outline, outlineUnchecked decodes and transforms the points, calling itself for
 * composite glyphs, and contour and quad write the segments.
 */
#include "native_visualizer/outline_font.h"

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>

namespace qv::visualizer {

namespace {

// Signals a read past the data or inconsistent contour ends; it is caught inside this file.
struct OutOfRange : std::exception {};

// Big-endian reads over bytes it does not own.
struct Bytes {
  std::span<const std::uint8_t> d;
  void need(std::size_t at, std::size_t n) const {
    // Compared by subtraction, since at + n could overflow. A length of 0 at the very end is
    // accepted.
    if (at > d.size() || n > d.size() - at) throw OutOfRange();
  }
  std::uint8_t u8(std::size_t at) const {
    need(at, 1);
    return d[at];
  }
  std::uint16_t u16(std::size_t at) const {
    need(at, 2);
    return static_cast<std::uint16_t>(d[at] << 8 | d[at + 1]);
  }
  std::int16_t i16(std::size_t at) const { return static_cast<std::int16_t>(u16(at)); }
  std::uint32_t u32(std::size_t at) const {
    need(at, 4);
    return static_cast<std::uint32_t>(d[at]) << 24 | static_cast<std::uint32_t>(d[at + 1]) << 16 |
           static_cast<std::uint32_t>(d[at + 2]) << 8 | d[at + 3];
  }
  // Signed fixed point with 14 fraction bits: 0x4000 reads as 1.0 and 0xC000 as -1.0.
  double f2dot14(std::size_t at) const { return i16(at) / 16384.0; }
};

struct Pt {
  double x, y;
};

void line(std::vector<double>& out, Pt a, Pt b) {
  out.insert(out.end(), {a.x, a.y, b.x, b.y});
}

void quad(std::vector<double>& out, Pt p0, Pt c, Pt p1) {
  const double dx = p0.x - 2 * c.x + p1.x;
  const double dy = p0.y - 2 * c.y + p1.y;
  // The piece count grows with the square root of the curve's bend, which keeps each chord within
  // 0.02 output units of the curve. A bend of 3 gives sqrt(37.5), about 6.1, so 7 pieces; a bend
  // of 0 still gives one.
  const int n = std::max(1, static_cast<int>(std::ceil(std::sqrt(std::hypot(dx, dy) / 0.08))));
  Pt prev = p0;
  for (int i = 1; i <= n; ++i) {
    const double t = static_cast<double>(i) / n;
    const double u = 1 - t;
    const Pt next{u * u * p0.x + 2 * u * t * c.x + t * t * p1.x,
                  u * u * p0.y + 2 * u * t * c.y + t * t * p1.y};
    line(out, prev, next);
    prev = next;
  }
}

// Walks the closed contour once, holding back a control point until the next point shows where its
// curve ends.
void contour(std::vector<double>& out, const std::vector<Pt>& pts, const std::vector<bool>& on) {
  const std::size_t n = pts.size();
  if (n == 0) return;
  std::size_t startIndex = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (on[i]) {
      startIndex = i;
      break;
    }
  }
  Pt start;
  std::size_t first;  // the first point walked after the start
  if (startIndex == n) {
    // Only control points: begin halfway between the first two.
    const Pt b = n > 1 ? pts[1] : pts[0];
    start = {(pts[0].x + b.x) / 2, (pts[0].y + b.y) / 2};
    first = 1 % n;
  } else {
    start = pts[startIndex];
    first = startIndex + 1;
  }
  Pt current = start;
  std::optional<Pt> control;
  // A start on the curve is not walked again. A start made up from control points is not in the
  // list, so all n points are walked, ending with point 0.
  const std::size_t walk = startIndex == n ? n : n - 1;
  for (std::size_t k = 0; k < walk; ++k) {
    const std::size_t i = (first + k) % n;
    const Pt p = pts[i];
    if (on[i]) {
      if (control) {
        quad(out, current, *control, p);
        control.reset();
      } else {
        line(out, current, p);
      }
      current = p;
    } else {
      if (control) {
        // Two control points in a row imply a point on the curve halfway between them.
        const Pt mid{(control->x + p.x) / 2, (control->y + p.y) / 2};
        quad(out, current, *control, mid);
        current = mid;
      }
      control = p;
    }
  }
  // Closes the contour, through the last control point if one is still pending; winding in the
  // sampler relies on closed shapes.
  if (control) {
    quad(out, current, *control, start);
  } else if (current.x != start.x || current.y != start.y) {
    line(out, current, start);
  }
}

}  // namespace

std::optional<OutlineFont> OutlineFont::tryParse(std::span<const std::uint8_t> data) {
  try {
    const Bytes b{data};
    std::map<std::string, std::size_t> tables;
    const std::uint16_t count = b.u16(4);
    for (std::uint32_t i = 0; i < count; ++i) {
      // The table records follow a 12-byte header and take 16 bytes each, so record 2 starts at
      // 44. The tag comes first and the table's offset 8 bytes in.
      const std::size_t entry = 12 + 16 * static_cast<std::size_t>(i);
      b.need(entry, 16);
      tables[std::string(reinterpret_cast<const char*>(data.data() + entry), 4)] = b.u32(entry + 8);
    }
    // All six are required; a font that keeps its outlines in another table than glyf is turned
    // down here.
    for (const char* tag : {"head", "loca", "glyf", "cmap", "hhea", "hmtx"}) {
      if (!tables.count(tag)) return std::nullopt;
    }
    OutlineFont font;
    font.data_ = data;
    const std::size_t head = tables["head"];
    font.unitsPerEm_ = b.u16(head + 18);
    // Callers divide by this to get their scale, so zero is refused.
    if (font.unitsPerEm_ <= 0) return std::nullopt;
    font.longOffsets_ = b.i16(head + 50) == 1;
    font.loca_ = tables["loca"];
    font.glyf_ = tables["glyf"];
    // A length of 0 checks only that the table starts inside the data; its entries are checked
    // when read.
    b.need(font.loca_, 0);
    b.need(font.glyf_, 0);

    // The character map: format 12 (3, 10 or Unicode) before format 4
    // (3, 1 or Unicode).
    const std::size_t cmap = tables["cmap"];
    const std::uint16_t subtables = b.u16(cmap + 2);
    int bestRank = 0;
    std::size_t best = 0;
    for (std::uint32_t i = 0; i < subtables; ++i) {
      const std::size_t rec = cmap + 4 + 8 * static_cast<std::size_t>(i);
      const std::uint16_t platform = b.u16(rec);
      const std::uint16_t encoding = b.u16(rec + 2);
      const std::size_t at = cmap + b.u32(rec + 4);
      const std::uint16_t format = b.u16(at);
      int rank = 0;
      if (format == 12 && ((platform == 3 && encoding == 10) || platform == 0)) rank = 2;
      if (format == 4 && ((platform == 3 && encoding == 1) || platform == 0)) rank = 1;
      // Strictly greater, so the first of several subtables of equal rank is kept.
      if (rank > bestRank) {
        bestRank = rank;
        best = at;
      }
    }
    if (bestRank == 0) return std::nullopt;
    if (bestRank == 2) {
      const std::uint32_t groups = b.u32(best + 12);
      // Checks the whole group list up front, before the map is filled.
      b.need(best + 16, static_cast<std::size_t>(groups) * 12);
      for (std::uint32_t j = 0; j < groups; ++j) {
        const std::size_t g = best + 16 + 12 * static_cast<std::size_t>(j);
        const std::uint32_t start = b.u32(g);
        // Capped at the last Unicode code point, so one group with a huge end cannot add billions
        // of entries.
        const std::uint32_t end = std::min<std::uint32_t>(b.u32(g + 4), 0x10FFFF);
        const std::uint32_t glyph = b.u32(g + 8);
        for (std::uint32_t c = start; c <= end && c >= start; ++c) {
          // Glyphs run on with the code points: a group starting at 0x41 with glyph 36 maps 0x43
          // to 38.
          font.cmap_[c] = glyph + (c - start);
        }
      }
    } else {
      // Four parallel arrays of segX2 bytes follow: ends, starts, deltas and ranges, with two
      // spare bytes after the ends. i is a byte offset, hence the step of 2.
      const std::size_t segX2 = b.u16(best + 6);
      for (std::size_t i = 0; i < segX2; i += 2) {
        const std::uint16_t end = b.u16(best + 14 + i);
        const std::uint16_t start = b.u16(best + 16 + segX2 + i);
        const std::uint16_t delta = b.u16(best + 16 + 2 * segX2 + i);
        const std::size_t rangeAt = best + 16 + 3 * segX2 + i;
        const std::uint16_t range = b.u16(rangeAt);
        for (std::uint32_t c = start; c <= end; ++c) {
          // 0xFFFF marks the closing segment and is not a character.
          if (c == 0xFFFF) break;
          std::uint32_t glyph;
          if (range == 0) {
            // The delta wraps at 16 bits, which is how it goes negative: 0x41 + 0xFFE3 is 65572,
            // leaving glyph 36.
            glyph = (c + delta) % 65536;
          } else {
            // The range is a byte distance counted from its own position in the file. A 0 found
            // there means no glyph and must not be shifted by the delta.
            glyph = b.u16(rangeAt + range + 2 * (c - start));
            if (glyph != 0) glyph = (glyph + delta) % 65536;
          }
          if (glyph != 0) font.cmap_[c] = glyph;
        }
      }
    }

    const std::size_t hhea = tables["hhea"];
    font.ascent_ = b.i16(hhea + 4);
    // Stored as negative below the baseline, and negated here to a positive depth.
    font.descent_ = -b.i16(hhea + 6);
    font.hMetrics_ = b.u16(hhea + 34);
    font.hmtx_ = tables["hmtx"];
    if (tables.count("OS/2")) {
      const std::size_t os2 = tables["OS/2"];
      // Bit 7 asks for the typographic ascent and descent in place of those from hhea.
      if (b.u16(os2 + 62) & (1u << 7)) {
        font.ascent_ = b.i16(os2 + 68);
        font.descent_ = -b.i16(os2 + 70);
      }
    }
    return font;
  } catch (...) {
    return std::nullopt;
  }
}

std::uint32_t OutlineFont::glyphId(std::uint32_t codePoint) const {
  const auto it = cmap_.find(codePoint);
  // 0 stands for a missing glyph; runSampleJob sends such characters to the fallback list.
  return it == cmap_.end() ? 0 : it->second;
}

double OutlineFont::advanceWidth(std::uint32_t glyph) const {
  if (hMetrics_ == 0) return 0;
  try {
    // Glyphs beyond the last full record share its advance width, hence the min.
    return Bytes{data_}.u16(hmtx_ + 4 * static_cast<std::size_t>(std::min(glyph, hMetrics_ - 1)));
  } catch (...) {
    return 0;
  }
}

// Appends the glyph under x' = a·x + c·y + e, y' = b·x + d·y + f. It is all or nothing: on a
// failed read the list is cut back to its former length, so half a glyph never remains.
void OutlineFont::outline(std::uint32_t glyph, std::vector<double>& segments, double a, double b,
                          double c, double d, double e, double f, int depth) const {
  const std::size_t before = segments.size();
  try {
    outlineUnchecked(glyph, segments, a, b, c, d, e, f, depth);
  } catch (...) {
    segments.resize(before);
  }
}

void OutlineFont::outlineUnchecked(std::uint32_t glyph, std::vector<double>& segments, double a,
                                   double b, double c, double d, double e, double f,
                                   int depth) const {
  // Ends composites that contain themselves; levels 0 to 8 are drawn.
  if (depth >= 9) return;
  const Bytes r{data_};
  std::size_t start, end;
  if (longOffsets_) {
    start = r.u32(loca_ + 4 * static_cast<std::size_t>(glyph));
    end = r.u32(loca_ + 4 * static_cast<std::size_t>(glyph) + 4);
  } else {
    // Short offsets are stored halved. Either way a glyph ends where the next entry begins.
    start = 2 * static_cast<std::size_t>(r.u16(loca_ + 2 * static_cast<std::size_t>(glyph)));
    end = 2 * static_cast<std::size_t>(r.u16(loca_ + 2 * static_cast<std::size_t>(glyph) + 2));
  }
  // Equal offsets mean a glyph without ink, such as a space.
  if (start >= end) return;
  const std::size_t at = glyf_ + start;
  const std::int16_t contours = r.i16(at);
  std::size_t p = at + 10;
  // A negative count marks a composite: a list of other glyphs, each with its own offset and
  // scale, going on while flag 32 is set.
  if (contours < 0) {
    std::uint16_t flags;
    do {
      flags = r.u16(p);
      const std::uint16_t component = r.u16(p + 2);
      p += 4;
      double dx = 0, dy = 0;
      // Flag 1 means 16-bit arguments rather than bytes, and flag 2 that they are offsets. The
      // cursor passes over them in either case, or the scale would be read from the wrong place.
      if (flags & 1) {
        if (flags & 2) dx = r.i16(p), dy = r.i16(p + 2);
        p += 4;
      } else {
        if (flags & 2) {
          dx = static_cast<std::int8_t>(r.u8(p));
          dy = static_cast<std::int8_t>(r.u8(p + 1));
        }
        p += 2;
      }
      double xx = 1, xy = 0, yx = 0, yy = 1;
      if (flags & 8) {
        xx = yy = r.f2dot14(p);
        p += 2;
      } else if (flags & 64) {
        xx = r.f2dot14(p);
        yy = r.f2dot14(p + 2);
        p += 4;
      } else if (flags & 128) {
        xx = r.f2dot14(p);
        xy = r.f2dot14(p + 2);
        yx = r.f2dot14(p + 4);
        yy = r.f2dot14(p + 6);
        p += 8;
      }
      // The component's point (x, y) goes to (xx·x + yx·y + dx, xy·x + yy·y + dy),
      // then through the current transform.
      outlineUnchecked(component, segments, a * xx + c * xy, b * xx + d * xy, a * yx + c * yy,
                       b * yx + d * yy, a * dx + c * dy + e, b * dx + d * dy + f, depth + 1);
    } while (flags & 32);
    return;
  }
  std::vector<std::size_t> ends(static_cast<std::size_t>(contours));
  for (auto& v : ends) {
    v = r.u16(p);
    p += 2;
  }
  if (ends.empty()) return;
  // The ends are point indices, so the last one plus one is the number of points.
  const std::size_t points = ends.back() + 1;
  p += 2 + r.u16(p);  // instructions
  std::vector<std::uint8_t> flags;
  flags.reserve(points);
  while (flags.size() < points) {
    const std::uint8_t fl = r.u8(p++);
    flags.push_back(fl);
    // Flag 8 says the next byte counts extra copies: a 3 there makes four equal flags in all.
    if (fl & 8) {
      const std::uint8_t repeat = r.u8(p++);
      for (int k = 0; k < repeat && flags.size() < points; ++k) flags.push_back(fl);
    }
  }
  std::vector<double> xs(points), ys(points);
  // Coordinates are stored as steps from the previous point. With shortBit the step is one byte
  // and sameBit gives its sign, so a 20 without sameBit means -20. Without shortBit, sameBit means
  // no change and otherwise a signed 16-bit step follows.
  const auto deltas = [&](std::vector<double>& out, std::uint8_t shortBit, std::uint8_t sameBit) {
    double v = 0;
    for (std::size_t i = 0; i < points; ++i) {
      const std::uint8_t fl = flags[i];
      if (fl & shortBit) {
        const double delta = r.u8(p++);
        v += (fl & sameBit) ? delta : -delta;
      } else if (!(fl & sameBit)) {
        v += r.i16(p);
        p += 2;
      }
      out[i] = v;
    }
  };
  // Both calls advance the shared cursor p, and the y steps lie right behind the x steps, so this
  // order is fixed.
  deltas(xs, 2, 16);
  deltas(ys, 4, 32);
  std::size_t from = 0;
  for (std::size_t endPoint : ends) {
    // Ends may not run backwards or past the points, as they index xs and ys below. An end just
    // before from is allowed and gives an empty contour.
    if (endPoint + 1 < from || endPoint >= points) throw OutOfRange();
    std::vector<Pt> pts;
    std::vector<bool> on;
    for (std::size_t i = from; i <= endPoint; ++i) {
      pts.push_back({a * xs[i] + c * ys[i] + e, b * xs[i] + d * ys[i] + f});
      on.push_back(flags[i] & 1);
    }
    contour(segments, pts, on);
    from = endPoint + 1;
  }
}

}  // namespace qv::visualizer
