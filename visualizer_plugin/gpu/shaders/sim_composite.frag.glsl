#version 330 core
// The scene into the host's texture: doubled back, vignette, readability
// and grain; never above 0.85 in any channel.
#include "common.glsl"
layout(std140) uniform composite_params { vec4 fs_c[1]; };
uniform sampler2D uSceneTex;
in vec2 vUv;
out vec4 fragColor;
void main() {
  float uTime = fs_c[0].x;
  float uVignette = fs_c[0].y;
  float uGrain = fs_c[0].z;
  float uReadability = fs_c[0].w;
  vec3 colour = texture(uSceneTex, vUv).rgb * 2.0 *
                (1.0 - 0.65 * uVignette * smoothstep(0.15, 0.82, length(vUv - 0.5))) *
                (1.0 - 0.45 * uReadability);
  colour += (hash(gl_FragCoord.xy + fract(uTime) * 173.0) - 0.5) * uGrain / 255.0;
  fragColor = vec4(clamp(colour, 0.0, 0.85), 1.0);
}
