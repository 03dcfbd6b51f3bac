// Shared noise: hash, value noise, field noise (three octaves) and curl.
float hash(vec2 p) {
  return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453);
}
float valueNoise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  float a = hash(i);
  float b = hash(i + vec2(1.0, 0.0));
  float c = hash(i + vec2(0.0, 1.0));
  float d = hash(i + vec2(1.0, 1.0));
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}
float fieldNoise(vec2 p) {
  return valueNoise(p) * 0.57 + valueNoise(p * 2.03 + 7.0) * 0.28 +
         valueNoise(p * 4.07 + 19.0) * 0.15;
}
vec2 curl(vec2 p) {
  const float e = 0.025;
  return vec2(fieldNoise(p + vec2(0.0, e)) - fieldNoise(p - vec2(0.0, e)),
              fieldNoise(p - vec2(e, 0.0)) - fieldNoise(p + vec2(e, 0.0))) * 20.0;
}
