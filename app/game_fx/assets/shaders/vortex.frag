// A portal of spiral arms around a bright eye. Parameters: arms, twist,
// spin, eye, radius, softness.
vec4 fxEffect(vec2 p) {
  float arms = floor(fxParam(0) + 0.5), twist = fxParam(1), spin = fxParam(2);
  float eye = fxParam(3), radius = fxParam(4), softness = fxParam(5);
  vec2 c = fxUnit(p) - 0.5 * fxSize / fxSize.y;
  float r = length(c);
  float a = atan(c.y, c.x);
  float spiral = cos(arms * (a + twist * log(max(r, 1e-3)) * 3.0 - spin * fxTime));
  float arm = smoothstep(1.0 - softness, 1.0, spiral * 0.5 + 0.5);
  float reach = 1.0 - smoothstep(radius * 0.6, radius, r);
  float core = exp(-r / eye);
  vec3 col = (fxPrimary * arm * reach * 0.8 + fxSecondary * core) * fxIntensity;
  return vec4(col, max(col.r, max(col.g, col.b)));
}
