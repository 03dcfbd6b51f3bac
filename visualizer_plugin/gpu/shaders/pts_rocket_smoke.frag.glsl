#version 330 core
// Rocket smoke lit by the colours of recent bursts.
layout(std140) uniform smoke_fs_params { vec4 fs_c[25]; };
in vec2 vPoint;
in vec2 vCentre;
in float vOpacity;
out vec4 fragColor;
void main() {
  float r = 2.0 * distance(vPoint, vec2(0.5));
  if (r >= 1.0 || vOpacity < 0.0002) discard;
  vec3 colour = vec3(0.24, 0.26, 0.29);
  int count = int(fs_c[24].x + 0.5);
  for (int i = 0; i < 12; ++i) {
    if (i >= count) break;
    vec2 d = vCentre - fs_c[i].xy;
    vec4 burst = fs_c[12 + i];
    colour += mix(burst.rgb, vec3(1.0), 0.3) * (0.3 + 0.7 * exp(-dot(d, d) / 0.65)) *
              exp(-6.25 * burst.w) * 2.0;
  }
  fragColor = vec4(colour, (1.0 - smoothstep(0.25, 1.0, r)) * vOpacity);
}
