// Three undulating curtains with ray striation. Parameters: height,
// amplitude, speed, rays.
vec4 fxEffect(vec2 p) {
  float height = fxParam(0), amplitude = fxParam(1), speed = fxParam(2), rays = fxParam(3);
  vec2 uv = p / fxSize;
  vec3 col = vec3(0.0);
  for (int i = 0; i < 3; ++i) {
    float fi = float(i);
    float base = height + fi * 0.09 + amplitude * sin(uv.x * (5.0 + fi * 2.0) + fxTime * speed * (1.0 + fi * 0.3) + fxSeed + fi)
               + amplitude * 0.5 * sin(uv.x * 11.0 - fxTime * speed * 0.7 + fi * 2.1);
    float above = base - uv.y;
    float curtain = above > 0.0 ? exp(-above / (0.12 + fi * 0.04)) : exp(above / 0.015);
    float stripe = 0.5 + 0.5 * sin(uv.x * 90.0 + fxNoise(vec2(uv.x * 12.0, fxTime * 0.3 + fi)) * 6.0);
    curtain *= mix(1.0, 0.4 + 0.6 * stripe, rays);
    col += mix(fxPrimary, fxSecondary, clamp(above * 3.0 + fi * 0.25, 0.0, 1.0)) * curtain * (0.7 - fi * 0.15);
  }
  col *= fxIntensity;
  return vec4(col, max(col.r, max(col.g, col.b)));
}
