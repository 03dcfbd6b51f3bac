#version 330 core
layout(std140) uniform clear_params { vec4 fs_c[1]; };
out vec4 fragColor;
void main() {
  fragColor = fs_c[0];
}
