// Sentences as particle clouds: the shown layout's sentence entries, and
// transitions that fly one sentence in (and another out) on the two text
// layers, each character on its own schedule, reported to the application
// as "layer-schedule", "char-opacity" and "slide-committed".
#pragma once

#include <cstdint>
#include <vector>

#include "visualizer_plugin/renderer/text_layout.h"
#include "visualizer_plugin/stage/stage_state.h"

namespace qvv {

// Rebuilds the sentence entries from the layout (none when null) and
// rebinds the active slides to them.
void installTextLayout(StageState& state, const TextLayout* layout);
// Ignored while a transition runs or with indices that name no entry.
void triggerSlide(StageState& state, std::int32_t slide, bool immediate, std::int32_t source);
// Stops the transition where it stands; no event.
void cancelTransition(StageState& state);

// The (start, duration) schedule of a slide's characters, in half-seconds.
void buildSchedule(ActiveSlide& slide, bool readingOrder, int order, double durationBase,
                   double pace);
// One opacity a character of the slide at progress x (seconds).
std::vector<float> characterOpacities(const ActiveSlide& slide, double x);

}  // namespace qvv
