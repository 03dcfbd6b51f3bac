#version 330 core
// The full-screen triangle from the vertex index alone.
layout(std140) uniform pass_vs_params { vec4 vs_c[1]; };
out vec2 vUv;
void main() {
  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  vUv = p * 0.5 + 0.5;
  gl_Position = vec4(p.x, p.y * vs_c[0].x, 0.0, 1.0);
}
