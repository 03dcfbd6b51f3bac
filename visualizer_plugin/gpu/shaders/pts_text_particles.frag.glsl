#version 330 core
layout(std140) uniform text_fs_params { vec4 fs_c[4]; };
in vec2 vPoint;
in float vDissolve;
in float vHandoff;
in float vSeedZ;
in float vKind;
out vec4 fragColor;
void main() {
  float r = distance(vPoint, vec2(0.5));
  if (r > 0.5) discard;
  vec3 uMistColor = fs_c[0].xyz;
  float uFade = fs_c[0].w;
  vec3 uBgBlendColor = fs_c[1].xyz;
  float uSoftness = fs_c[1].w;
  vec3 uPaletteColor = fs_c[2].xyz;
  float uColorVariance = fs_c[2].w;
  float uAlphaScale = fs_c[3].x;
  float heat = fs_c[3].y;
  vec3 base = vec3(0.96, 0.98, 1.0);
  if (vKind > 0.5 && vKind < 1.5) base = vec3(0.85, 0.95, 1.0);
  if (vKind > 1.5 && vKind < 2.5) base = vec3(1.0, 0.92, 0.85);
  vec3 colour = mix(base, uPaletteColor, uColorVariance * (0.35 + 0.5 * vSeedZ));
  colour = mix(colour, mix(uMistColor, uBgBlendColor, 0.5), smoothstep(0.3, 1.0, vDissolve) * 0.65);
  float alpha = vHandoff * uFade * (1.0 - smoothstep(0.65, 1.0, vDissolve)) *
                (1.0 - smoothstep(mix(0.35, uSoftness, vDissolve), 0.5, r)) * 0.85 *
                (uAlphaScale + 0.2 * heat) * mix(0.5, 1.0, clamp(heat, 0.0, 1.0));
  fragColor = vec4(colour, alpha);
}
