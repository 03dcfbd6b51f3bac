/*
 * Keeps the user's audio settings apart from a temporary overlay whose values win where they are
 * set. A user change drops the overlay, notifies and then saves; setting or clearing the overlay
 * notifies without saving, and loading replaces only the user's values. Presets are measured by
 * the delay they add, taken from the same jitter table that supplies the stored names.
 */
#include "room_media/core/call_tuning.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "base/bounded_json.h"

namespace qv::room_media {

namespace {

// One row per JitterMode in the enum's order, since jitterInfo uses the enum value as index; a row
// moved on its own would give modes the wrong names and delays.
constexpr JitterModeInfo kJitterInfo[] = {
    {"auto", "Automatic", 110, 250, false},
    {"autoRoomy", "Automatic, roomier (up to 250 ms)", 110, 250, false},
    {"fixed80", "Fixed 80 ms", 80, 230, true},
    {"fixed150", "Fixed 150 ms", 150, 300, true},
    {"fixed250", "Fixed 250 ms", 250, 400, true},
    {"fixed400", "Fixed 400 ms", 400, 550, true},
};

std::string orText(const std::optional<int>& v, std::string_view none) {
  return v ? std::to_string(*v) : std::string(none);
}

// The delay a jitter mode adds over the base buffer.
int addedBufferMs(JitterMode mode, JitterMode base) {
  // Only the targets count: fixed250 over automatic adds 250 - 110 = 140, while fixed80 comes to
  // -30 and is taken as 0.
  const long added = std::lround(static_cast<double>(jitterInfo(mode).targetMs) -
                                 static_cast<double>(jitterInfo(base).targetMs));
  return added > 0 ? static_cast<int>(added) : 0;
}

}  // namespace

const JitterModeInfo& jitterInfo(JitterMode mode) {
  return kJitterInfo[static_cast<std::size_t>(mode)];
}

std::optional<JitterMode> jitterModeNamed(std::string_view name) {
  for (const JitterMode mode : kJitterModes) {
    if (jitterInfo(mode).name == name) return mode;
  }
  return std::nullopt;
}

int ConnectionPreset::addedLatencyMs(JitterMode base, int baseFrameMs) const {
  int added = jitter ? addedBufferMs(*jitter, base) : 0;
  // A packet shorter than the base earns no credit. Over automatic and 20 ms, fixed250 with 40 ms
  // packets adds 140 + 20 = 160.
  if (frameMs && *frameMs > baseFrameMs) added += *frameMs - baseFrameMs;
  return added;
}

ConnectionPreset ConnectionPreset::capped(JitterMode base, int baseFrameMs) const {
  ConnectionPreset out = *this;
  // The packet length is given up first, and as a whole. Over fixed80 and 20 ms, fixed250 with 120
  // ms packets adds 170 + 100 = 270, so frameMs goes and 170 remains.
  if (out.addedLatencyMs(base, baseFrameMs) > 250) out.frameMs.reset();
  // Step the buffer down through the roomy modes until it fits.
  static constexpr JitterMode kSteps[] = {JitterMode::autoRoomy, JitterMode::fixed150,
                                          JitterMode::fixed250};
  while (out.jitter && addedBufferMs(*out.jitter, base) >= 251) {
    std::optional<JitterMode> lower;
    for (std::size_t i = 1; i < std::size(kSteps); ++i) {
      if (kSteps[i] == *out.jitter) lower = kSteps[i - 1];
    }
    out.jitter = lower;
  }
  return out;
}

std::string ConnectionPreset::text() const {
  return "jitter=" + (jitter ? std::string(jitterInfo(*jitter).name) : std::string("-")) +
         " kbps=" + orText(kbps, "-") + " frameMs=" + orText(frameMs, "-") +
         " fec=" + (fec ? std::string(*fec ? "true" : "false") : std::string("-"));
}

CallTuning& CallTuning::instance() {
  static CallTuning tuning;
  return tuning;
}

void CallTuning::clearOverlayFields() {
  fixJitter_.reset();
  fixKbps_.reset();
  fixFrameMs_.reset();
  fixFec_.reset();
}

void CallTuning::userChanged() {
  changed_.emit();
  if (save_) {
    // Called through a copy, so a hook that replaces save_ while it runs does not destroy itself.
    SaveHook save = save_;
    save(toJson());
  }
}

void CallTuning::setJitter(JitterMode mode) {
  // Clears the fields directly, not through clearFixOverlay, so listeners are notified once for
  // the whole change.
  clearOverlayFields();
  jitter_ = mode;
  userChanged();
}

// Takes any number, none meaning automatic. load keeps only 6 to 128, so a value must lie in that
// range to come back from storage.
void CallTuning::setOpusKbps(std::optional<int> kbps) {
  clearOverlayFields();
  kbps_ = kbps;
  userChanged();
}

void CallTuning::setFrameMs(std::optional<int> frameMs) {
  clearOverlayFields();
  frameMs_ = frameMs;
  userChanged();
}

// Replaces the whole overlay: an argument of none clears that field. frameMs and kbps share a
// type, so swapping them would still compile.
void CallTuning::setFixOverlay(std::optional<bool> fec, std::optional<int> frameMs,
                               std::optional<JitterMode> jitter, std::optional<int> kbps) {
  fixFec_ = fec;
  fixFrameMs_ = frameMs;
  fixJitter_ = jitter;
  fixKbps_ = kbps;
  changed_.emit();
}

void CallTuning::clearFixOverlay() {
  if (!fixActive()) return;
  clearOverlayFields();
  changed_.emit();
}

void CallTuning::load(std::optional<std::string_view> text) {
  if (!text) return;
  const auto doc = app::parseJsonBounded(*text);
  if (!doc || !doc->is_object()) return;
  const auto jitter = doc->find("jitter");
  // From here the text counts as readable: a field that is missing or of the wrong kind goes to
  // its default instead of keeping the old value.
  jitter_ = JitterMode::automatic;
  if (jitter != doc->end() && jitter->is_string()) {
    jitter_ =
        jitterModeNamed(jitter->get_ref<const std::string&>()).value_or(JitterMode::automatic);
  }
  kbps_.reset();
  const auto kbps = doc->find("kbps");
  if (kbps != doc->end() && kbps->is_number_integer()) {
    // The range is checked in 64 bits, before narrowing to int could change the value.
    const auto v = kbps->get<std::int64_t>();
    if (v >= 6 && v <= 128) kbps_ = static_cast<int>(v);
  }
  frameMs_.reset();
  const auto frame = doc->find("frameMs");
  if (frame != doc->end() && frame->is_number()) {
    const double v = frame->get<double>();
    // Compared as a double, so 20.0 is taken as 20, while 20.5 leaves the length unset.
    if (v == 20 || v == 40) frameMs_ = static_cast<int>(v);
  }
  changed_.emit();
}

std::string CallTuning::toJson() const {
  nlohmann::ordered_json doc;
  doc["jitter"] = std::string(jitterInfo(jitter_).name);
  // An unset value is written as null, which load takes as no number and so leaves unset again.
  doc["kbps"] = kbps_ ? nlohmann::ordered_json(*kbps_) : nlohmann::ordered_json(nullptr);
  doc["frameMs"] = frameMs_ ? nlohmann::ordered_json(*frameMs_) : nlohmann::ordered_json(nullptr);
  return doc.dump();
}

std::string CallTuning::describe() const {
  std::string out = "tuning jitter=" + std::string(jitterInfo(effectiveJitter()).name) +
                    " kbps=" + orText(effectiveKbps(), "auto") +
                    " frameMs=" + orText(effectiveFrameMs(), "auto");
  if (fixActive()) {
    out += " fix=on fec=";
    // "auto" here means that the fix sets some other field and leaves fec alone.
    out += fixFec_ ? (*fixFec_ ? "true" : "false") : "auto";
  }
  return out;
}

void CallTuning::setLiveStats(std::string text) {
  // Repeating the same text does not notify, so listeners hear only of real changes.
  if (text == liveStats_) return;
  liveStats_ = std::move(text);
  liveStatsChanged_.emit();
}

}  // namespace qv::room_media
