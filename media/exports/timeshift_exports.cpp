// The room timeshift's C interface. Nothing thrown inside crosses it.

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "exports/quorvanta_media.h"
#include "frame/token_tables.h"
#include "timeshift/room_delay_line.h"

using quorvanta::media::RoomDelayLine;
using quorvanta::media::TimeshiftSlotTable;

// Callers built against this layout pass its size, so it must stay at 56 bytes: four 32-bit fields
// take 16 and five 64-bit ones 40, with no padding.
static_assert(sizeof(qv_room_timeshift_status) == 56);

namespace {

// The handle: the delay line and the token it was attached with.
struct Timeshift {
  RoomDelayLine* line = nullptr;
  // Keeps its value after a detach, so destroy can still find the slot to free; get_token asks the
  // table whether it is still attached.
  uint64_t token = 0;
};

Timeshift* handleOf(qv_room_timeshift* t) {
  return reinterpret_cast<Timeshift*>(t);
}

int32_t command(qv_room_timeshift* t, RoomDelayLine::CommandKind kind, uint64_t argument = 0) {
  if (t == nullptr || handleOf(t)->line == nullptr) return -1;
  return handleOf(t)->line->queue(kind, argument);
}

}  // namespace

extern "C" {

QV_MEDIA_EXPORT qv_room_timeshift* qv_room_timeshift_create(uint32_t windowSeconds) {
  try {
    auto line = RoomDelayLine::create(windowSeconds);
    if (line == nullptr) return nullptr;
    auto* handle = new (std::nothrow) Timeshift();
    if (handle == nullptr) return nullptr;
    // The table gets a bare pointer while `line` still owns the delay line, so a full table frees
    // it on return. Ownership moves to the handle only once a slot was found.
    handle->token = TimeshiftSlotTable::instance().attach(line.get());
    if (handle->token == 0) {
      delete handle;
      return nullptr;
    }
    handle->line = line.release();
    return reinterpret_cast<qv_room_timeshift*>(handle);
  } catch (...) {
    return nullptr;
  }
}

QV_MEDIA_EXPORT void qv_room_timeshift_destroy(qv_room_timeshift* timeshift) {
  if (timeshift == nullptr) return;
  Timeshift* handle = handleOf(timeshift);
  TimeshiftSlotTable& table = TimeshiftSlotTable::instance();
  // The order matters: detach retires the token and waits for running renders, release empties the
  // slot, and only then is the line deleted. If the token was detached earlier, detach returns
  // false at once and release still empties the slot.
  table.detach(handle->token);
  table.release(handle->token);
  delete handle->line;
  delete handle;
}

QV_MEDIA_EXPORT uint64_t qv_room_timeshift_get_token(qv_room_timeshift* timeshift) {
  if (timeshift == nullptr) return 0;
  const uint64_t token = handleOf(timeshift)->token;
  return TimeshiftSlotTable::instance().holds(token) ? token : 0;
}

QV_MEDIA_EXPORT int32_t qv_room_timeshift_detach(uint64_t token) {
  return TimeshiftSlotTable::instance().detach(token) ? 1 : 0;
}

QV_MEDIA_EXPORT int32_t qv_room_timeshift_play(qv_room_timeshift* timeshift) {
  return command(timeshift, RoomDelayLine::kPlay);
}

QV_MEDIA_EXPORT int32_t qv_room_timeshift_pause(qv_room_timeshift* timeshift) {
  return command(timeshift, RoomDelayLine::kPause);
}

QV_MEDIA_EXPORT int32_t qv_room_timeshift_jump_to_live(qv_room_timeshift* timeshift) {
  return command(timeshift, RoomDelayLine::kJumpToLive);
}

QV_MEDIA_EXPORT int32_t qv_room_timeshift_seek_to_ms(qv_room_timeshift* timeshift,
                                                     uint64_t milliseconds) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // Capped at the largest signed 64-bit value, so the argument stays non-negative when read as
  // signed.
  return command(timeshift, RoomDelayLine::kSeekTo, std::min(milliseconds, kMax));
}

QV_MEDIA_EXPORT int32_t qv_room_timeshift_seek_by_ms(qv_room_timeshift* timeshift,
                                                     int64_t milliseconds) {
  // A backward step travels as its bit pattern: -5000 becomes 2^64 - 5000, and a cast back to
  // int64_t restores it.
  return command(timeshift, RoomDelayLine::kSeekBy, static_cast<uint64_t>(milliseconds));
}

QV_MEDIA_EXPORT int32_t qv_room_timeshift_get_status(qv_room_timeshift* timeshift,
                                                     qv_room_timeshift_status* status) {
  if (timeshift == nullptr || handleOf(timeshift)->line == nullptr || status == nullptr) return -1;
  uint32_t size = 0;
  std::memcpy(&size, status, sizeof size);
  if (size < 4) return -1;
  const RoomDelayLine::Status s = handleOf(timeshift)->line->status();
  qv_room_timeshift_status full{};
  full.size = size;
  full.playing = s.playing ? 1 : 0;
  full.shifted = s.shifted ? 1 : 0;
  full.sampleRate = 48000;
  full.capacitySamples = s.capacity;
  full.liveSample = s.live;
  full.playSample = s.play;
  full.oldestSample = s.oldest;
  full.renderCount = s.renderCount;
  // With size 8 the caller gets just `size` and `playing`; with size 100 it gets 56 bytes and the
  // rest stays untouched. The size field comes back as given.
  std::memcpy(status, &full, std::min<uint32_t>(size, sizeof full));
  return 1;
}

QV_MEDIA_EXPORT int32_t qv_room_timeshift_render_s16_mono_48k(uint64_t token, const int16_t* input,
                                                              int16_t* output, uint32_t count,
                                                              int32_t rate) {
  if (token == 0 || rate != 48000) return -1;
  if (count > 0 && (input == nullptr || output == nullptr)) return -1;
  // The entry keeps the reader count raised until this function returns, so a detach on another
  // thread waits for render to finish.
  auto entry = TimeshiftSlotTable::instance().enter(token);
  if (!entry) return -1;
  // The probe has passed the token check by now, so 0 tells an attached token from a retired one.
  if (count == 0) return 0;
  return entry.target()->render(input, output, count);
}

}  // extern "C"
