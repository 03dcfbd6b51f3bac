#pragma once

// Small owners and helpers over GStreamer's C objects.

#include <gst/gst.h>

#include <cstdint>
#include <string>

namespace qv::vision {

// gst_init once per process; false when GStreamer cannot start.
bool ensureGstreamer();

template <typename T, void (*Free)(T*)>
class GPtr {
 public:
  GPtr() = default;
  explicit GPtr(T* p) : p_(p) {}
  GPtr(const GPtr&) = delete;
  GPtr& operator=(const GPtr&) = delete;
  GPtr(GPtr&& o) noexcept : p_(o.release()) {}
  GPtr& operator=(GPtr&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~GPtr() { reset(); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T* release() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  void reset(T* p = nullptr) {
    if (p_ != nullptr) Free(p_);
    p_ = p;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

inline void unrefObject(GstObject* o) {
  gst_object_unref(o);
}
inline void unrefElement(GstElement* e) {
  gst_object_unref(e);
}
inline void unrefCaps(GstCaps* c) {
  gst_caps_unref(c);
}
inline void unrefMessage(GstMessage* m) {
  gst_message_unref(m);
}
inline void unrefSample(GstSample* s) {
  gst_sample_unref(s);
}
inline void freeError(GError* e) {
  g_error_free(e);
}

using ElementPtr = GPtr<GstElement, unrefElement>;
using CapsPtr = GPtr<GstCaps, unrefCaps>;
using MessagePtr = GPtr<GstMessage, unrefMessage>;
using SamplePtr = GPtr<GstSample, unrefSample>;
using ErrorPtr = GPtr<GError, freeError>;

// The error of an error message, or null for any other message.
ErrorPtr messageError(GstMessage* message);

}  // namespace qv::vision
