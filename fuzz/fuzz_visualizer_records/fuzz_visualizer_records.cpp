// What the visualizer reads from outside: the stage's worker-event records
// (first byte 0: a 40-byte header, the rest its payload) and font files
// (first byte 1), parsed and, when they parse, outlined and sampled.
#include <cstdint>
#include <span>
#include <vector>

#include "native_visualizer/glyph_sampler.h"
#include "native_visualizer/outline_font.h"
#include "native_visualizer/visualizer_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::visualizer;
  if (size < 1) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if (data[0] == 0) {
    const std::size_t header = rest.size() < 40 ? rest.size() : 40;
    try {
      decodeWorkerEvent(rest.first(header), rest.subspan(header));
    } catch (const WorkerEventFormatError&) {
    }
    return 0;
  }
  const auto font = OutlineFont::tryParse(rest);
  if (!font) return 0;
  std::vector<double> segments;
  for (std::uint32_t glyph = 0; glyph < 8; ++glyph) {
    font->outline(glyph, segments, 0.02, 0, 0, -0.02, 4, 30);
    (void)sampleGlyph(*font, glyph, 40, 40, 2, 0.02, 4, 30);
  }
  (void)font->glyphId('A');
  (void)font->advanceWidth(1);
  return 0;
}
