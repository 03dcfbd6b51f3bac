// A diagonal gloss sweep; progress below 0 loops by itself every period
// seconds, else places the band. Parameters: progress, band, angle, period.
vec4 fxEffect(vec2 p) {
  float progress = fxParam(0), band = fxParam(1), angle = fxParam(2), period = fxParam(3);
  vec2 uv = p / fxSize;
  vec2 dir = vec2(cos(angle), sin(angle));
  // Where the band sits along dir, from one corner (0) to the other (1).
  float lo = min(min(0.0, dir.x), min(dir.y, dir.x + dir.y));
  float hi = max(max(0.0, dir.x), max(dir.y, dir.x + dir.y));
  float along = (dot(uv, dir) - lo) / max(hi - lo, 1e-3);
  float at = progress >= 0.0 ? progress : fract(fxTime / period) * 1.6 - 0.3;
  float g = exp(-pow((along - at) / band, 2.0));
  vec3 col = mix(fxSecondary, fxPrimary, g) * g * 0.8 * fxIntensity;
  return vec4(col, max(col.r, max(col.g, col.b)));
}
