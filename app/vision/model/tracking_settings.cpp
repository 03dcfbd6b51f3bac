/*
 * Reads, writes and edits the tracking and camera settings. fromJson starts from the defaults and
 * takes each key on its own, so one bad value does not spoil the others. Tables of key, member and
 * bounds drive both reading and writing of most numbers, and they are split where other keys stand
 * between them so that the written order holds. Bounds apply on reading only; the edit methods
 * store numbers as given, except for the crop, which withCrop pulls into the frame.
 */
#include "vision/model/tracking_settings.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace qv::tracking {

namespace {

// One row ties a JSON key to its BallParams member and its read bounds, so adding a number to a
// table adds it to both fromJson and toJson.
struct NumberField {
  const char* key;
  double BallParams::*member;
  double low;
  double high;
};

// Every number of BallParams but width, in the JSON order around it.
constexpr NumberField kBeforeWidth[] = {
    {"contrast", &BallParams::contrast, 0.5, 4},
    {"motionThresh", &BallParams::motionThresh, 0.03, 0.4},
    {"bgTau", &BallParams::bgTau, 0.3, 5},
};

// The result points into object and is good only while that lives unchanged; null means the key is
// absent.
const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// No conversion takes place: 0, 1 or "true" gives the fallback.
bool readBool(const Json* value, bool fallback) {
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

// v must not be NaN, which std::clamp does not pull into the bounds; the readers test for finite
// values first.
double clampFinite(double v, double low, double high) {
  return std::clamp(v, low, high);
}

std::int32_t roundAway(double v) {
  // std::round rounds halves away from zero; the bounds keep it in range.
  return static_cast<std::int32_t>(std::round(v));
}

}  // namespace

// A wrong type or a non-finite number gives the fallback, while a finite one out of range moves to
// the nearer bound: with bounds 0 and 0.95, 2 becomes 0.95 but "0.5" is ignored.
double readNumber(const Json* value, double fallback, double low, double high) {
  if (!value || !value->is_number()) return fallback;
  const double v = value->get<double>();
  if (!std::isfinite(v)) return fallback;
  return clampFinite(v, low, high);
}

// Clamping comes before rounding, so the conversion cannot overflow as long as the bounds fit 32
// bits. With whole-number bounds the rounded value stays inside them too.
std::int32_t readInteger(const Json* value, std::int32_t fallback, double low, double high) {
  if (!value || !value->is_number()) return fallback;
  const double v = value->get<double>();
  if (!std::isfinite(v)) return fallback;
  return roundAway(clampFinite(v, low, high));
}

// --- ColorSlot ---

ColorSlot ColorSlot::fromJson(const Json* value, const ColorSlot& fallback) {
  // Only a non-object takes the whole fallback; below, each missing or unusable member takes its
  // own part of it.
  if (!value || !value->is_object()) return fallback;
  ColorSlot slot;
  slot.on = readBool(member(*value, "on"), fallback.on);
  slot.hue = readNumber(member(*value, "hue"), fallback.hue, 0, 360);
  slot.tol = readNumber(member(*value, "tol"), fallback.tol, 2, 90);
  slot.lmin = readNumber(member(*value, "lmin"), fallback.lmin, 0, 1);
  slot.lmax = readNumber(member(*value, "lmax"), fallback.lmax, 0, 1);
  return slot;
}

Json ColorSlot::toJson() const {
  Json out = Json::object();
  out["on"] = on;
  out["hue"] = hue;
  out["tol"] = tol;
  out["lmin"] = lmin;
  out["lmax"] = lmax;
  return out;
}

// Values are not clamped here, so a hue of 400 is kept.
ColorSlot ColorSlot::copyWith(const Changes& c) const {
  ColorSlot copy = *this;
  if (c.on) copy.on = *c.on;
  if (c.hue) copy.hue = *c.hue;
  if (c.tol) copy.tol = *c.tol;
  if (c.lmin) copy.lmin = *c.lmin;
  if (c.lmax) copy.lmax = *c.lmax;
  return copy;
}

std::string ColorSlot::name() const {
  // NaN falls through every comparison to "pink"; the readers never give one.
  const double h = std::fmod(std::fmod(hue, 360.0) + 360.0, 360.0);
  // The first fmod leaves a value between -360 and 360; adding 360 and reducing again lands in 0
  // up to 360, so -400 becomes 320. Red is tested on both sides because it spans the wrap from 335
  // over 0 to 15.
  if (h < 15 || h >= 335) return "red";
  if (h < 45) return "orange";
  if (h < 70) return "yellow";
  if (h < 165) return "green";
  if (h < 195) return "cyan";
  if (h < 255) return "blue";
  if (h < 290) return "purple";
  return "pink";
}

// --- BallParams ---

std::array<ColorSlot, 4> BallParams::defaultSlots() {
  // Only the first slot starts switched on. A slot's position matters, because fromJson fills each
  // entry from the default at the same index.
  return {ColorSlot{true, 352, 29, 0.17, 0.7}, ColorSlot{false, 120, 29, 0.17, 0.7},
          ColorSlot{false, 240, 29, 0.17, 0.7}, ColorSlot{false, 360, 29, 0.17, 0.7}};
}

namespace {

// Separate from the first table because width and iso are written between the two.
constexpr NumberField kAfterWidth[] = {
    {"isoMargin", &BallParams::isoMargin, 0, 0.5},
    {"holdMs", &BallParams::holdMs, 0, 5000},
    {"spot", &BallParams::spot, 0.05, 1},
    {"skin", &BallParams::skin, 0, 1},
    {"stable", &BallParams::stable, 0, 1},
    {"zoom", &BallParams::zoom, 1, 8},
    {"panX", &BallParams::panX, 0, 1},
    {"panY", &BallParams::panY, 0, 1},
};

constexpr NumberField kAutoBalance[] = {
    {"abTarget", &BallParams::abTarget, 0.2, 0.7},
    {"abTau", &BallParams::abTau, 0.2, 10},
};

constexpr NumberField kOutput[] = {
    {"strokePx", &BallParams::strokePx, 10, 800},
    {"smoothMs", &BallParams::smoothMs, 0, 300},
    {"slew", &BallParams::slew, 1, 20},
    {"minActive", &BallParams::minActive, 0, 0.5},
    {"maxSpeed", &BallParams::maxSpeed, 100, 4000},
    {"stillHoldMs", &BallParams::stillHoldMs, 0, 1000},
    {"fadeMs", &BallParams::fadeMs, 50, 2000},
};

// Fallbacks come from a fresh BallParams, not from what out holds already.
template <std::size_t N>
void readFields(const Json& in, BallParams& out, const NumberField (&fields)[N]) {
  const BallParams defaults;
  for (const auto& f : fields) {
    out.*f.member = readNumber(member(in, f.key), defaults.*f.member, f.low, f.high);
  }
}

// Values go out without a bounds check; one outside is clamped when it is next read.
template <std::size_t N>
void writeFields(Json& out, const BallParams& in, const NumberField (&fields)[N]) {
  for (const auto& f : fields) out[f.key] = in.*f.member;
}

}  // namespace

// Never fails: a non-object gives the defaults. The version key "v" is not looked at.
BallParams BallParams::fromJson(const Json& value) {
  BallParams p;
  if (!value.is_object()) return p;
  const BallParams d;
  const Json* mode = member(value, "mode");
  p.mode = mode && mode->is_string() && mode->get_ref<const std::string&>() == "motion"
               ? TrackMode::motion
               : TrackMode::ball;
  p.satMin = readNumber(member(value, "satMin"), d.satMin, 0, 0.95);
  const Json* slots = member(value, "slots");
  const auto defaults = defaultSlots();
  for (std::size_t k = 0; k < 4; ++k) {
    // A short list leaves the remaining slots at their defaults, and entries past the fourth are
    // ignored.
    const Json* entry = slots && slots->is_array() && slots->size() > k ? &(*slots)[k] : nullptr;
    p.slots[k] = ColorSlot::fromJson(entry, defaults[k]);
  }
  readFields(value, p, kBeforeWidth);
  p.width = readInteger(member(value, "width"), d.width, 32, 640);
  p.iso = readBool(member(value, "iso"), d.iso);
  // zoom, panX and panY are bounded one by one here, so a pan may still not fit the zoom. crop()
  // corrects that on use: zoom 2 with panX 0.1 keeps 0.1 stored but gives the centre 0.25.
  readFields(value, p, kAfterWidth);
  p.keepSmall = readBool(member(value, "keepSmall"), d.keepSmall);
  p.abOn = readBool(member(value, "abOn"), d.abOn);
  readFields(value, p, kAutoBalance);
  p.outOn = readBool(member(value, "outOn"), d.outOn);
  p.scaleAuto = readBool(member(value, "scaleAuto"), d.scaleAuto);
  readFields(value, p, kOutput);
  return p;
}

// Members appear in the order they are assigned, so moving a line changes the stored text.
Json BallParams::toJson() const {
  Json out = Json::object();
  out["v"] = 1;
  out["mode"] = mode == TrackMode::motion ? "motion" : "ball";
  out["satMin"] = satMin;
  Json list = Json::array();
  for (const auto& s : slots) list.push_back(s.toJson());
  out["slots"] = std::move(list);
  writeFields(out, *this, kBeforeWidth);
  out["width"] = width;
  out["iso"] = iso;
  writeFields(out, *this, kAfterWidth);
  out["keepSmall"] = keepSmall;
  out["abOn"] = abOn;
  writeFields(out, *this, kAutoBalance);
  out["outOn"] = outOn;
  out["scaleAuto"] = scaleAuto;
  writeFields(out, *this, kOutput);
  return out;
}

// An index outside 0 to 3 returns an unchanged copy.
BallParams BallParams::withSlot(int index, const ColorSlot& slot) const {
  BallParams copy = *this;
  if (index >= 0 && index < 4) copy.slots[static_cast<std::size_t>(index)] = slot;
  return copy;
}

CropWindow BallParams::crop() const {
  // !(zoom >= 1) also takes NaN as 1.
  const double z = !(zoom >= 1) ? 1 : zoom;
  CropWindow w;
  w.size = 1 / z;
  // size is at most 1, so half is at most 0.5 and the bounds given to clamp below never cross.
  // Zoom 4 gives size 0.25 and centres from 0.125 to 0.875.
  const double half = w.size / 2;
  const auto place = [half](double v) {
    return std::isnan(v) ? 0.5 : std::clamp(v, half, 1 - half);
  };
  w.cx = place(panX);
  w.cy = place(panY);
  w.left = w.cx - half;
  w.top = w.cy - half;
  return w;
}

BallParams BallParams::withCrop(double zoomIn, double panXIn, double panYIn) const {
  BallParams copy = *this;
  // NaN is caught first because clamp would let it through.
  copy.zoom = std::isnan(zoomIn) ? 1 : std::clamp(zoomIn, 1.0, 8.0);
  copy.panX = panXIn;
  copy.panY = panYIn;
  // Needs the new zoom in place, since the allowed centres depend on it. Writing the centre back
  // makes the stored pan match the visible window: zoom 10 and pan 0.01 end as 8 and 0.0625.
  const CropWindow w = copy.crop();
  copy.panX = w.cx;
  copy.panY = w.cy;
  return copy;
}

// Takes a tuning proposal with its own underscore keys. Absent or non-numeric entries keep the
// current value, and numbers are not clamped, so a sat_min of 3 is stored as 3. The colour values
// go to the first slot only.
BallParams BallParams::applyAutotune(const Json& settings) const {
  if (!settings.is_object()) return *this;
  const auto number = [&settings](const char* key) -> std::optional<double> {
    const Json* v = member(settings, key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
  };
  BallParams p = *this;
  ColorSlot& first = p.slots[0];
  // Happens for any object, even an empty one.
  first.on = true;
  if (auto v = number("hue")) first.hue = *v;
  if (auto v = number("tol")) first.tol = *v;
  if (auto v = number("lmin")) first.lmin = *v;
  if (auto v = number("lmax")) first.lmax = *v;
  if (auto v = number("sat_min")) p.satMin = *v;
  if (auto v = number("motion_thresh")) p.motionThresh = *v;
  if (auto v = number("width")) {
    // Kept inside the integer's range; the proposal is otherwise taken as is.
    const double r = std::round(*v);
    // The lowest value is written as a subtraction because 2147483648 does not fit an int literal.
    p.width = r >= 2147483647.0    ? 2147483647
              : r <= -2147483648.0 ? -2147483647 - 1
                                   : static_cast<std::int32_t>(r);
  }
  if (auto v = number("bg_tau")) p.bgTau = *v;
  if (auto v = number("skin")) p.skin = *v;
  if (auto v = number("stable")) p.stable = *v;
  if (auto v = number("stroke_px")) p.strokePx = *v;
  if (auto v = number("iso_margin")) p.isoMargin = *v;
  if (auto v = number("hold_ms")) p.holdMs = *v;
  if (auto v = number("contrast")) p.contrast = *v;
  // The pan is read only along with a zoom. A missing pan uses the current one, fitted to the new
  // window: 0.9 at zoom 2 becomes 0.75. withCrop copies p, so the changes above are kept.
  if (auto z = number("zoom")) {
    p = p.withCrop(*z, number("pan_x").value_or(p.panX), number("pan_y").value_or(p.panY));
  }
  return p;
}

// --- CameraSettings ---

CameraSettings CameraSettings::fromJson(const Json& value) {
  CameraSettings s;
  if (!value.is_object()) return s;
  const CameraSettings d;
  // A null or non-string id leaves cameraId unset.
  if (const Json* id = member(value, "cameraId"); id && id->is_string()) {
    s.cameraId = id->get<std::string>();
  }
  s.width = readInteger(member(value, "width"), d.width, 160, 1920);
  s.height = readInteger(member(value, "height"), d.height, 120, 1080);
  s.fps = readInteger(member(value, "fps"), d.fps, 5, 120);
  // mirror has three states; anything but a boolean leaves it unset, which differs from false.
  if (const Json* m = member(value, "mirror"); m && m->is_boolean()) s.mirror = m->get<bool>();
  s.lockAuto = readBool(member(value, "lockAuto"), false);
  return s;
}

// Unset values are written as null, so the keys are present in every document, and null reads back
// as unset.
Json CameraSettings::toJson() const {
  Json out = Json::object();
  out["cameraId"] = cameraId ? Json(*cameraId) : Json(nullptr);
  out["width"] = width;
  out["height"] = height;
  out["fps"] = fps;
  out["mirror"] = mirror ? Json(*mirror) : Json(nullptr);
  out["lockAuto"] = lockAuto;
  return out;
}

// An empty optional means no change, so a mirror once set cannot be cleared this way. cameraId is
// carried over.
CameraSettings CameraSettings::copyWith(const Changes& c) const {
  CameraSettings copy = *this;
  if (c.width) copy.width = *c.width;
  if (c.height) copy.height = *c.height;
  if (c.fps) copy.fps = *c.fps;
  if (c.mirror) copy.mirror = *c.mirror;
  if (c.lockAuto) copy.lockAuto = *c.lockAuto;
  return copy;
}

}  // namespace qv::tracking
