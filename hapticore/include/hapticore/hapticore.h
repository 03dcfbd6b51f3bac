/* The C interface of libhapticore.so: toy engines that discover, connect and
 * drive Bluetooth LE toys on their own threads.
 *
 * A host creates an engine, then only queues numbered commands (stops go to
 * a priority lane) and polls fixed-size event records. Device, feature and
 * sensor descriptions are copied on demand from the engine's snapshot.
 * Every function may be called from any thread; none throws, blocks for
 * long or calls back into the caller, except hapticore_create (waits up to
 * 10 s), hapticore_destroy (waits up to 2.5 s) and the log sink (called on
 * engine threads). All multi-byte fields are little-endian; text fields are
 * NUL-terminated UTF-8, cut before a character that does not fit and filled
 * with zero bytes. A record is written whole on success and not at all on
 * failure. */
#ifndef HAPTICORE_H
#define HAPTICORE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(HAPTICORE_BUILDING)
#define HAPTICORE_API __attribute__((visibility("default")))
#else
#define HAPTICORE_API
#endif

#define TOY_ABI_VERSION 4u

/* ---- Engine handle ----
 * Low 8 bits: slot number + 1 (1..255); upper 56 bits: the slot's
 * generation. 0 is never a handle. A destroyed handle stays invalid even
 * when its slot is reused. */
typedef uintptr_t HapticoreEngine;

/* ---- Status codes ---- */
enum {
  TOY_OK = 0,                 /* done: command queued, record written */
  TOY_EVENT_WRITTEN = 1,      /* toy_poll_event: one event written */
  TOY_ERR_NULL = -1,          /* a required output pointer is NULL, or the handle is 0 */
  TOY_ERR_TYPE = -2,          /* unknown output type or sensor type */
  TOY_ERR_LANE_FULL = -3,     /* command dropped and counted (toy_dropped_commands) */
  TOY_ERR_UNKNOWN = -4,       /* unknown device, feature or sensor position */
  TOY_ERR_CREATE = -5,        /* creation failed (class 0 or 4..10, or too many engines) */
  TOY_ERR_PERMISSION = -6,    /* creation failed with class 1 */
  TOY_ERR_BLUETOOTH_OFF = -7, /* creation failed with class 2 */
  TOY_ERR_NO_ADAPTER = -8,    /* creation failed with class 3 */
  TOY_ERR_NOT_RUNNING = -9,   /* engine stopped; stops and disconnect are queued anyway */
  TOY_ERR_HANDLE = -10        /* stale or invalid handle */
};

/* ---- Error classes (event value of kinds 4 and 9) ---- */
enum {
  TOY_CLASS_OTHER = 0,
  TOY_CLASS_PERMISSION = 1,
  TOY_CLASS_BLUETOOTH_OFF = 2,
  TOY_CLASS_NO_ADAPTER = 3,
  TOY_CLASS_BUSY = 4,
  TOY_CLASS_OUT_OF_RANGE = 5,
  TOY_CLASS_DISCONNECTED = 6,
  TOY_CLASS_WRITE_FAILED = 7,
  TOY_CLASS_TIMED_OUT = 8,
  TOY_CLASS_UNSUPPORTED = 9,
  TOY_CLASS_ENGINE = 10
};

/* ---- Output types ---- */
enum {
  TOY_OUTPUT_VIBRATE = 1,
  TOY_OUTPUT_ROTATE = 2,
  TOY_OUTPUT_OSCILLATE = 3,
  TOY_OUTPUT_CONSTRICT = 4,
  TOY_OUTPUT_TEMPERATURE = 5,
  TOY_OUTPUT_LED = 6,
  TOY_OUTPUT_POSITION = 7,
  TOY_OUTPUT_POSITION_WITH_DURATION = 8,
  TOY_OUTPUT_SPRAY = 9
};

/* ---- Sensor types ---- */
enum {
  TOY_SENSOR_BATTERY = 1,
  TOY_SENSOR_RSSI = 2,
  TOY_SENSOR_BUTTON = 3,
  TOY_SENSOR_PRESSURE = 4,
  TOY_SENSOR_DEPTH = 5,
  TOY_SENSOR_POSITION = 6
};

/* Ranges a sensor record carries when the device gives none. */
#define TOY_BATTERY_RANGE_MIN 0
#define TOY_BATTERY_RANGE_MAX 100
#define TOY_RSSI_RANGE_MIN (-128)
#define TOY_RSSI_RANGE_MAX 127
#define TOY_BUTTON_RANGE_MIN 0
#define TOY_BUTTON_RANGE_MAX 1
#define TOY_OTHER_RANGE_MIN 0
#define TOY_OTHER_RANGE_MAX 2147483647

/* ---- Command numbers ----
 * Each queuing function builds {u32 command, u32 a, b, c, d}. Commands 1..9
 * are outputs (the number is the output type); 10, 11 and 20 travel in the
 * priority lane, every other one in the normal lane. */
enum {
  TOY_CMD_STOP_DEVICE = 10, /* a = device */
  TOY_CMD_STOP_ALL = 11,
  TOY_CMD_READ_BATTERY = 12, /* a = device */
  TOY_CMD_READ_SENSOR = 13,  /* a = sensor type, b = device, c = feature index */
  TOY_CMD_SUBSCRIBE = 14,    /* as 13 */
  TOY_CMD_UNSUBSCRIBE = 15,  /* as 13 */
  TOY_CMD_SCAN_USER = 16,    /* a scan the user asked for */
  TOY_CMD_SCAN_AUTO = 17,    /* a background rescan */
  TOY_CMD_STOP_SCAN = 18,
  TOY_CMD_SET_ENABLED = 19, /* a = device, b = 0/1 */
  TOY_CMD_DISCONNECT = 20,  /* a = device */
  TOY_CMD_SHUTDOWN = 21     /* queued by hapticore_destroy only */
};

#define TOY_NORMAL_LANE_CAPACITY 1024u
#define TOY_PRIORITY_LANE_CAPACITY 256u
#define TOY_READING_LANE_CAPACITY 512u
#define TOY_EVENT_REFUSE_AT 4096u
#define TOY_EVENT_SHED_AT 8192u

/* ---- Event kinds ---- */
enum {
  TOY_EVENT_DEVICE_ADDED = 1, /* text = device name */
  TOY_EVENT_DEVICE_REMOVED = 2,
  TOY_EVENT_SCAN_FINISHED = 3, /* device 0 */
  TOY_EVENT_ERROR = 4,         /* value = class, code = operation (below), text */
  TOY_EVENT_BATTERY = 5,       /* value = percent */
  TOY_EVENT_WATCHDOG = 6,
  TOY_EVENT_ENGINE_STOPPED = 7, /* device 0; value 1 after a failure, 0 orderly */
  TOY_EVENT_ENABLED = 8,        /* value 1 enabled, 0 disabled */
  TOY_EVENT_STOP_FAILING = 9,   /* value = class, code 3 device / 4 all, text */
  TOY_EVENT_STOP_ENDED = 10,    /* value 0 stopped, 1 given up: gone */
  TOY_EVENT_READING = 11,       /* value = reading, code = TOY_READING_CODE */
  TOY_EVENT_SUBSCRIPTION = 12,  /* value 0 off, 1 on, 2 on again after a reconnect */
  TOY_EVENT_DISCONNECTED = 13,  /* value 0 disconnected, 1 device not known */
  TOY_EVENT_ADAPTER = 14        /* device 0xFFFFFFFF; value 0 usable, 2 Bluetooth off, 3 none */
};

/* Device field of events that concern no single device (kinds 4, 9, 10). */
#define TOY_NO_DEVICE 0xFFFFFFFFu

/* Operations in the low byte of a kind 4 code. */
enum {
  TOY_OP_OUTPUT = 1,          /* level outputs */
  TOY_OP_POSITION_OUTPUT = 2, /* bits 8-31: feature index */
  TOY_OP_STOP_DEVICE = 3,
  TOY_OP_STOP_ALL = 4,
  TOY_OP_BATTERY = 5,
  TOY_OP_SCAN = 6,
  TOY_OP_SENSOR_READ = 7,      /* bits 8-23: feature index, bits 24-31: sensor type */
  TOY_OP_SENSOR_SUBSCRIBE = 8, /* as 7; also unsubscribe */
  TOY_OP_DISCONNECT = 9
};

/* Code layouts. */
#define TOY_POSITION_ERROR_CODE(feature) (2u | ((uint32_t)(feature) << 8))
#define TOY_SENSOR_ERROR_CODE(op, feature, type) \
  ((uint32_t)(op) | (((uint32_t)(feature)&0xFFFFu) << 8) | ((uint32_t)(type) << 24))
#define TOY_READING_CODE(type, feature) ((uint32_t)(type) | (((uint32_t)(feature)&0x7FFFFFu) << 8))
#define TOY_READING_ONE_SHOT 0x80000000u

/* ---- Records ---- */

/* Read-only input of hapticore_create. A field is read only when
 * struct_size covers it; a field not read, and a numeric setting of 0,
 * takes its default. NULL or struct_size < 8 means all defaults. */
typedef struct ToyConfigStruct {
  uint32_t struct_size;
  uint32_t rate_limit_hz;         /* 0 -> 30; stored clamped to 1..1000 */
  uint32_t watchdog_ms;           /* 0 = off (default) */
  uint32_t flags;                 /* bit 0: use Bluetooth LE (default on) */
  const char* simulated_devices;  /* NULL, or names separated by "," */
  uint32_t stop_retry_first_ms;   /* 0 -> 50 */
  uint32_t stop_retry_max_ms;     /* 0 -> 1000 */
  uint32_t call_timeout_ms;       /* 0 -> 2000; 0xFFFFFFFF = no limit */
  uint32_t sensor_rate_hz;        /* 0 -> 30; used clamped to 1..1000 */
  uint32_t sensor_retries;        /* 0 -> 2; 0xFFFFFFFF = no retries */
  uint32_t sensor_retry_first_ms; /* 0 -> 50; doubled per retry, at most 2000 */
} ToyConfigStruct;

#define TOY_CONFIG_USE_BLUETOOTH 0x1u
#define TOY_CONFIG_NO_LIMIT 0xFFFFFFFFu

typedef struct ToyEventStruct {
  uint32_t kind;
  uint32_t device;
  int32_t value;
  uint32_t code;
  char text[96];
} ToyEventStruct;

typedef struct ToyDeviceStruct {
  uint32_t id;
  uint32_t feature_count;
  uint8_t connected;
  uint8_t enabled;
  uint16_t reserved;
  int32_t battery; /* percent; -1 = not known */
  char name[64];
  char display_name[64];
} ToyDeviceStruct;

typedef struct ToyOutputCapsStruct {
  uint32_t output_type;
  int32_t range_min;
  int32_t range_max;
  uint32_t max_duration_ms; /* output type 8 only */
} ToyOutputCapsStruct;

#define TOY_MAX_OUTPUTS_PER_FEATURE 9u

typedef struct ToyFeatureStruct {
  uint32_t index;
  uint32_t sensor_mask; /* bit (t - 1) for every sensor type t */
  uint32_t output_count;
  uint32_t sensor_count;
  ToyOutputCapsStruct outputs[9]; /* ascending output type; unused entries zero */
  char description[64];
} ToyFeatureStruct;

#define TOY_SENSOR_READABLE 0x1u
#define TOY_SENSOR_SUBSCRIBABLE 0x2u

typedef struct ToySensorStruct {
  uint32_t feature_index;
  uint32_t sensor_type;
  int32_t range_min;
  int32_t range_max;
  uint32_t flags;
  uint32_t reserved;
  char description[64];
} ToySensorStruct;

/* Log sink: level 0 error, 1 warn, 2 info, 3 debug; the line is valid only
 * during the call. Called on engine threads; it must return promptly. */
typedef void (*ToyLogSink)(uint32_t level, const char* line);

/* ---- Library and engine ---- */
HAPTICORE_API uint32_t toy_abi_version(void);
HAPTICORE_API int32_t hapticore_create(const ToyConfigStruct* config, HapticoreEngine* out_engine,
                                       char* error_text, uint32_t error_capacity);
HAPTICORE_API void hapticore_destroy(HapticoreEngine engine);
/* As destroy, without waiting: the engine shuts down on its own threads
   (stops its toys, closes their links) and the process's exit waits for
   them. For a host that is going away itself. */
HAPTICORE_API void hapticore_release(HapticoreEngine engine);
HAPTICORE_API int32_t hapticore_running(HapticoreEngine engine);
HAPTICORE_API int32_t toy_set_rate_limit_hz(HapticoreEngine engine, uint32_t hz);
HAPTICORE_API int32_t toy_set_watchdog_ms(HapticoreEngine engine, uint32_t ms);
HAPTICORE_API void toy_set_log_sink(ToyLogSink sink);

/* ---- Commands (0 queued, -3 lane full, -9 not running, -1/-10 handle) ---- */
HAPTICORE_API int32_t toy_start_scan(HapticoreEngine engine);
HAPTICORE_API int32_t toy_start_scan_ex(HapticoreEngine engine, uint32_t flags);
HAPTICORE_API int32_t toy_stop_scan(HapticoreEngine engine);
HAPTICORE_API int32_t toy_send_scalar(HapticoreEngine engine, uint32_t device, uint32_t feature,
                                      uint32_t output_type, float value);
HAPTICORE_API int32_t toy_send_rotate(HapticoreEngine engine, uint32_t device, uint32_t feature,
                                      float speed, int32_t clockwise);
HAPTICORE_API int32_t toy_send_linear(HapticoreEngine engine, uint32_t device, uint32_t feature,
                                      float position, uint32_t duration_ms);
HAPTICORE_API int32_t toy_stop_device(HapticoreEngine engine, uint32_t device);
HAPTICORE_API int32_t toy_stop_all(HapticoreEngine engine);
HAPTICORE_API int32_t toy_read_battery(HapticoreEngine engine, uint32_t device);
HAPTICORE_API int32_t toy_read_sensor(HapticoreEngine engine, uint32_t device, uint32_t feature,
                                      uint32_t sensor_type);
HAPTICORE_API int32_t toy_subscribe_sensor(HapticoreEngine engine, uint32_t device,
                                           uint32_t feature, uint32_t sensor_type);
HAPTICORE_API int32_t toy_unsubscribe_sensor(HapticoreEngine engine, uint32_t device,
                                             uint32_t feature, uint32_t sensor_type);
HAPTICORE_API int32_t toy_set_device_enabled(HapticoreEngine engine, uint32_t device,
                                             int32_t enabled);
HAPTICORE_API int32_t toy_disconnect_device(HapticoreEngine engine, uint32_t device);

/* ---- Events and records ---- */
HAPTICORE_API int32_t toy_poll_event(HapticoreEngine engine, ToyEventStruct* out);
HAPTICORE_API int32_t toy_device_count(HapticoreEngine engine);
HAPTICORE_API int32_t toy_device_get(HapticoreEngine engine, uint32_t position,
                                     ToyDeviceStruct* out);
HAPTICORE_API int32_t toy_device_hw_id(HapticoreEngine engine, uint32_t device, uint64_t* out);
HAPTICORE_API int32_t toy_feature_get(HapticoreEngine engine, uint32_t device, uint32_t position,
                                      ToyFeatureStruct* out);
HAPTICORE_API int32_t toy_sensor_count(HapticoreEngine engine, uint32_t device);
HAPTICORE_API int32_t toy_sensor_get(HapticoreEngine engine, uint32_t device, uint32_t position,
                                     ToySensorStruct* out);

/* ---- Counters (monotonic; 0 for a bad handle) ---- */
HAPTICORE_API uint64_t toy_dropped_commands(HapticoreEngine engine);
HAPTICORE_API uint64_t toy_rejected_commands(HapticoreEngine engine);
HAPTICORE_API uint64_t toy_dropped_events(HapticoreEngine engine);

#ifdef __cplusplus
} /* extern "C" */
#define HAPTICORE_ASSERT(cond, what) static_assert(cond, what)
#else
#define HAPTICORE_ASSERT(cond, what) _Static_assert(cond, what)
#endif

/* The layouts are fixed: every size and offset is checked. */
HAPTICORE_ASSERT(sizeof(ToyConfigStruct) == 48, "ToyConfigStruct");
HAPTICORE_ASSERT(offsetof(ToyConfigStruct, rate_limit_hz) == 4, "rate_limit_hz");
HAPTICORE_ASSERT(offsetof(ToyConfigStruct, watchdog_ms) == 8, "watchdog_ms");
HAPTICORE_ASSERT(offsetof(ToyConfigStruct, flags) == 12, "flags");
HAPTICORE_ASSERT(offsetof(ToyConfigStruct, simulated_devices) == 16, "simulated_devices");
HAPTICORE_ASSERT(offsetof(ToyConfigStruct, stop_retry_first_ms) == 24, "stop_retry_first_ms");
HAPTICORE_ASSERT(offsetof(ToyConfigStruct, stop_retry_max_ms) == 28, "stop_retry_max_ms");
HAPTICORE_ASSERT(offsetof(ToyConfigStruct, call_timeout_ms) == 32, "call_timeout_ms");
HAPTICORE_ASSERT(offsetof(ToyConfigStruct, sensor_rate_hz) == 36, "sensor_rate_hz");
HAPTICORE_ASSERT(offsetof(ToyConfigStruct, sensor_retries) == 40, "sensor_retries");
HAPTICORE_ASSERT(offsetof(ToyConfigStruct, sensor_retry_first_ms) == 44, "sensor_retry_first_ms");

HAPTICORE_ASSERT(sizeof(ToyEventStruct) == 112, "ToyEventStruct");
HAPTICORE_ASSERT(offsetof(ToyEventStruct, device) == 4, "device");
HAPTICORE_ASSERT(offsetof(ToyEventStruct, value) == 8, "value");
HAPTICORE_ASSERT(offsetof(ToyEventStruct, code) == 12, "code");
HAPTICORE_ASSERT(offsetof(ToyEventStruct, text) == 16, "text");

HAPTICORE_ASSERT(sizeof(ToyDeviceStruct) == 144, "ToyDeviceStruct");
HAPTICORE_ASSERT(offsetof(ToyDeviceStruct, feature_count) == 4, "feature_count");
HAPTICORE_ASSERT(offsetof(ToyDeviceStruct, connected) == 8, "connected");
HAPTICORE_ASSERT(offsetof(ToyDeviceStruct, enabled) == 9, "enabled");
HAPTICORE_ASSERT(offsetof(ToyDeviceStruct, reserved) == 10, "reserved");
HAPTICORE_ASSERT(offsetof(ToyDeviceStruct, battery) == 12, "battery");
HAPTICORE_ASSERT(offsetof(ToyDeviceStruct, name) == 16, "name");
HAPTICORE_ASSERT(offsetof(ToyDeviceStruct, display_name) == 80, "display_name");

HAPTICORE_ASSERT(sizeof(ToyOutputCapsStruct) == 16, "ToyOutputCapsStruct");
HAPTICORE_ASSERT(offsetof(ToyOutputCapsStruct, range_min) == 4, "range_min");
HAPTICORE_ASSERT(offsetof(ToyOutputCapsStruct, range_max) == 8, "range_max");
HAPTICORE_ASSERT(offsetof(ToyOutputCapsStruct, max_duration_ms) == 12, "max_duration_ms");

HAPTICORE_ASSERT(sizeof(ToyFeatureStruct) == 224, "ToyFeatureStruct");
HAPTICORE_ASSERT(offsetof(ToyFeatureStruct, sensor_mask) == 4, "sensor_mask");
HAPTICORE_ASSERT(offsetof(ToyFeatureStruct, output_count) == 8, "output_count");
HAPTICORE_ASSERT(offsetof(ToyFeatureStruct, sensor_count) == 12, "sensor_count");
HAPTICORE_ASSERT(offsetof(ToyFeatureStruct, outputs) == 16, "outputs");
HAPTICORE_ASSERT(offsetof(ToyFeatureStruct, description) == 160, "description");

HAPTICORE_ASSERT(sizeof(ToySensorStruct) == 88, "ToySensorStruct");
HAPTICORE_ASSERT(offsetof(ToySensorStruct, sensor_type) == 4, "sensor_type");
HAPTICORE_ASSERT(offsetof(ToySensorStruct, range_min) == 8, "range_min");
HAPTICORE_ASSERT(offsetof(ToySensorStruct, range_max) == 12, "range_max");
HAPTICORE_ASSERT(offsetof(ToySensorStruct, flags) == 16, "flags");
HAPTICORE_ASSERT(offsetof(ToySensorStruct, reserved) == 20, "reserved");
HAPTICORE_ASSERT(offsetof(ToySensorStruct, description) == 24, "description");
#undef HAPTICORE_ASSERT

#endif /* HAPTICORE_H */
