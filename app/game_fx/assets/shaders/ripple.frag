// Shock rings from tap points, one per slot. Parameters: speed, width,
// life, double (a second, thinner ring inside).
vec4 fxEffect(vec2 p) {
  float speed = fxParam(0), width = fxParam(1), life = fxParam(2), second = fxParam(3);
  vec2 uv = fxUnit(p);
  vec3 col = vec3(0.0);
  for (int j = 0; j < FX_SLOTS; ++j) {
    vec4 s = fxSlot(j);
    if (s.z < 0.0 || s.z > life) continue;
    float u = s.z / life;
    float d = length(uv - fxSlotAt(s));
    float r = s.z * speed * 0.35;
    float fade = (1.0 - u) * (1.0 - u) * s.w;
    float ring = exp(-pow((d - r) / width, 2.0));
    if (second > 0.5) ring += 0.5 * exp(-pow((d - r * 0.62) / (width * 0.6), 2.0));
    col += mix(fxPrimary, fxSecondary, u) * ring * fade;
  }
  col *= fxIntensity;
  return vec4(col, max(col.r, max(col.g, col.b)));
}
