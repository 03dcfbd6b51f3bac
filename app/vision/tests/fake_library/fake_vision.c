/* A stand-in for the tracker library, built by the tests in several
 * variants. Compile switches:
 *   FAKE_ABI_VERSION=n     what qvvis_abi_version answers (default 1)
 *   FAKE_RESULT_SIZE=n     the result size qvvis_struct_sizes reports (296)
 *   FAKE_MISSING_FUNCTION  leaves qvvis_autotune_report out
 *   FAKE_NULL_CREATE       qvvis_create answers null
 * The fake_ functions script it from the test. One tracker at a time is
 * enough for the tests; a handle is a pointer to a small record. */

#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

#include "quorvanta_vision.h"

#ifndef FAKE_ABI_VERSION
/* Imitates the tracker library with state that a test sets by hand; pushed frames are dropped. The
   qvvis_ functions work on the fields of a tracker record, while the fake_ functions fill those
   fields, read them back or raise callbacks from a second thread. The lock covers the result and
   the parameters, and atomics cover the callback and the worker's flags. The small image, autotune
   and report fields have neither, so they are to be scripted from the thread that reads them.
   Counters and the call log belong to the loaded library, outlive its trackers and are cleared by
   fake_reset. */
#define FAKE_ABI_VERSION 1
#endif
#ifndef FAKE_RESULT_SIZE
#define FAKE_RESULT_SIZE 296
#endif

/* Keeps the symbol reachable for dlsym even if the library is built with hidden visibility. */
#define FAKE_EXPORT __attribute__((visibility("default")))

struct qvvis_tracker {
  /* Atomic because the worker loads it on each round while another thread may store a new function
     or null. */
  _Atomic(qvvis_result_callback) callback;
  pthread_mutex_t lock;
  QvvisResult result;
  int hasResult;
  QvvisParams params;
  int paramsSet;
  unsigned char small[4096];
  int32_t smallSize, smallWidth, smallHeight;
  int32_t autotuneCode;
  float autotuneProgress;
  char report[4096];
  int32_t reportLength; /* -1: none */
  pthread_t worker;
  atomic_int workerRunning;
  atomic_int stopWorker;
  atomic_long workerCalls;
};

static atomic_int gCreates, gDestroys, gReadSmallCalls, gStateCalls, gOffMainDestroy;
/* The thread that last called fake_reset. qvvis_destroy compares itself with it, so the count of
   destroys off the main thread means something only after a reset on the test's own thread. */
static pthread_t gMainThread;
static char gLog[512];
static pthread_mutex_t gLogLock = PTHREAD_MUTEX_INITIALIZER;

static void note(const char* what) {
  pthread_mutex_lock(&gLogLock);
  /* The 2 is room for a space and the closing zero. A word that does not fit is dropped whole:
     with 505 characters logged, "destroy" gives 505 + 7 + 2 = 514, and the log stays as it is. */
  if (strlen(gLog) + strlen(what) + 2 < sizeof gLog) {
    if (gLog[0]) strcat(gLog, " ");
    strcat(gLog, what);
  }
  pthread_mutex_unlock(&gLogLock);
}

FAKE_EXPORT int32_t qvvis_abi_version(void) { return FAKE_ABI_VERSION; }

FAKE_EXPORT void qvvis_struct_sizes(int32_t* paramsSize, int32_t* resultSize) {
  /* The same number is the least record size that qvvis_set_params accepts, so the two must change
     together. */
  if (paramsSize) *paramsSize = 196;
  if (resultSize) *resultSize = FAKE_RESULT_SIZE;
}

FAKE_EXPORT void qvvis_default_params(QvvisParams* out) {
  if (out) memset(out, 0, sizeof *out);
}

FAKE_EXPORT double qvvis_now_ms(void) { return 0; }

FAKE_EXPORT void qvvis_push_frame(qvvis_tracker* t, const uint8_t* p, int32_t w, int32_t h,
                                  int32_t s, int32_t f, double ts) {
  (void)t, (void)p, (void)w, (void)h, (void)s, (void)f, (void)ts;
}

FAKE_EXPORT qvvis_tracker* qvvis_create(int32_t mode) {
#ifdef FAKE_NULL_CREATE
  (void)mode;
  return NULL;
#else
  /* A binding that passes another mode gets no tracker. */
  if (mode != 1) return NULL;
  qvvis_tracker* t = calloc(1, sizeof *t);
  pthread_mutex_init(&t->lock, NULL);
  /* calloc left this 0, which would mean an empty report that is ready. */
  t->reportLength = -1;
  atomic_fetch_add(&gCreates, 1);
  return t;
#endif
}

FAKE_EXPORT void qvvis_set_callback(qvvis_tracker* t, qvvis_result_callback fn) {
  if (!t) return;
  atomic_store(&t->callback, fn);
  /* Setting and clearing are logged as different words, so a test can see that the callback was
     off before the destroy. */
  note(fn ? "callback" : "callback-off");
}

FAKE_EXPORT void qvvis_destroy(qvvis_tracker* t) {
  if (!t) return;
  if (!pthread_equal(pthread_self(), gMainThread)) atomic_fetch_add(&gOffMainDestroy, 1);
  /* The worker uses the record on each round, so it is joined before the lock and the memory go.
     Callbacks can still arrive while this function waits, but none from the worker once it
     returns. */
  if (atomic_load(&t->workerRunning)) {
    atomic_store(&t->stopWorker, 1);
    pthread_join(t->worker, NULL);
  }
  note("destroy");
  pthread_mutex_destroy(&t->lock);
  free(t);
  atomic_fetch_add(&gDestroys, 1);
}

FAKE_EXPORT void qvvis_set_params(qvvis_tracker* t, const QvvisParams* p) {
  /* A record with too small a size field is ignored without an error; fake_params then still
     returns 0 if none was accepted before. */
  if (!t || !p || p->size < 196) return;
  pthread_mutex_lock(&t->lock);
  t->params = *p;
  t->paramsSet = 1;
  pthread_mutex_unlock(&t->lock);
}

FAKE_EXPORT int32_t qvvis_read_result(qvvis_tracker* t, QvvisResult* out) {
  if (!t || !out) return 0;
  pthread_mutex_lock(&t->lock);
  const int has = t->hasResult;
  if (has) *out = t->result;
  pthread_mutex_unlock(&t->lock);
  return has ? 1 : 0;
}

FAKE_EXPORT int32_t qvvis_read_small(qvvis_tracker* t, uint8_t* buf, int32_t capacity,
                                     int32_t* width, int32_t* height) {
  atomic_fetch_add(&gReadSmallCalls, 1);
  if (!t) return 0;
  /* The sizes are written and the full byte count returned even when nothing is copied, so a
     caller can measure first. With 32 bytes set, capacity 0 copies nothing and returns 32; a
     second call with capacity 32 gets the pixels. */
  if (width) *width = t->smallWidth;
  if (height) *height = t->smallHeight;
  if (buf && capacity >= t->smallSize) memcpy(buf, t->small, (size_t)t->smallSize);
  return t->smallSize;
}

FAKE_EXPORT void qvvis_autotune_start(qvvis_tracker* t, int32_t durationMs) {
  (void)durationMs;
  if (t) t->autotuneCode = 1;
}

FAKE_EXPORT void qvvis_autotune_cancel(qvvis_tracker* t) {
  if (t) t->autotuneCode = 0;
}

FAKE_EXPORT int32_t qvvis_autotune_state(qvvis_tracker* t, float* progress) {
  atomic_fetch_add(&gStateCalls, 1);
  if (!t) return 0;
  if (progress) *progress = t->autotuneProgress;
  return t->autotuneCode;
}

#ifndef FAKE_MISSING_FUNCTION
FAKE_EXPORT int32_t qvvis_autotune_report(qvvis_tracker* t, uint8_t* buf, int32_t capacity) {
  if (!t || t->reportLength < 0) return -1;
  /* Too little room returns the size needed with the closing zero, while success returns the
     length without it. A report of 10 bytes gives 11 for a capacity of 10, and 10 for a capacity
     of 11, so with a real buffer a result below the capacity means success. */
  if (!buf || capacity < t->reportLength + 1) return t->reportLength + 1;
  memcpy(buf, t->report, (size_t)t->reportLength);
  buf[t->reportLength] = 0;
  return t->reportLength;
}
#endif

/* --- scripting --- */

FAKE_EXPORT void fake_reset(void) {
  gMainThread = pthread_self();
  /* Trackers keep their state through a reset; only the counters and the log of the library start
     again. */
  atomic_store(&gCreates, 0);
  atomic_store(&gDestroys, 0);
  atomic_store(&gReadSmallCalls, 0);
  atomic_store(&gStateCalls, 0);
  atomic_store(&gOffMainDestroy, 0);
  pthread_mutex_lock(&gLogLock);
  gLog[0] = 0;
  pthread_mutex_unlock(&gLogLock);
}

FAKE_EXPORT int fake_creates(void) { return atomic_load(&gCreates); }
FAKE_EXPORT int fake_destroys(void) { return atomic_load(&gDestroys); }
FAKE_EXPORT int fake_destroys_off_main(void) { return atomic_load(&gOffMainDestroy); }
FAKE_EXPORT int fake_read_small_calls(void) { return atomic_load(&gReadSmallCalls); }
FAKE_EXPORT int fake_state_calls(void) { return atomic_load(&gStateCalls); }

FAKE_EXPORT void fake_log(char* out, int capacity) {
  pthread_mutex_lock(&gLogLock);
  strncpy(out, gLog, (size_t)capacity - 1);
  /* strncpy writes no closing zero when the text fills the space, so it is set here. The capacity
     must be at least 1. */
  out[capacity - 1] = 0;
  pthread_mutex_unlock(&gLogLock);
}

FAKE_EXPORT void fake_set_result(qvvis_tracker* t, const QvvisResult* r) {
  pthread_mutex_lock(&t->lock);
  t->result = *r;
  t->hasResult = 1;
  pthread_mutex_unlock(&t->lock);
}

FAKE_EXPORT int fake_params(qvvis_tracker* t, QvvisParams* out) {
  pthread_mutex_lock(&t->lock);
  const int set = t->paramsSet;
  *out = t->params;
  pthread_mutex_unlock(&t->lock);
  return set;
}

FAKE_EXPORT void fake_set_small(qvvis_tracker* t, int32_t width, int32_t height, int32_t size) {
  t->smallWidth = width;
  t->smallHeight = height;
  t->smallSize = size;
  for (int32_t i = 0; i < size && i < (int32_t)sizeof t->small; ++i) t->small[i] = (unsigned char)i;
}

FAKE_EXPORT void fake_set_autotune(qvvis_tracker* t, int32_t code, float progress) {
  t->autotuneCode = code;
  t->autotuneProgress = progress;
}

FAKE_EXPORT void fake_set_report(qvvis_tracker* t, const char* bytes, int32_t length) {
  /* Lengths from 0 to 4095 are stored; another length also removes the report that was there. */
  if (length < 0 || length >= (int32_t)sizeof t->report) {
    t->reportLength = -1;
    return;
  }
  memcpy(t->report, bytes, (size_t)length);
  t->reportLength = length;
}

struct Notifications {
  qvvis_tracker* tracker;
  const int64_t* seqs;
  int count;
};

static void* notify(void* arg) {
  struct Notifications* n = arg;
  qvvis_result_callback cb = atomic_load(&n->tracker->callback);
  for (int i = 0; i < n->count; ++i) {
    if (cb) cb(n->seqs[i]);
  }
  return NULL;
}

/* Calls the callback with the given seqs from a thread of the tracker's. */
FAKE_EXPORT void fake_notify(qvvis_tracker* t, const int64_t* seqs, int count) {
  /* Lives on this stack frame, which the join below keeps valid for the thread. After the join the
     callbacks have returned as well, so the test can check their effect at once. */
  struct Notifications n = {t, seqs, count};
  pthread_t thread;
  pthread_create(&thread, NULL, notify, &n);
  pthread_join(thread, NULL);
}

static void* work(void* arg) {
  qvvis_tracker* t = arg;
  int64_t seq = 0;
  while (!atomic_load(&t->stopWorker)) {
    /* Loaded anew on each round, so a cleared callback ends the calls from the next round on; one
       that was already loaded may still run. */
    qvvis_result_callback cb = atomic_load(&t->callback);
    if (cb) cb(++seq);
    atomic_fetch_add(&t->workerCalls, 1);
    sched_yield();
  }
  return NULL;
}

/* A worker that calls back without pause until qvvis_destroy joins it. */
FAKE_EXPORT void fake_start_worker(qvvis_tracker* t) {
  /* qvvis_destroy reads this flag to decide whether there is a thread to join. */
  atomic_store(&t->workerRunning, 1);
  pthread_create(&t->worker, NULL, work, t);
}

FAKE_EXPORT long fake_worker_calls(qvvis_tracker* t) { return atomic_load(&t->workerCalls); }
