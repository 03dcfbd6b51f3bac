#pragma once

#include <cstdint>

namespace quorvanta::media {

// The audio plug-in's reader of decoded room audio: (tap, samples, capacity,
// position) -> samples read, -1 bad arguments, -2 voice core not running.
using DecodedRoomReader = int32_t (*)(uint32_t source, int16_t* samples, int32_t count,
                                      uint64_t* position);

// Installs a reader unless one is installed already: 1 when `reader` is the
// installed one afterwards, 0 otherwise (the first one stays for good).
int32_t registerDecodedRoomReader(DecodedRoomReader reader);

// Makes sure a reader exists, looking up the audio plug-in's export when
// none was registered. The plug-in is taken when already loaded, else opened
// by absolute path beside this library; never through the search path.
bool ensureDecodedRoomReader();

// What recordings call: the installed reader on the archive tap (source 0),
// or -2 while none is installed.
int32_t readArchiveTap(int16_t* samples, int32_t count, uint64_t* position);

}  // namespace quorvanta::media
