// The stage's GLSL 330 programs, held in the library (generated from
// gpu/shaders at build time): "bg_background.frag", "fullscreen.vert", …
#pragma once

#include <string_view>

namespace qvv {

// Empty for an unknown name.
std::string_view shaderSource(std::string_view name);

}  // namespace qvv
