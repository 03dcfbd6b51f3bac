/* Test-only exports of libhapticore_script.so: the library's exported
 * interface over a scripted engine task instead of the real engine. The
 * scripted task answers its initialisation as planned, records every
 * command it executes, and pushes events or clears its running flag when a
 * command it was told about arrives. Hosts' tests use it to reach every
 * status and failure path of the interface without toys. */
#ifndef HAPTICORE_SCRIPT_H
#define HAPTICORE_SCRIPT_H

#include "hapticore/hapticore.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How the engines created from now on answer their initialisation. */
enum {
  HAPTICORE_SCRIPT_INIT_OK = 0,    /* success */
  HAPTICORE_SCRIPT_INIT_FAIL = 1,  /* failure with the given text */
  HAPTICORE_SCRIPT_INIT_SILENT = 2 /* no answer; ends once told to shut down */
};

/* hang_ms: after shutdown is asked (or after a failure reply), the engine
 * keeps its task alive this long before it ends (a hung engine). */
HAPTICORE_API void hapticore_script_plan(uint32_t init_mode, const char* failure_text,
                                         uint32_t hang_ms);

/* While stalled, the engine takes no command out of its lanes. */
HAPTICORE_API int32_t hapticore_script_stall(HapticoreEngine engine, int32_t stalled);

typedef struct HapticoreScriptCommand {
  uint32_t number;
  uint32_t a, b, c, d;
} HapticoreScriptCommand;

/* Copies up to capacity executed commands in execution order; returns how
 * many were executed in all (or -1 / -10). */
HAPTICORE_API int32_t hapticore_script_commands(HapticoreEngine engine, HapticoreScriptCommand* out,
                                                uint32_t capacity);
/* How often every output was silenced (stop all, the overflow drain). */
HAPTICORE_API int32_t hapticore_script_silence_count(HapticoreEngine engine);

/* Pushes an event as the engine would (shedding rules included). */
HAPTICORE_API int32_t hapticore_script_push_event(HapticoreEngine engine,
                                                  const ToyEventStruct* event);

enum {
  HAPTICORE_SCRIPT_ACTION_PUSH_EVENT = 1,   /* push the given event */
  HAPTICORE_SCRIPT_ACTION_CLEAR_RUNNING = 2 /* stop serving: running flag cleared */
};
/* When command `number` is executed, do the action (several per command
 * run in the order given). */
HAPTICORE_API int32_t hapticore_script_on_command(HapticoreEngine engine, uint32_t number,
                                                  uint32_t action, const ToyEventStruct* event);

/* Puts a device into the snapshot (replacing one with the same id);
 * sensors[i] belongs to the feature whose index is its feature_index. */
HAPTICORE_API int32_t hapticore_script_put_device(HapticoreEngine engine,
                                                  const ToyDeviceStruct* device,
                                                  const ToyFeatureStruct* features,
                                                  uint32_t feature_count,
                                                  const ToySensorStruct* sensors,
                                                  uint32_t sensor_count, uint64_t hardware_id);
HAPTICORE_API int32_t hapticore_script_remove_device(HapticoreEngine engine, uint32_t device);

#ifdef __cplusplus
}
#endif

#endif /* HAPTICORE_SCRIPT_H */
