#pragma once
// What the user sets for ball tracking: the tracker's parameters and the
// camera choice. Reading a stored document never fails: every value is
// type-checked, clamped to its bounds or replaced by its default.

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>

namespace qv::tracking {

using Json = nlohmann::ordered_json;

enum class TrackMode { ball, motion };

struct ColorSlot {
  bool on = false;
  double hue = 0;   // degrees
  double tol = 29;  // hue tolerance, degrees
  double lmin = 0.17;
  double lmax = 0.7;

  struct Changes {
    std::optional<bool> on;
    std::optional<double> hue, tol, lmin, lmax;
  };

  // Missing or malformed fields take the fallback's values.
  static ColorSlot fromJson(const Json* value, const ColorSlot& fallback);
  Json toJson() const;
  // Not clamped.
  ColorSlot copyWith(const Changes& changes) const;
  // The colour word of the hue: "red", "orange", ... "pink".
  std::string name() const;

  friend bool operator==(const ColorSlot&, const ColorSlot&) = default;
};

// A window of the camera frame, every value a fraction of it.
struct CropWindow {
  double cx = 0.5, cy = 0.5, size = 1, left = 0, top = 0;
};

struct BallParams {
  TrackMode mode = TrackMode::ball;
  double satMin = 0.24;
  std::array<ColorSlot, 4> slots = defaultSlots();
  double contrast = 0.75;
  double motionThresh = 0.09;
  double bgTau = 1.4;
  std::int32_t width = 112;
  bool iso = true;
  double isoMargin = 0;
  double holdMs = 100;
  double spot = 0.25;
  double skin = 1;
  double stable = 0;
  double zoom = 1;
  double panX = 0.5;
  double panY = 0.5;
  bool keepSmall = true;
  bool abOn = true;
  double abTarget = 0.31;
  double abTau = 4.1;
  bool outOn = true;
  bool scaleAuto = false;
  double strokePx = 70;
  double smoothMs = 45;
  double slew = 20;
  double minActive = 0.08;
  double maxSpeed = 1250;
  double stillHoldMs = 150;
  double fadeMs = 50;

  static std::array<ColorSlot, 4> defaultSlots();

  static BallParams fromJson(const Json& value);
  // {"v": 1, ...} in the fixed key order.
  Json toJson() const;

  // A copy with `edit` applied to it; nothing is clamped.
  template <class Edit>
  BallParams copyWith(Edit&& edit) const {
    BallParams copy = *this;
    std::forward<Edit>(edit)(copy);
    return copy;
  }
  // An index outside 0..3 replaces nothing.
  BallParams withSlot(int index, const ColorSlot& slot) const;
  CropWindow crop() const;
  // Zoom clamped to 1..8, pan moved so the window stays inside the frame.
  BallParams withCrop(double zoom, double panX, double panY) const;
  // The "settings" object of an auto-tune report; only number values count.
  BallParams applyAutotune(const Json& settings) const;

  friend bool operator==(const BallParams&, const BallParams&) = default;
};

struct CameraSettings {
  std::optional<std::string> cameraId;  // none: the plug-in picks one
  std::int32_t width = 640;
  std::int32_t height = 480;
  std::int32_t fps = 30;
  std::optional<bool> mirror;  // none: follow the camera's facing
  bool lockAuto = false;

  struct Changes {
    std::optional<std::int32_t> width, height, fps;
    std::optional<bool> mirror, lockAuto;
  };

  static CameraSettings fromJson(const Json& value);
  Json toJson() const;
  // cameraId is always copied; a mirror choice that is set cannot be cleared.
  CameraSettings copyWith(const Changes& changes) const;

  friend bool operator==(const CameraSettings&, const CameraSettings&) = default;
};

// The number rule of the readers: a finite number clamped to low..high,
// anything else the default (unclamped).
double readNumber(const Json* value, double fallback, double low, double high);
// The same, rounded to the nearest integer with halves away from zero.
std::int32_t readInteger(const Json* value, std::int32_t fallback, double low, double high);

}  // namespace qv::tracking
