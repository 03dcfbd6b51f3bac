#version 330 core
// Sparks and rockets: twinkling points sized by their distance.
#include "sprite.glsl"
layout(std140) uniform sparks_vs_params { vec4 vs_c[10]; };
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 aBaseColor;
layout(location = 2) in vec4 aSpark;       // size, alpha, temperature, kind
layout(location = 3) in vec2 aSparkPhase;  // scintillation, strobe phase
out vec2 vPoint;
out vec3 vColor;
out vec4 vSpark;
out vec2 vPhase;
out vec2 vSmokeUv;
void main() {
  mat4 projection = transpose(mat4(vs_c[0], vs_c[1], vs_c[2], vs_c[3]));
  mat4 modelView = transpose(mat4(vs_c[4], vs_c[5], vs_c[6], vs_c[7]));
  vec2 uViewport = vs_c[8].xy;
  float uTime = vs_c[8].z;
  float uMobileSizeScale = vs_c[8].w;
  float uMobileGlitterScale = vs_c[9].x;
  vec4 viewPosition = modelView * vec4(position, 1.0);
  float scintillation = aSparkPhase.x;
  float s = fract(sin(12.9898 * scintillation) * 43758.5469);
  float twinkle = max(0.35, 1.0 + 2.0 * s + sin(uTime * (5.0 + 5.0 * s) + scintillation));
  float base = aSpark.x * 60.0 / max(-viewPosition.z, 1.0);
  float size = clamp(base, 1.0, 3.0) * twinkle * uMobileSizeScale;
  if (aSpark.w > 11.5) size = clamp(base * twinkle, 3.0, 10.0) * uMobileGlitterScale;
  vec4 clip = projection * viewPosition;
  vSmokeUv = clip.xy / clip.w * 0.5 + 0.5;
  vec2 corner = spriteCorner();
  vPoint = spritePoint(corner);
  vColor = aBaseColor;
  vSpark = aSpark;
  vPhase = aSparkPhase;
  gl_Position = spriteClip(clip, corner, size, uViewport);
}
