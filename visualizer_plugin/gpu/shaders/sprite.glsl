// One instanced quad a particle: the corner from the vertex index (bit 0
// x, bit 1 y), a point coordinate with y down, and the clip position moved
// by the sprite size in pixels.
vec2 spriteCorner() {
  return vec2((gl_VertexID & 1) != 0 ? 1.0 : -1.0, (gl_VertexID & 2) != 0 ? 1.0 : -1.0);
}
vec2 spritePoint(vec2 corner) {
  return vec2(corner.x * 0.5 + 0.5, 0.5 - corner.y * 0.5);
}
vec4 spriteClip(vec4 clip, vec2 corner, float size, vec2 viewport) {
  float s = clamp(size, 1.0, 1024.0);
  clip.xy += corner * s / max(viewport, vec2(1.0)) * clip.w;
  return clip;
}
