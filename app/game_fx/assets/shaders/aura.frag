// A living glow rim: radial around the centre (shape 0) or hugging the
// edge (shape 1). Parameters: shape, radius, rim, flow, noiseScale, wobble,
// fill.
vec4 fxEffect(vec2 p) {
  float shape = fxParam(0), radius = fxParam(1), rim = fxParam(2), flow = fxParam(3);
  float noiseScale = fxParam(4), wobble = fxParam(5), fill = fxParam(6);
  vec2 uv = fxUnit(p);
  vec2 c = uv - 0.5 * fxSize / fxSize.y;
  float ang = atan(c.y, c.x);
  float n = fxNoise(vec2(cos(ang), sin(ang)) * noiseScale * 0.5 + vec2(fxTime * flow, fxSeed));
  float wob = 1.0 + wobble * (n - 0.5) * 2.0;
  float dRadial = length(c) - radius * wob;
  vec2 toEdge = min(uv, fxSize / fxSize.y - uv);
  float edge = min(toEdge.x, toEdge.y);
  float dEdge = radius * 0.25 * wob - edge;
  float d = mix(dRadial, -dEdge, shape);
  float glow = exp(-abs(d) / rim) + 0.35 * exp(-abs(d) / (rim * 4.0));
  float inside = fill * 0.35 * smoothstep(0.0, -max(radius, 0.05), d);
  vec3 col = mix(fxPrimary, fxSecondary, n) * (glow + inside) * fxIntensity;
  return vec4(col, max(col.r, max(col.g, col.b)));
}
