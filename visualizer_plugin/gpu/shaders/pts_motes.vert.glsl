#version 330 core
// A mote: its state and velocity read at the instance's texel, drawn as a
// sprite at its position; the density chooses the fraction shown.
#include "sprite.glsl"
layout(std140) uniform motes_vs_params { vec4 vs_c[2]; };
layout(location = 0) in vec3 instance;  // texel u, v, index fraction
uniform sampler2D stateTex;
uniform sampler2D velocityTex;
out vec2 vPoint;
out vec2 vHeading;
out float vAlpha;
void main() {
  vec2 uViewport = vs_c[0].xy;
  float uFlipY = vs_c[0].z;
  float uMotes = vs_c[0].w;
  float uMoteDensity = vs_c[1].x;
  float uStreak = vs_c[1].y;
  vec4 state = textureLod(stateTex, instance.xy, 0.0);
  vec2 velocity = textureLod(velocityTex, instance.xy, 0.0).xy;
  vHeading = normalize(velocity + 0.00001);
  float age = state.z;
  vAlpha = uMotes * (1.0 - smoothstep(uMoteDensity - 0.03, uMoteDensity, instance.z)) *
           smoothstep(0.0, 0.08, age) * (1.0 - smoothstep(0.8, 1.0, age));
  vec2 corner = spriteCorner();
  vPoint = spritePoint(corner);
  vec4 clip = vec4(state.xy * 2.0 - 1.0, 0.0, 1.0);
  clip.y *= uFlipY;
  gl_Position = spriteClip(clip, corner, 2.0 + 14.0 * uStreak, uViewport);
}
