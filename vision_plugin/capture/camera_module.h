#pragma once

// The entry table of libquorvanta_vision_capture.so, the only library of the
// vision plug-in that links GStreamer. The plug-in opens it at the first
// camera start or listing.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Raised whenever the table or the meaning of an entry changes.
#define QV_CAMERA_MODULE_VERSION 1u
#define QV_CAMERA_MODULE_ENTRY "qv_camera_module_table"

typedef struct qv_camera_capture qv_camera_capture;

// The plug-in's tracker interface, which the capture feeds.
typedef struct qv_camera_host {
  void (*push_frame)(uint64_t tracker, const uint8_t* bgra, int32_t width, int32_t height,
                     int32_t stride, double timestamp_ms);
  double (*now_ms)(void);
} qv_camera_host;

typedef void (*qv_camera_frame_fn)(void* context, const uint8_t* bgra, int32_t width,
                                   int32_t height);
typedef void (*qv_camera_text_fn)(void* context, const char* text);
typedef void (*qv_camera_device_fn)(void* context, const char* id, const char* name);

typedef struct qv_camera_request {
  const char* camera_id;  // empty: the first device
  int32_t width;
  int32_t height;
  int32_t fps;
  uint64_t tracker;          // a qvvis_ handle or 0
  qv_camera_frame_fn frame;  // on the capture thread; may be null
  void* frame_context;
} qv_camera_request;

typedef struct qv_camera_started {
  int32_t width;
  int32_t height;
  double fps;
} qv_camera_started;

typedef struct qv_camera_module {
  uint32_t version;  // QV_CAMERA_MODULE_VERSION
  // The machine's V4L2 cameras; host is kept for the capture's life. Null
  // when out of memory.
  qv_camera_capture* (*create)(const qv_camera_host* host, int32_t open_timeout_ms,
                               int32_t pull_slice_ms);
  void (*destroy)(qv_camera_capture* capture);
  // 1 started (info filled, text given the mode's code), 0 failed (text
  // given the error). Blocks while the camera opens.
  int32_t (*start)(qv_camera_capture* capture, const qv_camera_request* request,
                   qv_camera_started* info, qv_camera_text_fn text, void* text_context);
  void (*stop)(qv_camera_capture* capture);
  void (*request_auto_lock)(qv_camera_capture* capture, int32_t locked);
  void (*fault_text)(const qv_camera_capture* capture, qv_camera_text_fn text, void* context);
  void (*list_devices)(qv_camera_capture* capture, qv_camera_device_fn device, void* context);
} qv_camera_module;

typedef const qv_camera_module* (*qv_camera_module_fn)(void);

#ifdef __cplusplus
}
#endif
