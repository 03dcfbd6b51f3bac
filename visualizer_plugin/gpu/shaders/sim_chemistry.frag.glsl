#version 330 core
// Gray-Scott reaction-diffusion, wrapping at the edges, seeded by touches.
#include "common.glsl"
layout(std140) uniform chemistry_params { vec4 fs_c[7]; };
uniform sampler2D stateTex;
in vec2 vUv;
out vec4 fragColor;
vec2 at(vec2 offset) {
  return texture(stateTex, fract(vUv + offset * fs_c[5].xy)).xy;
}
void main() {
  vec2 centre = at(vec2(0.0));
  vec2 edges = at(vec2(1.0, 0.0)) + at(vec2(-1.0, 0.0)) + at(vec2(0.0, 1.0)) + at(vec2(0.0, -1.0));
  vec2 corners = at(vec2(1.0, 1.0)) + at(vec2(-1.0, 1.0)) + at(vec2(1.0, -1.0)) + at(vec2(-1.0, -1.0));
  vec2 lap = -centre + 0.2 * edges + 0.05 * corners;
  float uFeed = fs_c[5].z;
  float uKill = fs_c[5].w;
  float uChemMod = fs_c[6].x;
  float uTime = fs_c[6].y;
  int touchCount = int(fs_c[6].z + 0.5);
  int mode = int(fs_c[6].w + 0.5);
  float feed = clamp(uFeed + (fieldNoise(vUv * 6.0 + 0.03 * uTime) - 0.5) * uChemMod, 0.01, 0.08);
  float seed = 0.0;
  if (mode == 0) {
    for (int i = 0; i < 5; ++i) {
      if (i >= touchCount) break;
      seed += 0.35 * exp(-20.0 * distance(vUv, fs_c[i].xy));
    }
  }
  float a = centre.x;
  float b = centre.y;
  float abb = a * b * b;
  float na = a + lap.x - abb + feed * (1.0 - a) - seed;
  float nb = b + 0.5 * lap.y + abb - (uKill + feed) * b + seed;
  fragColor = vec4(clamp(na, 0.0, 1.0), clamp(nb, 0.0, 1.0), 0.0, 1.0);
}
