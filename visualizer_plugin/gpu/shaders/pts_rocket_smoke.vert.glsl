#version 330 core
#include "sprite.glsl"
layout(std140) uniform smoke_vs_params { vec4 vs_c[10]; };
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 aPuff;  // size, density
out vec2 vPoint;
out vec2 vCentre;
out float vOpacity;
void main() {
  mat4 projection = transpose(mat4(vs_c[0], vs_c[1], vs_c[2], vs_c[3]));
  mat4 modelView = transpose(mat4(vs_c[4], vs_c[5], vs_c[6], vs_c[7]));
  vec2 uViewport = vs_c[8].xy;
  vec2 uWorldSize = max(vs_c[8].zw, vec2(0.0001));
  float uPixelScale = vs_c[9].x;
  vCentre = position.xy / uWorldSize + 0.5;
  vOpacity = aPuff.y;
  vec2 corner = spriteCorner();
  vPoint = spritePoint(corner);
  vec4 clip = projection * modelView * vec4(position, 1.0);
  gl_Position = spriteClip(clip, corner, max(1.0, 2.0 * aPuff.x * uPixelScale), uViewport);
}
