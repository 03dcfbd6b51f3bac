// An animated magic circle: two rings, ticks, glyph dashes between them and
// a counter-rotating star. Parameters: radius, spin, reveal, line, points,
// glyphs, glow.
float segDist(vec2 p, vec2 a, vec2 b) {
  vec2 ab = b - a;
  float h = clamp(dot(p - a, ab) / dot(ab, ab), 0.0, 1.0);
  return length(p - a - ab * h);
}

vec4 fxEffect(vec2 p) {
  float radius = fxParam(0), spin = fxParam(1), reveal = fxParam(2), line = fxParam(3);
  int points = int(floor(fxParam(4) + 0.5));
  float glyphs = floor(fxParam(5) + 0.5), glow = fxParam(6);
  vec2 c = fxUnit(p) - 0.5 * fxSize / fxSize.y;
  float r = length(c);
  float a = atan(c.y, c.x);
  float turn = fxTime * spin;
  float au = fract((a + 3.1416) / 6.2832 - turn * 0.159);
  float shown = step(au, reveal);
  float d = min(abs(r - radius), abs(r - radius * 0.82));
  // Ticks on the outer ring, glyph dashes in the band.
  float tick = abs(fract(au * 60.0) - 0.5) < 0.08 && r > radius && r < radius * 1.06 ? 0.0 : 1e3;
  float g = fract(au * glyphs);
  float dash = g > 0.2 && g < 0.75 ? abs(r - radius * 0.91) - line * 0.5 : 1e3;
  d = min(d, min(tick, dash));
  // The star turns the other way.
  float star = 1e3;
  for (int i = 0; i < 9; ++i) {
    if (i >= points) break;
    float step2 = 2.0;
    float a0 = -turn + float(i) * 6.2832 / float(points);
    float a1 = -turn + (float(i) + step2) * 6.2832 / float(points);
    star = min(star, segDist(c, radius * 0.8 * vec2(cos(a0), sin(a0)), radius * 0.8 * vec2(cos(a1), sin(a1))));
  }
  d = min(d, star);
  float ink = (1.0 - smoothstep(line * 0.5, line * 1.5, d)) * shown;
  float halo = glow * exp(-d / (line * 6.0)) * 0.5 * shown;
  vec3 col = (fxPrimary * ink + fxSecondary * halo) * fxIntensity;
  return vec4(col, max(col.r, max(col.g, col.b)));
}
