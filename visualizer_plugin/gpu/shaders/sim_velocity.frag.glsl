#version 330 core
#include "common.glsl"
layout(std140) uniform velocity_params { vec4 fs_c[8]; };
uniform sampler2D stateTex;
uniform sampler2D velocityTex;
uniform sampler2D uWindFieldTex;
in vec2 vUv;
out vec4 fragColor;
void main() {
  vec2 position = texture(stateTex, vUv).xy;
  vec2 velocity = texture(velocityTex, vUv).xy;
  vec2 uFlowDirection = fs_c[5].xy;
  float dt = fs_c[5].z;
  float uMoteSpeed = fs_c[5].w;
  float uMoteCurl = fs_c[6].x;
  float uMoteDrag = fs_c[6].y;
  float uTime = fs_c[6].z;
  vec2 wind = (texture(uWindFieldTex, position).xy - 0.5) * 0.16;
  vec2 target = (uFlowDirection + curl(position * 4.0 + 0.12 * uTime) * uMoteCurl) * uMoteSpeed + wind;
  fragColor = vec4(mix(velocity, target, 1.0 - exp(-uMoteDrag * dt)), 0.0, 1.0);
}
