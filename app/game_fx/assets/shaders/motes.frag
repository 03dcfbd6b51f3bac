// Embers (mode 0) rising, snow (1) falling or fireflies (2) wandering, in
// three depth layers. Parameters: mode, density, speed, size, sway, flicker.
vec3 moteLayer(vec2 uv, float depth, float mode, float density, float speed, float size, float sway, float flicker) {
  float scale = 6.0 + depth * 5.0;
  float dir = mode < 0.5 ? 1.0 : (mode < 1.5 ? -1.0 : 0.0);
  vec2 g = uv * scale;
  g.y += dir * fxTime * speed * 0.6 * (1.0 - depth * 0.3);
  vec2 cell = floor(g);
  float h = fxHash(cell + depth * 31.0 + fxSeed);
  if (h > density) return vec3(0.0);
  vec2 f = fract(g) - 0.5;
  float ph = fxHash(cell + 9.1) * 6.2832;
  vec2 wander = vec2(sin(fxTime * 0.7 + ph), cos(fxTime * 0.5 + ph * 1.3)) * 0.25 * sway;
  if (mode > 1.5) wander *= 1.4;
  vec2 d = f - wander * 0.8 - (vec2(fxHash(cell + 1.7), fxHash(cell + 4.2)) - 0.5) * 0.3;
  float s = 0.035 * size * (1.0 - depth * 0.25);
  float dotGlow = exp(-length(d) / s);
  float fl = 1.0 - flicker * (0.5 - 0.5 * sin(fxTime * (mode > 1.5 ? 1.5 : 4.0) + ph));
  if (mode > 0.5 && mode < 1.5) fl = 1.0;
  vec3 tint = mode > 0.5 && mode < 1.5 ? vec3(1.0) : mix(fxPrimary, fxSecondary, fxHash(cell + 6.6));
  return tint * dotGlow * fl * (1.0 - depth * 0.3);
}

vec4 fxEffect(vec2 p) {
  float mode = floor(fxParam(0) + 0.5), density = fxParam(1), speed = fxParam(2);
  float size = fxParam(3), sway = fxParam(4), flicker = fxParam(5);
  vec2 uv = fxUnit(p);
  vec3 col = vec3(0.0);
  for (int i = 0; i < 3; ++i) col += moteLayer(uv, float(i), mode, density * 0.5, speed, size, sway, flicker);
  col *= fxIntensity;
  return vec4(col, max(col.r, max(col.g, col.b)));
}
