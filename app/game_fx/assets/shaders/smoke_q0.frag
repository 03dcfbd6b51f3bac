// Domain-warped drifting wisps. Parameters: scale, flow, coverage, rise.
const int OCTAVES = 3;

vec4 fxEffect(vec2 p) {
  float scale = fxParam(0), flow = fxParam(1), coverage = fxParam(2), rise = fxParam(3);
  vec2 uv = fxUnit(p) * scale + vec2(fxSeed * 0.37, 0.0);
  float t = fxTime * flow;
  uv.y += fxTime * rise * 0.25;
  vec2 warp = vec2(fxFbm(uv + vec2(0.0, t * 0.4), OCTAVES), fxFbm(uv + vec2(5.2, 1.3 - t * 0.3), OCTAVES));
  float f = fxFbm(uv + 1.8 * warp + vec2(t * 0.2, 0.0), OCTAVES);
  float a = smoothstep(1.0 - coverage - 0.15, 1.0 - coverage + 0.35, f + 0.25) * 0.85 * fxIntensity;
  vec3 c = mix(fxSecondary, fxPrimary, clamp(f * 1.4 - 0.2, 0.0, 1.0));
  return vec4(c * a, a);
}
