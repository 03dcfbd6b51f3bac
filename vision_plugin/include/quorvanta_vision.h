/*
 * Declares the C boundary through which an application drives the tracker. The caller creates a
 * tracker, pushes frames and parameter records into it, and reads results back by polling or after
 * the callback has named a new seq. Auto-tune runs beside that: start it, poll its state, then
 * fetch the report. Records cross as raw bytes, so the assertions at the end stop the build when a
 * size or offset moves.
 */
#pragma once

// C interface of the ball tracker in libquorvanta_vision_plugin.so
// (interface version 1). Records are little-endian with natural alignment;
// a boolean is an int32 that is 0 or 1 (readers take any non-zero value as
// true). Every function accepts a null or unknown handle and then does
// nothing; none lets an exception out.
//
// Result codes: qvvis_read_result 1 when a result was copied, else 0;
// qvvis_read_small the byte size of the latest small image (0 for none);
// qvvis_autotune_report -1 when no report is ready, length + 1 when the
// buffer is missing or too small, else the length copied;
// qvvis_autotune_state the state code.

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
// Keeps the functions visible to the loader even when the library is built with hidden symbols.
#define QVVIS_EXPORT __attribute__((visibility("default")))
#else
#define QVVIS_EXPORT
#endif

#ifdef __cplusplus
// C++ and C11 spell the compile-time check differently; one macro lets both languages verify the
// same layout.
#define QVVIS_STATIC_ASSERT(cond, text) static_assert(cond, text)
extern "C" {
#else
#define QVVIS_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

// This is the version a caller was compiled with; qvvis_abi_version answers for the library that
// was loaded.
#define QVVIS_ABI_VERSION 1
// 49 fields of four bytes: 3 before the slots, 20 in them and 26 after. A new field changes this
// number and needs its own offset assertion.
#define QVVIS_PARAMS_SIZE 196
// 60 bytes before the objects, 4 * 28 for them, 28 for motion, 24 up to the packet, 40 for the
// packet and 32 after it.
#define QVVIS_RESULT_SIZE 296

// Pixel format codes of qvvis_push_frame: bytes blue, green, red, alpha;
// any other code means red, green, blue, alpha. Alpha is ignored.
#define QVVIS_FORMAT_BGRA 1
#define QVVIS_FORMAT_RGBA 0

// Tracking modes (QvvisParams.mode): colour ("ball") and motion.
#define QVVIS_MODE_COLOR 0
#define QVVIS_MODE_MOTION 1

// Auto-tune states.
#define QVVIS_AUTOTUNE_IDLE 0
#define QVVIS_AUTOTUNE_RECORDING 1
#define QVVIS_AUTOTUNE_ANALYSING 2
#define QVVIS_AUTOTUNE_READY 3

// Opaque to callers: they hold a pointer and never see the fields, so the tracker's inside can
// change without touching this interface.
typedef struct qvvis_tracker qvvis_tracker;

// Called on the tracker's worker thread with the seq of each published
// result; it must be short and may call qvvis_read_result.
typedef void (*qvvis_result_callback)(int64_t seq);

// One colour range. The classify shader takes the same values with hue and tolerance divided by
// 360, so 90 and 18 degrees become 0.25 and 0.05, and it marks a slot that is off with tolerance
// -1.
typedef struct QvvisSlot {
  int32_t on;
  float hue;  // degrees 0..360
  float tol;  // hue tolerance, degrees
  float lmin;
  float lmax;
} QvvisSlot;

// Every field is four bytes wide, so the record has no padding and offsets follow from the order
// of declaration. A field put in the middle would shift all later ones for callers already built;
// the end is the place that leaves the existing offsets alone.
typedef struct QvvisParams {
  uint32_t size;  // at least 196 for qvvis_set_params to take the record
  int32_t mode;
  float satMin;
  QvvisSlot slots[4];
  float contrast;
  float motionThresh;
  float bgTau;
  int32_t width;
  int32_t iso;
  float isoMargin;
  float holdMs;
  float spot;
  float skin;
  float stable;
  float zoom;
  float panX;
  float panY;
  int32_t keepSmall;
  int32_t abOn;
  float abTarget;
  float abTau;
  int32_t outOn;
  int32_t scaleAuto;
  float strokePx;
  float smoothMs;
  float slew;
  float minActive;
  float maxSpeed;
  float stillHoldMs;
  float fadeMs;
} QvvisParams;

// Used for each of the four colour objects and for motion. enabled and found are separate flags,
// so an object that is switched off can be told from one that is not seen.
typedef struct QvvisObject {
  int32_t enabled;
  int32_t found;
  float x;  // camera-frame pixels
  float y;
  float radius;
  float speed;  // camera-frame pixels per second
  float confirmMs;
} QvvisObject;

// The two eight-byte fields come first and so fall on aligned offsets 0 and 8.
typedef struct QvvisBallPacket {
  int64_t seq;
  double t;  // wall clock, ms since 1970
  int32_t active;
  float pos;
  float amp;
  float speed;
  float freq;  // -1: no stroke analysis; not positive: frequency unknown
  // Names the four bytes that would otherwise be silent padding: the fields end at 36 and the
  // eight-byte alignment rounds the record up to 40.
  uint32_t reserved;
} QvvisBallPacket;

// Holds two clocks: timeMs is monotonic and packet.t is wall time, so their difference says
// nothing. The objects array has as many entries as QvvisParams has slots.
typedef struct QvvisResult {
  uint32_t size;
  // Fills the gap after size so that the eight-byte seq starts at 8.
  uint32_t reserved;
  int64_t seq;
  double timeMs;
  int32_t mode;
  int32_t gpu;
  int32_t frameWidth;
  int32_t frameHeight;
  int32_t trackWidth;
  int32_t trackHeight;
  float cropX;
  float cropY;
  float cropSize;
  QvvisObject objects[4];
  QvvisObject motion;
  float motionFill;
  int32_t strokeValid;
  float axisDeg;
  float rangePx;
  float strokeHz;
  // Brings packet to offset 224, a multiple of eight, as its int64 member needs.
  uint32_t reserved2;
  QvvisBallPacket packet;
  float latencyMs;
  float procMs;
  float gain;
  float gainR;
  float gainG;
  float gainB;
  float luma;
  float fps;
} QvvisResult;

// Worth comparing with QVVIS_ABI_VERSION before the first record is exchanged, since a mismatch
// would otherwise show only as wrong field values.
QVVIS_EXPORT int32_t qvvis_abi_version(void);
// For callers in other languages, which the assertions below cannot check: they can compare these
// sizes with those of their own records.
QVVIS_EXPORT void qvvis_struct_sizes(int32_t* paramsSize, int32_t* resultSize);
// A starting point for changes, because qvvis_set_params takes a whole record and not single
// fields.
QVVIS_EXPORT void qvvis_default_params(QvvisParams* out);
// mode 1 asks for the GPU pipeline; null when the tracker cannot start.
QVVIS_EXPORT qvvis_tracker* qvvis_create(int32_t mode);
// Ends the ownership that qvvis_create gave to the caller.
QVVIS_EXPORT void qvvis_destroy(qvvis_tracker* tracker);
// Both formats use four bytes per pixel and differ only in the places of red and blue, so a wrong
// code swaps colours without any error. A timestamp from another clock would make latencyMs
// meaningless.
QVVIS_EXPORT void qvvis_push_frame(qvvis_tracker* tracker, const uint8_t* pixels, int32_t width,
                                   int32_t height, int32_t stride, int32_t format,
                                   double timestampMs);
// Monotonic milliseconds: the time base of timestampMs, timeMs and latencyMs.
QVVIS_EXPORT double qvvis_now_ms(void);
// A record with size left at 0 is not taken, and this function returns nothing to say so.
QVVIS_EXPORT void qvvis_set_params(qvvis_tracker* tracker, const QvvisParams* params);
// The callback receives just a seq and no user pointer, so one function shared by several trackers
// cannot tell from its argument which of them called.
QVVIS_EXPORT void qvvis_set_callback(qvvis_tracker* tracker, qvvis_result_callback fn);
// Use out only after a return of 1; on 0 no result was copied into it.
QVVIS_EXPORT int32_t qvvis_read_result(qvvis_tracker* tracker, QvvisResult* out);
// The return value is the size of the image and not a count of bytes copied, so compare it with
// capacity before using buf.
QVVIS_EXPORT int32_t qvvis_read_small(qvvis_tracker* tracker, uint8_t* buf, int32_t capacity,
                                      int32_t* width, int32_t* height);
QVVIS_EXPORT void qvvis_autotune_start(qvvis_tracker* tracker, int32_t durationMs);
QVVIS_EXPORT void qvvis_autotune_cancel(qvvis_tracker* tracker);
// Poll this until it gives QVVIS_AUTOTUNE_READY, then fetch the report.
QVVIS_EXPORT int32_t qvvis_autotune_state(qvvis_tracker* tracker, float* progress);
// A return above capacity means nothing was copied. For a report of 500 bytes, a call with no
// buffer and capacity 0 gives 501; a second call with 501 bytes gives 500, the length copied.
QVVIS_EXPORT int32_t qvvis_autotune_report(qvvis_tracker* tracker, uint8_t* buf, int32_t capacity);

#ifdef __cplusplus
}  // extern "C"
#endif

// The byte layout is the contract with the application: pin every offset.
QVVIS_STATIC_ASSERT(sizeof(QvvisSlot) == 20, "QvvisSlot size");
// Five fields of four bytes follow each other without a gap, which gives the 20 bytes above.
QVVIS_STATIC_ASSERT(offsetof(QvvisSlot, on) == 0, "QvvisSlot.on");
QVVIS_STATIC_ASSERT(offsetof(QvvisSlot, hue) == 4, "QvvisSlot.hue");
QVVIS_STATIC_ASSERT(offsetof(QvvisSlot, tol) == 8, "QvvisSlot.tol");
QVVIS_STATIC_ASSERT(offsetof(QvvisSlot, lmin) == 12, "QvvisSlot.lmin");
QVVIS_STATIC_ASSERT(offsetof(QvvisSlot, lmax) == 16, "QvvisSlot.lmax");

QVVIS_STATIC_ASSERT(sizeof(QvvisParams) == QVVIS_PARAMS_SIZE, "QvvisParams size");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, size) == 0, "QvvisParams.size");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, mode) == 4, "QvvisParams.mode");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, satMin) == 8, "QvvisParams.satMin");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, slots) == 12, "QvvisParams.slots");
// The slots start at 12 and take 4 * 20 bytes, so the next field is at 92.
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, contrast) == 92, "QvvisParams.contrast");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, motionThresh) == 96, "QvvisParams.motionThresh");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, bgTau) == 100, "QvvisParams.bgTau");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, width) == 104, "QvvisParams.width");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, iso) == 108, "QvvisParams.iso");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, isoMargin) == 112, "QvvisParams.isoMargin");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, holdMs) == 116, "QvvisParams.holdMs");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, spot) == 120, "QvvisParams.spot");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, skin) == 124, "QvvisParams.skin");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, stable) == 128, "QvvisParams.stable");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, zoom) == 132, "QvvisParams.zoom");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, panX) == 136, "QvvisParams.panX");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, panY) == 140, "QvvisParams.panY");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, keepSmall) == 144, "QvvisParams.keepSmall");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, abOn) == 148, "QvvisParams.abOn");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, abTarget) == 152, "QvvisParams.abTarget");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, abTau) == 156, "QvvisParams.abTau");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, outOn) == 160, "QvvisParams.outOn");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, scaleAuto) == 164, "QvvisParams.scaleAuto");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, strokePx) == 168, "QvvisParams.strokePx");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, smoothMs) == 172, "QvvisParams.smoothMs");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, slew) == 176, "QvvisParams.slew");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, minActive) == 180, "QvvisParams.minActive");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, maxSpeed) == 184, "QvvisParams.maxSpeed");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, stillHoldMs) == 188, "QvvisParams.stillHoldMs");
QVVIS_STATIC_ASSERT(offsetof(QvvisParams, fadeMs) == 192, "QvvisParams.fadeMs");

QVVIS_STATIC_ASSERT(sizeof(QvvisObject) == 28, "QvvisObject size");
QVVIS_STATIC_ASSERT(offsetof(QvvisObject, enabled) == 0, "QvvisObject.enabled");
QVVIS_STATIC_ASSERT(offsetof(QvvisObject, found) == 4, "QvvisObject.found");
QVVIS_STATIC_ASSERT(offsetof(QvvisObject, x) == 8, "QvvisObject.x");
QVVIS_STATIC_ASSERT(offsetof(QvvisObject, y) == 12, "QvvisObject.y");
QVVIS_STATIC_ASSERT(offsetof(QvvisObject, radius) == 16, "QvvisObject.radius");
QVVIS_STATIC_ASSERT(offsetof(QvvisObject, speed) == 20, "QvvisObject.speed");
QVVIS_STATIC_ASSERT(offsetof(QvvisObject, confirmMs) == 24, "QvvisObject.confirmMs");

// Two fields of eight bytes and six of four, reserved included: 16 + 24 = 40.
QVVIS_STATIC_ASSERT(sizeof(QvvisBallPacket) == 40, "QvvisBallPacket size");
QVVIS_STATIC_ASSERT(offsetof(QvvisBallPacket, seq) == 0, "QvvisBallPacket.seq");
QVVIS_STATIC_ASSERT(offsetof(QvvisBallPacket, t) == 8, "QvvisBallPacket.t");
QVVIS_STATIC_ASSERT(offsetof(QvvisBallPacket, active) == 16, "QvvisBallPacket.active");
QVVIS_STATIC_ASSERT(offsetof(QvvisBallPacket, pos) == 20, "QvvisBallPacket.pos");
QVVIS_STATIC_ASSERT(offsetof(QvvisBallPacket, amp) == 24, "QvvisBallPacket.amp");
QVVIS_STATIC_ASSERT(offsetof(QvvisBallPacket, speed) == 28, "QvvisBallPacket.speed");
QVVIS_STATIC_ASSERT(offsetof(QvvisBallPacket, freq) == 32, "QvvisBallPacket.freq");
QVVIS_STATIC_ASSERT(offsetof(QvvisBallPacket, reserved) == 36, "QvvisBallPacket.reserved");

QVVIS_STATIC_ASSERT(sizeof(QvvisResult) == QVVIS_RESULT_SIZE, "QvvisResult size");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, size) == 0, "QvvisResult.size");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, reserved) == 4, "QvvisResult.reserved");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, seq) == 8, "QvvisResult.seq");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, timeMs) == 16, "QvvisResult.timeMs");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, mode) == 24, "QvvisResult.mode");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, gpu) == 28, "QvvisResult.gpu");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, frameWidth) == 32, "QvvisResult.frameWidth");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, frameHeight) == 36, "QvvisResult.frameHeight");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, trackWidth) == 40, "QvvisResult.trackWidth");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, trackHeight) == 44, "QvvisResult.trackHeight");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, cropX) == 48, "QvvisResult.cropX");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, cropY) == 52, "QvvisResult.cropY");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, cropSize) == 56, "QvvisResult.cropSize");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, objects) == 60, "QvvisResult.objects");
// Four objects of 28 bytes after offset 60: 60 + 112 = 172.
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, motion) == 172, "QvvisResult.motion");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, motionFill) == 200, "QvvisResult.motionFill");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, strokeValid) == 204, "QvvisResult.strokeValid");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, axisDeg) == 208, "QvvisResult.axisDeg");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, rangePx) == 212, "QvvisResult.rangePx");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, strokeHz) == 216, "QvvisResult.strokeHz");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, reserved2) == 220, "QvvisResult.reserved2");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, packet) == 224, "QvvisResult.packet");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, latencyMs) == 264, "QvvisResult.latencyMs");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, procMs) == 268, "QvvisResult.procMs");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, gain) == 272, "QvvisResult.gain");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, gainR) == 276, "QvvisResult.gainR");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, gainG) == 280, "QvvisResult.gainG");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, gainB) == 284, "QvvisResult.gainB");
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, luma) == 288, "QvvisResult.luma");
// The last field ends at 296, a multiple of eight, so the record has no padding at its tail.
QVVIS_STATIC_ASSERT(offsetof(QvvisResult, fps) == 292, "QvvisResult.fps");
