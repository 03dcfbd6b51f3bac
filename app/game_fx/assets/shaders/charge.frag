// Particles converging into a core that grows with charge 0..1.
// Parameters: charge, radius, speed.
vec4 fxEffect(vec2 p) {
  float charge = fxParam(0), radius = fxParam(1), speed = fxParam(2);
  vec2 c = fxUnit(p) - 0.5 * fxSize / fxSize.y;
  float r = length(c);
  float a = atan(c.y, c.x) / 6.2832 + 0.5;
  float n = 36.0;
  float cell = floor(a * n);
  float h = fxHash(vec2(cell, fxSeed));
  float travel = fract(fxTime * speed * 0.4 + h);
  float rp = radius * (1.0 - travel);
  float across = abs(fract(a * n) - 0.5) * 6.2832 * r / n;
  float particle = exp(-length(vec2(r - rp, across)) / 0.006) * travel;
  float core = exp(-r / (0.02 + 0.1 * charge)) * (0.4 + 0.6 * charge);
  vec3 col = (fxPrimary * particle + mix(fxPrimary, fxSecondary, charge) * core) * fxIntensity;
  return vec4(col, max(col.r, max(col.g, col.b)));
}
