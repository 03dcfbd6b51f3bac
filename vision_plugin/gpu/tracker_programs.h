#pragma once

// The tracking passes as GLSL 3.30 programs: one vertex program that places
// a full-screen triangle from the vertex index, and seven fragment programs
// that work from the pixel position. Tracking images keep row 0 at GL's
// y = 0, so texel (column, row) of every target is tracking pixel (column,
// row) and the read-back needs no flip.

#include <cstddef>
#include <string>

namespace qv::vision::gpu {

enum class TrackerProgram { down, fg, motion, bgupd, classify, reduce0, reducen };
inline constexpr int kTrackerProgramCount = 7;

struct TrackerProgramSource {
  const char* name;         // label and diagnostics
  const char* body;         // GLSL after the shared helpers
  const char* block;        // the std140 block at uniform slot 0
  std::size_t blockBytes;   // its size as the table fixes it
  const char* textures[3];  // samplers on units 0, 1, 2 (null: unused)
};

const char* trackerVertexProgram();
const TrackerProgramSource& trackerProgram(TrackerProgram program);
// The whole fragment program: version line, shared helpers, body.
std::string trackerFragmentProgram(TrackerProgram program);

}  // namespace qv::vision::gpu
