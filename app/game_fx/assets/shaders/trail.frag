// A glow ribbon through the last pointer points (slots, newest first).
// Parameters: life, width, glow.
float segDist(vec2 p, vec2 a, vec2 b) {
  vec2 ab = b - a;
  float h = clamp(dot(p - a, ab) / max(dot(ab, ab), 1e-8), 0.0, 1.0);
  return length(p - a - ab * h);
}

vec4 fxEffect(vec2 p) {
  float life = fxParam(0), width = fxParam(1), glow = fxParam(2);
  vec2 uv = fxUnit(p);
  float best = 0.0;
  vec4 prev = fxSlot(0);
  for (int j = 0; j < FX_SLOTS; ++j) {
    vec4 s = fxSlot(j);
    if (s.z < 0.0 || s.z > life) break;
    vec4 q = j == 0 ? s : prev;
    float u = s.z / life;
    float w = width * (1.0 - u) * 0.5 + 1e-4;
    float d = segDist(uv, fxSlotAt(q), fxSlotAt(s));
    float core = 1.0 - smoothstep(w * 0.6, w, d);
    float halo = glow * exp(-d / (w * 2.5)) * 0.6;
    best = max(best, (core + halo) * (1.0 - u) * s.w);
    prev = s;
  }
  vec3 col = mix(fxPrimary, fxSecondary, 1.0 - best) * best * fxIntensity;
  return vec4(col, max(col.r, max(col.g, col.b)));
}
