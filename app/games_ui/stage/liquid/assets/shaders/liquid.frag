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
//
// Written for a software rasteriser, where only constant indices stay cheap
// and a branch saves nothing unless no pixel of a block takes it: every
// impulse is its own call over the band the painter worked out, and the
// blobs are looked up once, for pixels an impulse reached. llvmpipe also
// loads a uniform afresh for every pixel, at about the cost of the
// arithmetic it feeds, so what a pixel reads arrives as flat inputs that
// the vertex stage copies from the blocks below: the same numbers, loaded
// once per triangle.
//
// IMPULSES (1..8) is how many impulses this build of the program lays
// over each pixel: the painter draws each tile with the build for the
// impulses that can reach it, and an impulse left out would only have
// added nothing there. Builds for up to three take their impulses as flat
// inputs too; the build for all eight reads its block.
#ifndef IMPULSES
#define IMPULSES 8
#endif
// RETRO is 1 in the builds for the handheld's style and 0 in the others,
// so each leaves out what the other needs; left undefined, the style
// number decides.
#ifndef RETRO
#define RETRO (int(frameIn.w + 0.5) == kRetro)
#endif
layout(std140) uniform LiquidBlock { vec4 u[30]; };
// Pixels of the image drawn into; the block above speaks logical pixels.
layout(std140) uniform LiquidTarget { vec4 target; };
// The impulses of this draw in the order they are laid down, worked out
// once a frame: centre in logical px and the squared band it can colour
// (lo², hi²); radius, the inverse of the ring width (of 0.55 radii for a
// trail), strength and kind; its colour. A spent impulse has an empty band
// and strength 0.
// The rings of paper, ink and origami are wider: a wash, not a glow.
layout(std140) uniform LiquidReach { vec4 reach[8]; vec4 shape[8]; vec4 paint[8]; };

// Copies of u[0], the target, the blobs u[6..13] (their radii squared),
// the tints u[3..5] and, for up to three impulses, this draw's impulses.
flat in vec4 frameIn;
flat in vec4 targetIn;
flat in vec4 blobIn[8];
flat in vec4 tintIn[3];
#if IMPULSES <= 3
flat in vec4 reachIn[IMPULSES];
flat in vec4 shapeIn[IMPULSES];
flat in vec4 paintIn[IMPULSES];
#define REACH reachIn
#define SHAPE shapeIn
#define PAINT paintIn
#else
#define REACH reach
#define SHAPE shape
#define PAINT paint
#endif
out vec4 fragColor;

const int kRetro = 7;

// Premultiplied `c` at coverage `a` over `dst`.
vec4 over(vec4 dst, vec3 c, float a) {
  a = clamp(a, 0.0, 1.0);
  return vec4(c * a, a) + dst * (1.0 - a);
}

// One blob's pull on a point and its share of the tint; b.z is its radius
// squared.
void blob(vec4 b, vec3 tint, vec2 uv, vec2 aspect, inout float field, inout vec3 sum) {
  vec2 q = (uv - b.xy) * aspect;
  float v = b.z / (dot(q, q) + 1e-4);
  field += v;
  sum += v * tint;
}

// How far inside the blobs a point lies (0..1) and their tint there.
float blobField(vec2 uv, vec2 aspect, out vec3 tint) {
  float field = 0.0;
  vec3 sum = vec3(0.0);
  blob(blobIn[0], tintIn[0].rgb, uv, aspect, field, sum);
  blob(blobIn[1], tintIn[1].rgb, uv, aspect, field, sum);
  blob(blobIn[2], tintIn[2].rgb, uv, aspect, field, sum);
  blob(blobIn[3], tintIn[0].rgb, uv, aspect, field, sum);
  blob(blobIn[4], tintIn[1].rgb, uv, aspect, field, sum);
  blob(blobIn[5], tintIn[2].rgb, uv, aspect, field, sum);
  blob(blobIn[6], tintIn[0].rgb, uv, aspect, field, sum);
  blob(blobIn[7], tintIn[1].rgb, uv, aspect, field, sum);
  tint = field > 0.0 ? sum / field : vec3(1.0);
  return smoothstep(0.55, 1.35, field);
}

// A gaussian-like bump of x: 1 at 0, gone beyond three.
float bell(float x) {
  float t = clamp(1.0 - x * x / 9.0, 0.0, 1.0);
  t *= t;
  return t * t;
}

// One impulse's ring, bump or trail over `colour`, where it reaches. A
// software rasteriser runs both sides of a branch for a block when any of
// its pixels needs one, so the kinds are picked arithmetically and the band
// test only zeroes the coverage.
void impulse(vec4 band, vec4 sh, vec3 rgb, vec2 px, inout vec4 colour) {
  vec2 q = px - band.xy;
  float d2 = dot(q, q);
  float inBand = step(band.z, d2) * step(d2, band.w);
  // In ring widths from the ring; for a trail, in 0.55 radii from its rim.
  float x = (sqrt(d2) - sh.x) * sh.y;
  float ring = 0.8 * bell(x);
  // A bump leaves a second, fainter ring at 0.72 of its radius.
  float inner = sh.w == 2.0 ? 0.45 * bell(x + 0.28 * sh.x * sh.y) : 0.0;
  float t = clamp(-x, 0.0, 1.0);
  float trail = 0.6 * t * t * (3.0 - 2.0 * t);
  float a = sh.z * inBand * (sh.w == 1.0 ? trail : max(ring, inner));
  colour = over(colour, rgb, a);
}

void main() {
  vec2 size = frameIn.xy;
  // The painter draws rows top first: the target's first row is the top.
  vec2 px = gl_FragCoord.xy * size / targetIn.xy;
  // The handheld's liquid moves in whole pixel blocks.
  if (bool(RETRO)) px = floor(px / 4.0) * 4.0 + 2.0;

  vec4 colour = vec4(0.0);
  for (int k = 0; k < IMPULSES; ++k) impulse(REACH[k], SHAPE[k], PAINT[k].rgb, px, colour);
  // Where an impulse passes through the blobs it takes on their tint and
  // brightens.
  if (colour.a > 0.0) {
    vec3 tint;
    float inside = blobField(px / size, vec2(size.x / size.y, 1.0), tint);
    colour.rgb = mix(colour.rgb, tint * colour.a, 0.45 * inside);
    colour *= 1.0 + 0.5 * inside;
  }
  // Stored as blue, green, red, alpha: the raster engine's premultiplied
  // ARGB in memory on a little-endian machine, read back as it is.
  fragColor = clamp(colour, 0.0, 1.0).bgra;
}
