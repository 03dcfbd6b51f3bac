/*
 * Holds the GLSL source of the tracking passes and hands it out as text; nothing here calls GL.
 * One pass samples a crop of the frame into a small corrected image, three compare or blend an
 * image with a background, one turns colours into a four-channel mask, and two sum images in
 * blocks of 4 by 4. kPrograms ties each body to its uniform block and samplers, and
 * trackerFragmentProgram puts the shared helpers in front.
 */
#include "gpu/tracker_programs.h"

#include <string>

namespace qv::vision::gpu {

namespace {

// Helpers every pass shares. ss() is the smoothstep of the processor
// pipeline, defined also where both edges meet (a step there), which GLSL's
// own leaves undefined. Intermediate images are quantised here rather than
// left to the target's conversion, so both pipelines round alike.
constexpr const char* kPrelude = R"GLSL(#version 330 core
float ss(float e0, float e1, float x) {
  if (e1 == e0) return x > e0 ? 1.0 : 0.0;
  float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}
vec3 q8(vec3 c) {
  return floor(clamp(c, 0.0, 1.0) * 255.0 + 0.5) / 255.0;
}
float q8(float c) {
  return floor(clamp(c, 0.0, 1.0) * 255.0 + 0.5) / 255.0;
}
// (hue as a fraction of the circle, saturation, lightness)
vec3 toHsl(vec3 c) {
  float mx = max(max(c.r, c.g), c.b);
  float mn = min(min(c.r, c.g), c.b);
  float l = (mx + mn) * 0.5;
  float d = mx - mn;
  if (d < 0.00001) return vec3(0.0, 0.0, l);
  float s = d / (1.00001 - abs(2.0 * l - 1.0));
  float sector;
  if (mx == c.r) {
    sector = mod((c.g - c.b) / d, 6.0);
  } else if (mx == c.g) {
    sector = (c.b - c.r) / d + 2.0;
  } else {
    sector = (c.r - c.g) / d + 4.0;
  }
  return vec3(sector / 6.0, s, l);
}
float hueDist(float a, float b) {
  float d = abs(a - b);
  return min(d, 1.0 - d);
}
)GLSL";

// The triangle reaches past the clip range -1..1, so what is left after clipping covers the target
// without a diagonal seam. It has its own version line, since kPrelude goes before fragment bodies
// only.
constexpr const char* kVertex = R"GLSL(#version 330 core
// (-1, -1), (3, -1), (-1, 3): one triangle over the whole target.
void main() {
  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  gl_Position = vec4(p, 0.0, 1.0);
}
)GLSL";

constexpr const char* kDown = R"GLSL(
layout(std140) uniform down_params {
  vec4 crop;      // left, top, size, samples per side
  vec4 out_size;  // width, height, 1 / width, 1 / height
  vec4 balance;   // gain, red, green, blue
  vec4 fx;        // contrast, skin, isolation margin or -1, minimum saturation
  vec4 target;    // slot 0: hue / 360, tolerance / 360, lmin, lmax
};
uniform sampler2D frame_tex;
layout(location = 0) out vec4 colour;

// Skin tones: Cb 77..127 and Cr 133..173 on the byte scale, edges softened.
const float kCbLow = 77.0 / 255.0;
const float kCbHigh = 127.0 / 255.0;
const float kCrLow = 133.0 / 255.0;
const float kCrHigh = 173.0 / 255.0;
const float kSoft = 0.025;

void main() {
  vec2 f = gl_FragCoord.xy;
  int a = int(crop.w);
  float inv = 1.0 / crop.w;
  vec3 gains = balance.x * balance.yzw;
  vec3 sum = vec3(0.0);
  for (int p = 0; p < a; ++p) {
    float v = (((float(p) + 0.5) * inv - 0.5) + f.y) * out_size.w;
    float y = crop.y + v * crop.z;
    for (int q = 0; q < a; ++q) {
      float u = (((float(q) + 0.5) * inv - 0.5) + f.x) * out_size.z;
      float x = crop.x + u * crop.z;
      sum += clamp(texture(frame_tex, vec2(x, y)).rgb * gains, 0.0, 1.0);
    }
  }
  vec3 c = sum / (crop.w * crop.w);
  if (fx.y > 0.0) {
    float Y = dot(c, vec3(0.299, 0.587, 0.114));
    float cb = 0.5 + 0.564 * (c.b - Y);
    float cr = 0.5 + 0.713 * (c.r - Y);
    float w = ss(kCbLow - kSoft, kCbLow + kSoft, cb) *
              (1.0 - ss(kCbHigh - kSoft, kCbHigh + kSoft, cb)) *
              ss(kCrLow - kSoft, kCrLow + kSoft, cr) *
              (1.0 - ss(kCrHigh - kSoft, kCrHigh + kSoft, cr)) * ss(0.08, 0.20, Y) * fx.y;
    c += (0.5 - c) * w;
  }
  c = clamp((c - 0.5) * fx.x + 0.5, 0.0, 1.0);
  if (fx.z >= 0.0) {
    float m = fx.z;
    vec3 hsl = toHsl(c);
    float dh = hueDist(hsl.x, target.x);
    float t = target.y;
    float k = (1.0 - ss(t, t * (1.0 + m) + 0.0001, dh)) *
              ss(target.z - m - 0.0001, target.z, hsl.z) *
              (1.0 - ss(target.w, target.w + m + 0.0001, hsl.z)) *
              ss(fx.w - m - 0.0001, fx.w, hsl.y);
    c *= k;
  }
  colour = vec4(q8(c), 1.0);
}
)GLSL";

// Fades pixels that match the background towards mid grey. With threshold 0.1 a colour distance of
// 0.15 gives moved = 0.5, so at stable 1 the pixel goes half way. During a restart moved is 0
// everywhere and the background has no influence.
constexpr const char* kFg = R"GLSL(
layout(std140) uniform fg_params {
  vec4 fg;  // motion threshold, stable, 1 while the background restarts, 0
};
uniform sampler2D image_tex;
uniform sampler2D background_tex;
layout(location = 0) out vec4 colour;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec3 img = texelFetch(image_tex, p, 0).rgb;
  vec3 bg = texelFetch(background_tex, p, 0).rgb;
  float moved = fg.z > 0.5 ? 0.0 : ss(fg.x, 2.0 * fg.x, length(img - bg));
  colour = vec4(q8(img + (0.5 - img) * (1.0 - moved) * fg.y), 1.0);
}
)GLSL";

// Uses the ramp of kFg but writes it to red alone; zeros in the other channels add nothing when
// the mask is summed.
constexpr const char* kMotion = R"GLSL(
layout(std140) uniform motion_params {
  vec4 mot;  // motion threshold, 0, 0, 0
};
uniform sampler2D image_tex;
uniform sampler2D background_tex;
layout(location = 0) out vec4 colour;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec3 img = texelFetch(image_tex, p, 0).rgb;
  vec3 bg = texelFetch(background_tex, p, 0).rgb;
  colour = vec4(q8(ss(mot.x, 2.0 * mot.x, length(img - bg))), 0.0, 0.0, 0.0);
}
)GLSL";

// Moves the background by a share of the difference: alpha 0.25 takes 0.2 towards 0.6 as far as
// 0.3. There is no q8 here, since rounding would swallow small steps. GL leaves reading the
// texture being drawn undefined, so the result needs a target of its own.
constexpr const char* kBgUpd = R"GLSL(
layout(std140) uniform bgupd_params {
  vec4 upd;  // alpha, 0, 0, 0
};
uniform sampler2D image_tex;
uniform sampler2D background_tex;
layout(location = 0) out vec4 colour;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec3 img = texelFetch(image_tex, p, 0).rgb;
  vec3 bg = texelFetch(background_tex, p, 0).rgb;
  // A restart takes the image alone: a fresh target may hold anything.
  colour = vec4(upd.x >= 1.0 ? img : bg + (img - bg) * upd.x, 1.0);
}
)GLSL";

// Each channel answers for one slot, and a pixel may match several. Hue wraps: 350 and 10 degrees
// are 20 apart. Grey gets hue 0 and saturation 0, so a minimum saturation above 0 keeps it out of
// a slot around red.
constexpr const char* kClassify = R"GLSL(
layout(std140) uniform classify_params {
  vec4 slot[4];  // hue / 360, tolerance / 360 or -1 when off, lmin, lmax
  vec4 sat;      // minimum saturation, 0, 0, 0
};
uniform sampler2D source_tex;
layout(location = 0) out vec4 colour;
void main() {
  vec3 hsl = toHsl(texelFetch(source_tex, ivec2(gl_FragCoord.xy), 0).rgb);
  vec4 m = vec4(0.0);
  for (int k = 0; k < 4; ++k) {
    vec4 s = slot[k];
    bool hueOk = s.y >= 0.0 && hueDist(hsl.x, s.x) <= s.y;
    m[k] = (hueOk && hsl.y >= sat.x && hsl.z >= s.z && hsl.z <= s.w) ? 1.0 : 0.0;
  }
  colour = m;
}
)GLSL";

// Positions are weighted by the mask and scaled to 0..1, so o_x / o_mass is the centre. A mask 10
// wide needs 3 target columns; the last reads columns 8 and 9 and skips the rest. Sums can reach
// 16, which calls for float targets.
constexpr const char* kReduce0 = R"GLSL(
layout(std140) uniform reduce_params {
  vec4 size;  // mask width, mask height, 0, 0
};
uniform sampler2D mask_tex;
layout(location = 0) out vec4 o_mass;
layout(location = 1) out vec4 o_x;
layout(location = 2) out vec4 o_y;
void main() {
  ivec2 base = ivec2(gl_FragCoord.xy) * 4;
  ivec2 lim = ivec2(size.xy);
  vec4 m = vec4(0.0);
  vec4 sx = vec4(0.0);
  vec4 sy = vec4(0.0);
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      ivec2 p = base + ivec2(i, j);
      if (p.x >= lim.x || p.y >= lim.y) continue;
      vec4 v = texelFetch(mask_tex, p, 0);
      m += v;
      sx += v * ((float(p.x) + 0.5) / size.x);
      sy += v * ((float(p.y) + 0.5) / size.y);
    }
  }
  o_mass = m;
  o_x = sx;
  o_y = sy;
}
)GLSL";

// The inputs already carry weight and scale, so they are just added, and size is that of the input
// level. After kReduce0 has made 40 by 23 from 160 by 90, repeats give 10 by 6, 3 by 2 and 1 by 1.
constexpr const char* kReduceN = R"GLSL(
layout(std140) uniform reduce_params {
  vec4 size;  // input width, input height, 0, 0
};
uniform sampler2D mass_tex;
uniform sampler2D x_tex;
uniform sampler2D y_tex;
layout(location = 0) out vec4 o_mass;
layout(location = 1) out vec4 o_x;
layout(location = 2) out vec4 o_y;
void main() {
  ivec2 base = ivec2(gl_FragCoord.xy) * 4;
  ivec2 lim = ivec2(size.xy);
  vec4 m = vec4(0.0);
  vec4 sx = vec4(0.0);
  vec4 sy = vec4(0.0);
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      ivec2 p = base + ivec2(i, j);
      if (p.x >= lim.x || p.y >= lim.y) continue;
      m += texelFetch(mass_tex, p, 0);
      sx += texelFetch(x_tex, p, 0);
      sy += texelFetch(y_tex, p, 0);
    }
  }
  o_mass = m;
  o_x = sx;
  o_y = sy;
}
)GLSL";

// Rows stand in the order of TrackerProgram, which indexes them. blockBytes counts 16 for each
// vec4: classify has four slots and sat, so 80.
constexpr TrackerProgramSource kPrograms[kTrackerProgramCount] = {
    {"trk-down", kDown, "down_params", 80, {"frame_tex", nullptr, nullptr}},
    {"trk-fg", kFg, "fg_params", 16, {"image_tex", "background_tex", nullptr}},
    {"trk-motion", kMotion, "motion_params", 16, {"image_tex", "background_tex", nullptr}},
    {"trk-bgupd", kBgUpd, "bgupd_params", 16, {"image_tex", "background_tex", nullptr}},
    {"trk-classify", kClassify, "classify_params", 80, {"source_tex", nullptr, nullptr}},
    {"trk-reduce0", kReduce0, "reduce_params", 16, {"mask_tex", nullptr, nullptr}},
    {"trk-reducen", kReduceN, "reduce_params", 16, {"mass_tex", "x_tex", "y_tex"}},
};

}  // namespace

const char* trackerVertexProgram() {
  return kVertex;
}

const TrackerProgramSource& trackerProgram(TrackerProgram program) {
  return kPrograms[static_cast<int>(program)];
}

// A body must not bring its own version line, which GLSL accepts only at the start.
std::string trackerFragmentProgram(TrackerProgram program) {
  return std::string(kPrelude) + trackerProgram(program).body;
}

}  // namespace qv::vision::gpu
