// Shared noise: hash, value noise, field noise (three octaves) and curl.
float hash(vec2 p) {
  return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453);
}
// Value noise at p from the hashes of its cell's corners i, i + (1, 0),
// i + (0, 1) and i + (1, 1).
float cellNoise(vec2 p, float a, float b, float c, float d) {
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}
float valueNoise(vec2 p) {
  vec2 i = floor(p);
  return cellNoise(p, hash(i), hash(i + vec2(1.0, 0.0)), hash(i + vec2(0.0, 1.0)),
                   hash(i + vec2(1.0, 1.0)));
}
float fieldNoise(vec2 p) {
  return valueNoise(p) * 0.57 + valueNoise(p * 2.03 + 7.0) * 0.28 +
         valueNoise(p * 4.07 + 19.0) * 0.15;
}
// Value noise at four points a curl's step apart. They nearly always lie
// in one cell, whose four corner hashes then serve all four (the same
// values as four separate lookups, at a quarter of the hashes).
vec4 valueNoise4(vec2 n, vec2 s, vec2 w, vec2 e) {
  vec2 i = floor(n);
  if (floor(s) == i && floor(w) == i && floor(e) == i) {
    float a = hash(i);
    float b = hash(i + vec2(1.0, 0.0));
    float c = hash(i + vec2(0.0, 1.0));
    float d = hash(i + vec2(1.0, 1.0));
    return vec4(cellNoise(n, a, b, c, d), cellNoise(s, a, b, c, d), cellNoise(w, a, b, c, d),
                cellNoise(e, a, b, c, d));
  }
  return vec4(valueNoise(n), valueNoise(s), valueNoise(w), valueNoise(e));
}
vec2 curl(vec2 p) {
  const float e = 0.025;
  vec2 n = p + vec2(0.0, e);
  vec2 s = p - vec2(0.0, e);
  vec2 w = p - vec2(e, 0.0);
  vec2 o = p + vec2(e, 0.0);
  vec4 field = valueNoise4(n, s, w, o) * 0.57 +
               valueNoise4(n * 2.03 + 7.0, s * 2.03 + 7.0, w * 2.03 + 7.0, o * 2.03 + 7.0) * 0.28 +
               valueNoise4(n * 4.07 + 19.0, s * 4.07 + 19.0, w * 4.07 + 19.0, o * 4.07 + 19.0) *
                   0.15;
  return vec2(field.x - field.y, field.z - field.w) * 20.0;
}
