// A one-shot radial burst: a core flash capped by the flash limit and a
// shock ring. Parameters: radius, life, ring.
vec4 fxEffect(vec2 p) {
  float radius = fxParam(0), life = fxParam(1), ring = fxParam(2);
  vec2 uv = fxUnit(p);
  vec3 col = vec3(0.0);
  for (int j = 0; j < FX_SLOTS; ++j) {
    vec4 s = fxSlot(j);
    if (s.z < 0.0 || s.z > life) continue;
    float u = s.z / life;
    float d = length(uv - fxSlotAt(s));
    float rr = radius * (1.0 - pow(1.0 - u, 3.0));
    float shock = exp(-pow((d - rr) / ring, 2.0)) * (1.0 - u);
    float flash = exp(-d / (radius * 0.35)) * pow(1.0 - u, 3.0) * fxFlashCap;
    col += (fxSecondary * shock + fxPrimary * flash) * s.w;
  }
  col *= fxIntensity;
  return vec4(col, max(col.r, max(col.g, col.b)));
}
