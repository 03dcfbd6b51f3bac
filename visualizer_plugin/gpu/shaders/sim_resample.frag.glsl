#version 330 core
// One simulation image drawn into another of a different size.
uniform sampler2D stateTex;
in vec2 vUv;
out vec4 fragColor;
void main() {
  fragColor = texture(stateTex, vUv);
}
