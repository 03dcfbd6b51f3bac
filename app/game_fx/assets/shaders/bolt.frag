// An electric arc between two points; the path re-rolls at most once a
// second with a cross-fade, and the brightness swells by 7 % at most
// 0.8 Hz. Parameters: x0, y0, x1, y1, width, jag, branch, rate.
float arcOffset(float s, float roll) {
  return (fxFbm(vec2(s * 7.0, roll * 13.1 + fxSeed), 3) - 0.5) * 2.0 * sin(3.1416 * s);
}

float arc(vec2 uv, vec2 a, vec2 b, float width, float jag, float roll, float branch) {
  vec2 ab = b - a;
  float len = max(length(ab), 1e-4);
  vec2 dir = ab / len;
  vec2 nrm = vec2(-dir.y, dir.x);
  float sRaw = dot(uv - a, dir) / len;
  float s = clamp(sRaw, 0.0, 1.0);
  float off = dot(uv - a, nrm);
  float mainD = abs(off - arcOffset(s, roll) * jag * len);
  // Past the ends the arc fades over a few widths instead of stopping.
  float beyond = max(-sRaw, sRaw - 1.0) * len;
  float g = pow(width / (mainD + width), 1.6) * exp(-max(beyond, 0.0) / (width * 3.0));
  if (branch > 0.0 && s > 0.35) {
    float bo = arcOffset(s, roll + 0.5) * jag * len + (s - 0.35) * 0.35 * len;
    float fade = branch * (1.0 - smoothstep(0.35, 0.85, s));
    g += 0.6 * fade * pow(width / (abs(off - bo) + width), 1.6);
  }
  return g;
}

vec4 fxEffect(vec2 p) {
  vec2 aspect = fxSize / fxSize.y;
  vec2 a = vec2(fxParam(0), fxParam(1)) * aspect;
  vec2 b = vec2(fxParam(2), fxParam(3)) * aspect;
  float width = fxParam(4), jag = fxParam(5), branch = fxParam(6), rate = fxParam(7);
  vec2 uv = fxUnit(p);
  float tRoll = fxTime * min(rate, 1.0);
  float roll = floor(tRoll);
  float fade = smoothstep(0.75, 1.0, fract(tRoll));
  float g = mix(arc(uv, a, b, width, jag, roll, branch), arc(uv, a, b, width, jag, roll + 1.0, branch), fade);
  float swell = 1.0 + 0.07 * sin(fxTime * 6.2832 * 0.8 * rate);
  float core = smoothstep(0.5, 1.0, g);
  vec3 col = (fxPrimary * g + fxSecondary * core) * swell * fxIntensity;
  return vec4(col, max(col.r, max(col.g, col.b)));
}
