#version 330 core
// The stage's liquid over the board: rings, bumps and trails spreading from
// touches and game moments, tinted where they pass through the drifting
// blobs of the pack's three colours. Nothing is drawn where no impulse
// reaches, so a quiet stage stays clear.
//
// u[0]  width, height (logical px), liquid time, style number
// u[1]  1, intensity, 0, 0
// u[2]  a transparent colour
// u[3..5]   the pack's three tints (rgb, 1)
// u[6..13]  blobs (x, y as stage fractions, radius as a fraction of the height, 0)
// u[14..21] impulses (x, y, age in s, strength)
// u[22..29] impulse colours (rgb, kind: 0 ring, 1 trail, 2 bump)
layout(std140) uniform LiquidBlock { vec4 u[30]; };
// Pixels of the image drawn into; the block above speaks logical pixels.
layout(std140) uniform LiquidTarget { vec4 target; };
out vec4 fragColor;

const int kRetro = 7;
const int kPaper = 2;
const int kInk = 3;
const int kOrigami = 12;

// Premultiplied `c` at coverage `a` over `dst`.
vec4 over(vec4 dst, vec3 c, float a) {
  a = clamp(a, 0.0, 1.0);
  return vec4(c * a, a) + dst * (1.0 - a);
}

void main() {
  vec2 size = u[0].xy;
  int style = int(u[0].w + 0.5);
  float intensity = u[1].y;
  vec2 px = vec2(gl_FragCoord.x, target.y - gl_FragCoord.y) * size / target.xy;
  // The handheld's liquid moves in whole pixel blocks.
  if (style == kRetro) px = floor(px / 4.0) * 4.0 + 2.0;
  vec2 uv = px / size;
  vec2 aspect = vec2(size.x / size.y, 1.0);

  // How much of each tint the blobs hold here (field above 1: inside).
  float field = 0.0;
  vec3 tint = vec3(0.0);
  for (int k = 0; k < 8; ++k) {
    vec4 b = u[6 + k];
    if (b.z <= 0.0) continue;
    vec2 q = (uv - b.xy) * aspect;
    float v = b.z * b.z / (dot(q, q) + 1e-4);
    field += v;
    tint += v * u[3 + k % 3].rgb;
  }
  vec3 blobTint = field > 0.0 ? tint / field : vec3(1.0);
  float inside = smoothstep(0.55, 1.35, field);
  // Light looks of paper, ink and origami show the liquid as a wash, not a
  // glow: softer and a little thicker.
  bool wash = style == kPaper || style == kInk || style == kOrigami;
  float soft = wash ? 1.5 : 1.0;

  vec4 colour = vec4(0.0);
  for (int i = 0; i < 8; ++i) {
    vec4 im = u[14 + i];
    vec4 ic = u[22 + i];
    if (im.w <= 0.0) continue;
    float age = im.z;
    float d = exp(-2.2 * age) * im.w * intensity;
    if (d < 0.02) continue;
    float dist = length((uv - im.xy) * aspect) * size.y;  // logical px
    int kind = int(ic.w + 0.5);
    vec3 c = mix(ic.rgb, blobTint, 0.45 * inside);
    if (kind == 1) {
      float r = 10.0 + 8.0 * age;
      float a = 0.6 * d * (1.0 - smoothstep(0.45 * r, r, dist));
      colour = over(colour, c, a * (1.0 + 0.4 * inside));
      continue;
    }
    float r = (0.012 + 0.55 * age) * size.y;
    float w = (2.0 + 5.0 * age) * soft * (kind == 2 ? 1.5 : 1.0);
    float x = (dist - r) / w;
    float a = 0.8 * d * exp(-x * x) * (1.0 + 0.6 * inside);
    if (kind == 2) {
      // A bump leaves a second, fainter ring inside the first.
      float x2 = (dist - 0.72 * r) / w;
      a = max(a, 0.45 * d * exp(-x2 * x2));
    }
    colour = over(colour, c, a);
  }
  fragColor = clamp(colour, 0.0, 1.0);
}
