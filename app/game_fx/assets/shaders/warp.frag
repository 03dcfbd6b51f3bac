// A hyperspace starfield with speed streaks out of a clear centre.
// Parameters: speed, streak, density, clear.
vec4 fxEffect(vec2 p) {
  float speed = fxParam(0), streak = fxParam(1), density = fxParam(2), clearR = fxParam(3);
  vec2 c = fxUnit(p) - 0.5 * fxSize / fxSize.y;
  float r = length(c);
  float a = atan(c.y, c.x) / 6.2832 + 0.5;
  vec3 col = vec3(0.0);
  for (int l = 0; l < 2; ++l) {
    float n = 140.0 + float(l) * 90.0;
    float cell = floor(a * n);
    float h = fxHash(vec2(cell, float(l) + fxSeed));
    if (h > density) continue;
    float z = fract(fxHash(vec2(cell, 7.0 + float(l))) + fxTime * speed * 0.25 * (0.6 + 0.4 * h));
    float rs = clearR + z * z * 1.1;
    float len = 0.005 + streak * 0.08 * z * z * (0.3 + speed * 0.35);
    float radial = smoothstep(rs - len, rs, r) * (1.0 - smoothstep(rs, rs + 0.004, r));
    float across = 1.0 - smoothstep(0.0, 0.35, abs(fract(a * n) - 0.5));
    col += mix(fxPrimary, fxSecondary, z) * radial * across * z * 1.5;
  }
  col *= fxIntensity * smoothstep(clearR, clearR + 0.05, r);
  return vec4(col, max(col.r, max(col.g, col.b)));
}
