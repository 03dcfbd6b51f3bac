// Twinkling four-point glitter in cell layers; each star fades slowly on
// its own (at most 0.6 Hz). Parameters: density, size, twinkle, rise.
const int LAYERS = 2;
const bool FINE = true;

vec3 sparkleLayer(vec2 uv, float scale, float salt, float density, float size, float twinkle, float rise) {
  vec2 g = uv * scale + vec2(salt * 3.7, fxTime * rise * 0.12 * scale / 9.0);
  vec2 cell = floor(g);
  vec2 f = fract(g) - 0.5;
  float h = fxHash(cell + salt + fxSeed);
  if (h > density) return vec3(0.0);
  vec2 d = f - (vec2(fxHash(cell + 3.1 + salt), fxHash(cell + 7.7 + salt)) - 0.5) * 0.5;
  float phase = fxHash(cell + 11.3 + salt) * 6.2832;
  // 0.2 Hz per unit of twinkle, slowed further per star.
  float hz = 0.2 * twinkle * (0.6 + 0.4 * fxHash(cell + 5.9));
  float depth = mix(0.35, 1.0, fxFlashCap) * (fxReduced > 0.5 ? 0.5 : 1.0);
  float tw = 1.0 - depth * (0.5 - 0.5 * sin(fxTime * 6.2832 * hz + phase));
  float s = 0.1 * size;
  float core = exp(-length(d) / (0.3 * s));
  float rays4 = exp(-abs(d.x) / (0.08 * s)) * exp(-abs(d.y) / (1.2 * s)) +
                exp(-abs(d.y) / (0.08 * s)) * exp(-abs(d.x) / (1.2 * s));
  vec3 tint = mix(fxPrimary, fxSecondary, step(0.6, fxHash(cell + 2.3)));
  return tint * (core + 0.7 * rays4) * tw;
}

vec4 fxEffect(vec2 p) {
  float density = fxParam(0), size = fxParam(1), twinkle = fxParam(2), rise = fxParam(3);
  vec2 uv = fxUnit(p);
  vec3 c = sparkleLayer(uv, 9.0, 0.0, density, size, twinkle, rise);
  if (LAYERS > 1) c += 0.7 * sparkleLayer(uv, 15.0, 41.0, density, size * 0.7, twinkle, rise * 0.6);
  if (FINE) c += 0.45 * sparkleLayer(uv, 24.0, 83.0, density * 0.8, size * 0.5, twinkle, rise * 0.4);
  c *= fxIntensity;
  return vec4(c, max(c.r, max(c.g, c.b)));
}
