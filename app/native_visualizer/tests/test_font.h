// Small TrueType fonts built in memory for tests: a square, a contour of
// control points only, and a composite of the square moved by signed bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qv::visualizer::testing {

using Bytes = std::vector<std::uint8_t>;

// Writes the low 16 bits, high byte first. Higher bits are dropped, so signed and unsigned fields
// can share it: -1 gives FF FF.
inline void be16(Bytes& b, int v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8 & 0xFF));
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
}
inline void be32(Bytes& b, std::uint32_t v) {
  be16(b, static_cast<int>(v >> 16));
  be16(b, static_cast<int>(v & 0xFFFF));
}

// A contour point in font units. on is true for a point on the curve and false for a quadratic
// control point.
struct Point {
  int x, y;
  bool on;
};

// A simple glyph of one contour, every coordinate an i16 delta.
inline Bytes simpleGlyph(const std::vector<Point>& pts) {
  Bytes g;
  // A contour count of zero or more marks a simple glyph; compositeGlyph writes -1 instead.
  be16(g, 1);
  for (int i = 0; i < 4; ++i) be16(g, 0);  // bounds are not read
  // Index of the contour's last point, from which a reader gets the point count: 3 for four
  // points. pts must not be empty.
  be16(g, static_cast<int>(pts.size()) - 1);
  be16(g, 0);  // no instructions
  // Bit 0 means on the curve. The short and repeat bits stay clear, so there is one flag per point
  // and two bytes per delta.
  for (const Point& p : pts) g.push_back(p.on ? 1 : 0);
  int last = 0;
  // All x deltas come before all y deltas, and each axis starts from 0, hence the reset of last.
  // For kSquare, x gives 0, 0, 500, 0 and y gives 0, 500, 0, -500.
  for (const Point& p : pts) be16(g, p.x - last), last = p.x;
  last = 0;
  for (const Point& p : pts) be16(g, p.y - last), last = p.y;
  return g;
}

// One component with signed-byte offsets.
inline Bytes compositeGlyph(int component, int dx, int dy) {
  Bytes g;
  be16(g, -1);
  for (int i = 0; i < 4; ++i) be16(g, 0);
  be16(g, 2);  // offsets, bytes, no more components
  be16(g, component);
  // Offsets must lie within -128 to 127; -100 is stored as 9C.
  g.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(dx)));
  g.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(dy)));
  return g;
}

// Two segments: the single code, and the closing one at FFFF that the format requires. The delta
// is added modulo 65536: for 'A' (65) and glyph 1 it is FFC0, and 65 + FFC0 wraps to 1. The
// closing delta of 1 wraps FFFF to glyph 0.
inline Bytes cmapFormat4(int code, int glyph) {
  Bytes t;
  be16(t, 4);
  be16(t, 32);  // length
  be16(t, 0);
  be16(t, 4);  // segX2
  be16(t, 4), be16(t, 1), be16(t, 0);
  be16(t, code), be16(t, 0xFFFF);  // ends
  be16(t, 0);
  be16(t, code), be16(t, 0xFFFF);  // starts
  be16(t, (glyph - code) & 0xFFFF), be16(t, 1);
  be16(t, 0), be16(t, 0);
  return t;
}
// One group whose first and last code are the same. Its 28 bytes are 16 of header and 12 for the
// group.
inline Bytes cmapFormat12(std::uint32_t code, std::uint32_t glyph) {
  Bytes t;
  be16(t, 12), be16(t, 0);
  be32(t, 28), be32(t, 0), be32(t, 1);
  be32(t, code), be32(t, code), be32(t, glyph);
  return t;
}
// A run of one code, in six 16-bit fields, hence the length of 12.
inline Bytes cmapFormat6(int code, int glyph) {
  Bytes t;
  be16(t, 6), be16(t, 12), be16(t, 0), be16(t, code), be16(t, 1), be16(t, glyph);
  return t;
}
struct Subtable {
  int platform, encoding;
  Bytes data;
};
inline Bytes cmap(const std::vector<Subtable>& subtables) {
  Bytes t;
  be16(t, 0);
  be16(t, static_cast<int>(subtables.size()));
  // Offsets count from the start of this table, past 4 bytes of header and 8 per record. With two
  // subtables the first lies at 20, and if it is 32 bytes long the second is at 52.
  std::uint32_t offset = 4 + 8 * static_cast<std::uint32_t>(subtables.size());
  for (const Subtable& s : subtables) {
    be16(t, s.platform), be16(t, s.encoding), be32(t, offset);
    offset += static_cast<std::uint32_t>(s.data.size());
  }
  for (const Subtable& s : subtables) t.insert(t.end(), s.data.begin(), s.data.end());
  return t;
}

// A glyph's id is its position in glyphs, and an empty entry is a glyph without outline. The
// advance is shared by all glyphs.
struct FontPlan {
  std::vector<Bytes> glyphs;
  Bytes cmap;
  int advance = 600;
};

inline Bytes buildFont(const FontPlan& plan) {
  // The map keeps the tags sorted, as the table directory of a font must be.
  std::map<std::string, Bytes> tables;
  Bytes head(54, 0);
  head[18] = 1000 >> 8, head[19] = 1000 & 0xFF;  // units per em
  // Selects 32-bit loca entries, so it must agree with the be32 calls that fill loca below.
  head[51] = 1;                                  // long offsets
  tables["head"] = head;
  Bytes hhea(36, 0);
  hhea[4] = 800 >> 8, hhea[5] = 800 & 0xFF;
  const int descender = -200;
  hhea[6] = static_cast<std::uint8_t>((descender >> 8) & 0xFF), hhea[7] = descender & 0xFF;
  hhea[35] = 1;  // one horizontal metric for every glyph
  tables["hhea"] = hhea;
  Bytes hmtx;
  be16(hmtx, plan.advance), be16(hmtx, 0);
  tables["hmtx"] = hmtx;
  Bytes glyf, loca;
  for (const Bytes& g : plan.glyphs) {
    be32(loca, static_cast<std::uint32_t>(glyf.size()));
    glyf.insert(glyf.end(), g.begin(), g.end());
    while (glyf.size() % 4) glyf.push_back(0);
  }
  // One entry more than there are glyphs, since a glyph's length is the next offset less its own.
  // An empty glyph has two equal offsets.
  be32(loca, static_cast<std::uint32_t>(glyf.size()));
  tables["glyf"] = glyf;
  tables["loca"] = loca;
  tables["cmap"] = plan.cmap;

  Bytes font;
  be32(font, 0x00010000);
  be16(font, static_cast<int>(tables.size()));
  be16(font, 0), be16(font, 0), be16(font, 0);
  // Table offsets count from the start of the font: 12 bytes of header plus 16 per directory
  // entry, so 108 with the six tables set above.
  std::uint32_t offset = 12 + 16 * static_cast<std::uint32_t>(tables.size());
  Bytes data;
  for (const auto& [tag, bytes] : tables) {
    font.insert(font.end(), tag.begin(), tag.end());
    // The checksum is left at zero.
    be32(font, 0);
    be32(font, offset + static_cast<std::uint32_t>(data.size()));
    be32(font, static_cast<std::uint32_t>(bytes.size()));
    data.insert(data.end(), bytes.begin(), bytes.end());
    while (data.size() % 4) data.push_back(0);
  }
  font.insert(font.end(), data.begin(), data.end());
  return font;
}

inline const std::vector<Point> kSquare = {
    {0, 0, true}, {0, 500, true}, {500, 500, true}, {500, 0, true}};
// With no point on the curve, a reader must add the midpoints between neighbours itself, such as
// (100, 300) between the first two.
inline const std::vector<Point> kOffOnly = {
    {0, 200, false}, {200, 400, false}, {400, 200, false}, {200, 0, false}};

// Glyph 0 is empty, 1 the square, 2 the control-point contour, and 3 the square moved left by 100
// and down by 50. Only 'A' is mapped, to glyph 1; the others have to be asked for by id.
inline FontPlan standardFont() {
  return {{Bytes{}, simpleGlyph(kSquare), simpleGlyph(kOffOnly), compositeGlyph(1, -100, -50)},
          cmap({{3, 1, cmapFormat4('A', 1)}})};
}

}  // namespace qv::visualizer::testing
