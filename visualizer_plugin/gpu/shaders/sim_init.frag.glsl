#version 330 core
#include "common.glsl"
layout(std140) uniform init_params { vec4 fs_c[1]; };
in vec2 vUv;
out vec4 fragColor;
void main() {
  float mode = fs_c[0].x;
  if (mode < 0.5) {
    // Chemistry: spots of B on a 12 × 12 grid of cells.
    vec2 cell = floor(vUv * 12.0);
    vec2 local = fract(vUv * 12.0) - 0.5;
    float spot = (hash(cell) >= 0.73 && length(local) < 0.22) ? 1.0 : 0.0;
    fragColor = vec4(1.0 - 0.8 * spot, 0.9 * spot, 0.0, 1.0);
  } else if (mode < 1.5) {
    fragColor = vec4(hash(vUv * 95.0), hash(vUv * 95.0 + 13.0), hash(vUv * 47.0), hash(vUv * 31.0));
  } else {
    fragColor = vec4(0.0);
  }
}
