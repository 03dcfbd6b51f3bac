#version 330 core
// Chromatic aberration and bloom; the scene is stored at half intensity.
layout(std140) uniform optical_params { vec4 fs_c[3]; };
uniform sampler2D uSceneTex;
in vec2 vUv;
out vec4 fragColor;
void main() {
  vec2 uResolution = max(fs_c[0].xy, vec2(1.0));
  float uBloom = fs_c[0].w;
  float uAberration = fs_c[1].x;
  int steps = min(int(fs_c[2].x + 0.5), 6);
  vec2 d = vUv - 0.5;
  vec2 offset = d * dot(d, d) * uAberration * 0.018;
  vec3 colour = texture(uSceneTex, vUv).rgb;
  if (uAberration > 0.0) {
    colour.r = texture(uSceneTex, vUv + offset).r;
    colour.b = texture(uSceneTex, vUv - offset).b;
  }
  if (uBloom > 0.001) {
    vec3 glow = vec3(0.0);
    for (int i = 0; i < 6; ++i) {
      if (i >= steps) break;
      float a = float(i) * 1.0471975512;
      vec2 direction = vec2(cos(a), sin(a));
      glow += max(texture(uSceneTex, vUv + direction * 3.5 / uResolution).rgb - 0.15, vec3(0.0));
    }
    colour += glow * uBloom * 0.055;
  }
  fragColor = vec4(colour * 0.5, 1.0);
}
