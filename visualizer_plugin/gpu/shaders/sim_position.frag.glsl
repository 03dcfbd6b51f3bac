#version 330 core
#include "common.glsl"
layout(std140) uniform position_params { vec4 fs_c[1]; };
uniform sampler2D stateTex;
uniform sampler2D velocityTex;
in vec2 vUv;
out vec4 fragColor;
void main() {
  vec4 state = texture(stateTex, vUv);
  vec2 velocity = texture(velocityTex, vUv).xy;
  float dt = fs_c[0].x;
  float uMoteLife = max(fs_c[0].y, 0.0001);
  float uTime = fs_c[0].z;
  vec2 p = state.xy + velocity * dt;
  float age = state.z + dt / uMoteLife;
  if (age >= 1.0 || p.x < 0.0 || p.x > 1.0 || p.y < 0.0 || p.y > 1.0) {
    p = vec2(hash(vUv + uTime), hash(vUv + uTime + 31.0));
    age = 0.0;
  }
  fragColor = vec4(p, age, state.w);
}
