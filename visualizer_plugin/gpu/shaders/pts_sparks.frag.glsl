#version 330 core
layout(std140) uniform sparks_fs_params { vec4 fs_c[1]; };
uniform sampler2D uFireworkSmokeTex;
in vec2 vPoint;
in vec3 vColor;
in vec4 vSpark;
in vec2 vPhase;
in vec2 vSmokeUv;
out vec4 fragColor;
void main() {
  float uTime = fs_c[0].w;
  vec2 c = vPoint - 0.5;
  float r = length(c);
  if (r > 0.5) discard;
  float scintillation = vPhase.x;
  float a = scintillation + 0.25 * sin(1.6 * uTime + scintillation);
  vec2 rotated = mat2(cos(a), sin(a), -sin(a), cos(a)) * c * vec2(4.5, 3.0);
  float profile = exp(-dot(rotated, rotated)) + 0.1 * exp(-15.0 * r);
  float pulse = 0.82 + 0.18 * sin(3.0 * uTime + scintillation);
  float kind = vSpark.w;
  float temperature = clamp(vSpark.z, 0.0, 1.0);
  vec3 tint = mix(mix(0.65 * vColor, vColor, temperature), vec3(1.0, 0.95, 0.85),
                  0.15 * pow(temperature, 5.0));
  if (kind > 9.5 && kind < 10.5) {
    // Strobe: dark most of its cycle.
    profile = 1.0 - smoothstep(0.2, 0.28, r);
    pulse = 6.4 * pow(0.5 + 0.5 * cos(11.0 * uTime + vPhase.y), 32.0);
    if (pulse < 0.02) discard;
    tint = vec3(1.0);
  } else if (kind > 11.5) {
    profile = exp(-18.0 * r * r);
    pulse = 0.08 + 3.2 * pow(0.5 + 0.5 * sin(uTime * (13.0 + 9.0 * fract(scintillation)) +
                                             scintillation), 3.0);
  }
  float smoke = texture(uFireworkSmokeTex, vSmokeUv).r;
  float alpha = clamp(vSpark.y * profile * 1.6, 0.0, 0.95) * exp(-0.55 * smoke);
  fragColor = vec4(tint * pulse * 2.8, alpha);
}
