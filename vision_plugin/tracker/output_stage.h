#pragma once

// Turns pipeline sums into tracked objects and the ball packet: object
// tracks with acquisition, hold, loss and speed; the stroke analysis of the
// primary object's recent path; and the packet shaper.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quorvanta_vision.h"
#include "tracker/image_math.h"
#include "tracker/pipeline.h"

namespace qv::vision {

struct TrackSample {
  double tMs = 0;
  double x = 0;
  double y = 0;
};

// First-in-first-out samples, oldest first. A ring that only grows, so a
// steady frame rate stops allocating once the window is full.
class SampleHistory {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const TrackSample& operator[](size_t i) const { return items_[(head_ + i) % items_.size()]; }
  const TrackSample& front() const { return (*this)[0]; }
  const TrackSample& back() const { return (*this)[size_ - 1]; }
  void push_back(const TrackSample& s);
  void pop_front();
  void clear() { head_ = size_ = 0; }

 private:
  std::vector<TrackSample> items_;
  size_t head_ = 0;
  size_t size_ = 0;
};

inline constexpr double kHistoryWindowMs = 6000;

struct ObjectTrack {
  bool enabled = false;
  bool found = false;
  double startMs = 0;
  double lastSeenMs = 0;
  double smoothX = 0;
  double smoothY = 0;
  bool present = false;
  double confirmMs = 0;
  double x = 0;
  double y = 0;
  double radius = 0;
  double speed = 0;
  double lastSpeedMs = 0;
  SampleHistory history;
  bool axisKnown = false;
  double axisX = 0;
  double axisY = 0;
  double motionFill = 0;  // motion track only
};

struct TrackConfig {
  double holdMs = 0;
  double lostMs = 100;
  double jumpPx = 0;
  bool clearOnJump = false;
};

struct StrokeAnalysis {
  std::vector<double> normalised;
  std::vector<double> projection;
  double low = 0;
  double high = 0;
  double rangePx = 0;
  double axisDeg = 0;
  double strokeHz = -1;
  bool valid = false;
};

struct PacketShaper {
  int64_t seq = 0;
  double lastMs = 0;
  double pos = 0;
  double anchorPos = 0;
  double anchorMs = 0;
};

// Per-mode rules of the table: colour tracks hold 0 ms, are lost after
// 100 ms and never jump; the motion track follows holdMs and spot.
TrackConfig colorTrackConfig();
TrackConfig motionTrackConfig(const QvvisParams& params, int32_t frameWidth, double cropSize);
double colorMinMass(int32_t trackWidth, int32_t trackHeight);
double motionMinMass(int32_t trackWidth, int32_t trackHeight);

void updateTrack(ObjectTrack& track, double mass, double massX, double massY, double tMs,
                 int32_t frameWidth, int32_t frameHeight, int32_t trackWidth, int32_t trackHeight,
                 double minMass, const CropWindow& crop, const TrackConfig& config);
// The slot tracks (colour sums) or the motion track (motion sums).
void updateObjects(const QvvisParams& params, const PipelineSums& sums, ObjectTrack slots[4],
                   ObjectTrack& motion);
void resetTrack(ObjectTrack& track);

// False for fewer than 10 samples (out untouched); else fills out and keeps
// the axis direction in axisKnown/axisX/axisY.
bool analyseStroke(const SampleHistory& history, bool& axisKnown, double& axisX, double& axisY,
                   StrokeAnalysis& out);

QvvisBallPacket shapePacket(PacketShaper& shaper, const QvvisParams& params,
                            const ObjectTrack& primary, double nowMs, double wallMs,
                            const StrokeAnalysis* stroke);
// An inactive packet; the shaper's position returns to 0.
QvvisBallPacket idlePacket(PacketShaper& shaper, double wallMs);

QvvisObject publishedObject(const ObjectTrack& track);

}  // namespace qv::vision
