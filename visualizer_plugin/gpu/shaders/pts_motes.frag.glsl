#version 330 core
layout(std140) uniform motes_fs_params { vec4 fs_c[1]; };
in vec2 vPoint;
in vec2 vHeading;
in float vAlpha;
out vec4 fragColor;
void main() {
  float uStreak = fs_c[0].x;
  vec2 d = vPoint - 0.5;
  // The point coordinate's y runs down the screen.
  vec2 along = normalize(vec2(vHeading.x, -vHeading.y));
  vec2 across = vec2(-along.y, along.x);
  float stretched = length(vec2(dot(d, along), dot(d, across) * (1.0 + 9.0 * uStreak)));
  float alpha = (1.0 - smoothstep(0.05, 0.5, stretched)) * vAlpha * 0.55;
  fragColor = vec4(0.60, 0.72, 0.85, alpha);
}
