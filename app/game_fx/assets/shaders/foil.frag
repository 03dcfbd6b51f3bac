// A holographic sheen that follows a pointer (px, py) or drifts by itself
// (auto). Parameters: px, py, strength, auto, band, rainbow, grain.
vec4 fxEffect(vec2 p) {
  vec2 pointer = vec2(fxParam(0), fxParam(1));
  float strength = fxParam(2), drift = fxParam(3), band = fxParam(4), rainbow = fxParam(5), grain = fxParam(6);
  vec2 uv = p / fxSize;
  vec2 wander = vec2(0.5 + 0.4 * sin(fxTime * 0.35 + fxSeed), 0.5 + 0.35 * cos(fxTime * 0.27));
  vec2 at = mix(pointer, wander, drift);
  vec2 dir = normalize(vec2(1.0, 0.6));
  float along = dot(uv - at, dir);
  float sheen = exp(-pow(along / band, 2.0));
  vec3 hue = fxHue(fract(dot(uv, dir) * rainbow + at.x * 0.5 + fxTime * 0.05));
  float noise = (fxHash(floor(p)) - 0.5) * grain;
  float v = clamp(sheen * strength + noise * sheen, 0.0, 1.0);
  vec3 col = mix(hue, fxPrimary, 0.25) * v * fxIntensity;
  return vec4(col, max(col.r, max(col.g, col.b)));
}
