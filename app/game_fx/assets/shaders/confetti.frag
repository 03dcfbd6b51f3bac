// A burst of 72 flutter pieces on exact rays from each slot, found by the
// angular sector a pixel lies in. Parameters: speed, gravity, size, life.
const int PIECES = 72;

vec4 fxEffect(vec2 p) {
  float speed = fxParam(0), gravity = fxParam(1), size = fxParam(2), life = fxParam(3);
  vec2 uv = fxUnit(p);
  vec4 acc = vec4(0.0);
  for (int j = 0; j < FX_SLOTS; ++j) {
    vec4 s = fxSlot(j);
    if (s.z < 0.0 || s.z > life) continue;
    float t = s.z;
    float drag = (1.0 - exp(-2.2 * t)) / 2.2;
    // Every piece falls alike, so lift the pixel by the common drop first.
    vec2 v = uv - fxSlotAt(s) - vec2(0.0, gravity * 0.18 * t * t);
    float sector = 6.2832 / float(PIECES);
    float k0 = floor(atan(v.y, v.x) / sector + 0.5);
    for (int dk = -1; dk <= 1; ++dk) {
      float k = k0 + float(dk);
      float h = fxHash(vec2(mod(k, float(PIECES)), float(j) + fxSeed));
      float ang = k * sector;
      vec2 at = vec2(cos(ang), sin(ang)) * speed * (0.35 + 0.25 * h) * drag;
      vec2 d = v - at;
      float spin = t * (4.0 + 6.0 * h) + h * 6.2832;
      vec2 r = vec2(cos(spin) * d.x - sin(spin) * d.y, sin(spin) * d.x + cos(spin) * d.y);
      float flutter = 0.35 + 0.65 * abs(cos(spin * 1.3));
      vec2 halfSize = vec2(size, size * 0.55 * flutter);
      float inside = 1.0 - smoothstep(0.0, 0.0015, max(abs(r.x) - halfSize.x, abs(r.y) - halfSize.y));
      float a = inside * (1.0 - smoothstep(0.7, 1.0, t / life)) * s.w;
      vec3 tint = mix(fxPrimary, fxSecondary, step(0.5, h));
      acc = acc * (1.0 - a) + vec4(tint * a, a);
    }
  }
  return acc * fxIntensity;
}
