#pragma once

// The capture thread's work on one sample: its rows into one reused BGRA
// buffer, then the tracker and the frame sink.

#include <gst/video/video.h>

#include <cstdint>
#include <vector>

#include "capture/camera_capture.h"

namespace qv::vision {

class CaptureFrame {
 public:
  // The negotiated BGRA format; sizes the buffer once.
  explicit CaptureFrame(const GstVideoInfo& info);

  // False (and the sample dropped) when it cannot be mapped or is smaller
  // than the negotiated frame.
  bool copy(GstSample* sample);
  void deliver(uint64_t tracker, const FrameSink& sink, double nowMs) const;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  const uint8_t* data() const { return pixels_.data(); }

 private:
  GstVideoInfo info_;
  int32_t width_;
  int32_t height_;
  std::vector<uint8_t> pixels_;
};

}  // namespace qv::vision
