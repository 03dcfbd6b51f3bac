#version 330 core
// Text particles: each sits on its glyph until its character's flight,
// then flows along the slide's weighted motions and the wind.
#include "sprite.glsl"
layout(std140) uniform text_vs_params { vec4 vs_c[17]; };
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 aChar;      // start, span (half-seconds), index, kind
layout(location = 2) in vec4 aSeedSize;  // seed xyz, size
uniform sampler2D uWindFieldTex;
out vec2 vPoint;
out float vDissolve;
out float vHandoff;
out float vSeedZ;
out float vKind;
const float PI = 3.14159265;
vec2 perp(vec2 v) { return vec2(-v.y, v.x); }
void main() {
  mat4 projection = transpose(mat4(vs_c[0], vs_c[1], vs_c[2], vs_c[3]));
  mat4 modelView = transpose(mat4(vs_c[4], vs_c[5], vs_c[6], vs_c[7]));
  vec3 uGlobalVector = vs_c[8].xyz;
  vec2 uViewport = vs_c[9].xy;
  vec2 uWindWorld = max(vs_c[9].zw, vec2(0.0001));
  float uProgress = vs_c[10].x;
  float uWaveFrequency = vs_c[10].z;
  float wVortex = vs_c[11].x;
  float wJet = vs_c[11].y;
  float wThermal = vs_c[11].z;
  float wRadial = vs_c[11].w;
  float wTidal = vs_c[12].x;
  float wAttractor = vs_c[12].y;
  float uDistance = vs_c[12].w;
  float uTurns = vs_c[13].x;
  float uDepth = vs_c[13].y;
  float uExpansion = vs_c[13].z;
  float uMotionPower = vs_c[13].w;
  float uIncoming = vs_c[14].z;
  float uPixelRatio = vs_c[14].w;
  float uSizeScale = vs_c[15].x;
  float heat = vs_c[15].z;
  float pitch = vs_c[15].w;
  float density = vs_c[16].x;
  float lift = vs_c[16].y;
  vec3 seed = aSeedSize.xyz;
  float size = aSeedSize.w;
  vec2 corner = spriteCorner();
  vPoint = spritePoint(corner);
  vSeedZ = seed.z;
  vKind = aChar.w;

  float local = clamp((uProgress - 0.5 * aChar.x) / max(0.5 * aChar.y, 1e-6), 0.0, 1.0);
  float dissolve = mix(local, 1.0 - local, uIncoming);
  float e = smoothstep(0.16, 1.0, dissolve);
  float eased = e * e * (3.0 - 2.0 * e);
  vDissolve = dissolve;
  vHandoff = smoothstep(0.0, 0.12, dissolve);
  if (dissolve <= 0.0 || dissolve >= 1.0) {
    gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
    return;
  }
  vec4 view = modelView * vec4(position, 1.0);
  float depthScale = -52.0 / min(view.z, -0.0001);
  if (e <= 0.0) {
    gl_Position = spriteClip(projection * view, corner, uPixelRatio * size * uSizeScale * depthScale,
                             uViewport);
    return;
  }
  float m = pow(eased, uMotionPower);
  float angle = m * uTurns * mix(0.8, 1.35, pitch) * 2.0 * PI + seed.x * PI;
  vec2 xy = position.xy;
  vec3 motion = vec3(0.0);
  if (wVortex > 0.0) {
    motion += wVortex * vec3(cos(angle) * m * (24.0 + 16.0 * heat), sin(angle) * m * 24.0, seed.y * m * 8.0);
  }
  if (wJet > 0.0) {
    motion += wJet * vec3(m * (48.0 + 24.0 * density),
                          2.5 * sin(m * (uWaveFrequency + 3.0 * pitch) + seed.x), 3.0 * seed.y);
  }
  if (wThermal > 0.0) {
    motion += wThermal * vec3(8.0 * sin(m * uWaveFrequency + 0.3 * xy.y + seed.x),
                              m * (42.0 + 35.0 * heat * lift), 6.0 * seed.y);
  }
  if (wRadial > 0.0) {
    motion += wRadial * vec3(normalize(xy + 0.5 * seed.xy + 1e-6), 0.2 * seed.z) * m * (40.0 + 20.0 * heat);
  }
  if (wTidal > 0.0) {
    float w = sin(0.25 * xy.x + m * uWaveFrequency + 0.3 * seed.x);
    motion += wTidal * vec3(28.0 * m, 12.0 * w, 4.0 * cos(w));
  }
  if (wAttractor > 0.0) {
    vec2 toward = -xy;
    motion += wAttractor * vec3(normalize(toward + 1e-6) * 25.0 + 1.5 * perp(toward), 15.0 * seed.z) * m;
  }
  vec2 axis = normalize(uGlobalVector.xy + 1e-6);
  motion.xy = axis * motion.x + perp(axis) * motion.y;
  motion *= uDistance;
  motion.z *= uDepth;
  vec3 moved = position + motion * eased;
  vec2 windUv = clamp(moved.xy / uWindWorld + 0.5, 0.0, 1.0);
  vec2 wind = textureLod(uWindFieldTex, windUv, 0.0).xy - 0.5;
  moved.xy += wind * 0.16 * uWindWorld * eased * (0.3 + 0.5 * seed.z);
  float kindFactor = aChar.w > 1.5 && aChar.w < 2.5 ? 1.4 : (aChar.w > 0.5 && aChar.w < 1.5 ? 0.8 : 1.05);
  vec4 movedView = modelView * vec4(moved, 1.0);
  float movedDepth = -52.0 / min(movedView.z, -0.0001);
  float particleSize = uPixelRatio * (size * kindFactor * uSizeScale +
                       (uExpansion + 4.0 * heat) * sin(PI * e) * (0.5 + 0.5 * seed.z)) * movedDepth;
  gl_Position = spriteClip(projection * movedView, corner, particleSize, uViewport);
}
