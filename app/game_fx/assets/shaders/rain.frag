// Slanted falling streaks in three depth layers. Parameters: density,
// speed, slant, length.
vec4 fxEffect(vec2 p) {
  float density = fxParam(0), speed = fxParam(1), slant = fxParam(2), len = fxParam(3);
  vec2 uv = fxUnit(p);
  vec3 col = vec3(0.0);
  for (int l = 0; l < 3; ++l) {
    float depth = float(l);
    float cols = 40.0 + depth * 25.0;
    float x = (uv.x - slant * uv.y) * cols;
    float column = floor(x);
    float h = fxHash(vec2(column, depth + fxSeed));
    if (h > density) continue;
    float fall = uv.y * (1.0 + depth * 0.3) - fxTime * speed * (0.8 - depth * 0.15) - h * 7.0;
    float cell = fract(fall * 1.5);
    float streakLen = 0.12 * len;
    float streak = smoothstep(0.0, streakLen, cell) * (1.0 - step(streakLen, cell)) ;
    float across = 1.0 - smoothstep(0.0, 0.12, abs(fract(x) - 0.5));
    col += mix(fxPrimary, fxSecondary, depth / 2.0) * streak * across * (0.8 - depth * 0.2);
  }
  col *= fxIntensity;
  return vec4(col, max(col.r, max(col.g, col.b)));
}
