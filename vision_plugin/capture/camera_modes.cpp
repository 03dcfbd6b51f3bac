/*
 * Turns the GStreamer caps of a camera into a flat list of fixed modes and picks the one nearest
 * to a request. modesFromCaps() crosses the formats, sizes and rates of each structure, and
 * fixedCaps() writes each combination back as caps text for the capture's filter. chooseMode()
 * then keeps the mode with the lowest modeCost(). The order of the list matters, because a tie
 * goes to the earlier mode. Nothing is kept between calls.
 */
#include "capture/camera_modes.h"

#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "capture/gst_support.h"

namespace qv::vision {

namespace {

struct Size {
  int32_t width;
  int32_t height;
};
struct Rate {
  int32_t num;
  int32_t den;
};

// What a range stands for: the sizes and rates cameras commonly offer.
constexpr Size kCommonSizes[] = {
    {3840, 2160}, {2560, 1440}, {1920, 1080}, {1600, 1200}, {1280, 960},
    {1280, 720},  {1024, 768},  {960, 540},   {800, 600},   {640, 480},
    {640, 360},   {352, 288},   {320, 240},   {176, 144},   {160, 120},
};
constexpr int32_t kCommonRates[] = {60, 50, 30, 25, 24, 20, 15, 10, 5};
// Lists multiply: a device's caps never make more modes than this.
constexpr size_t kMaxModes = 1024;

// Steps count from the lower end: in 160 to 1920 with step 16, 640 fits (480 is a multiple of 16)
// but 360 does not (200 is not). Raising the step to at least 1 keeps the modulo from dividing by
// zero.
bool inIntRange(const GValue* v, int32_t x) {
  const int lo = gst_value_get_int_range_min(v), hi = gst_value_get_int_range_max(v);
  const int step = std::max(gst_value_get_int_range_step(v), 1);
  return x >= lo && x <= hi && (x - lo) % step == 0;
}

// The values of an int field (a number, a list of numbers, or a range).
// `range` is set to the range value when the field is one.
std::vector<int32_t> intValues(const GValue* v, const GValue** range) {
  // Stays empty for a missing field, another type or a range. The caller must set *range to null
  // first, as it is written only for a range.
  std::vector<int32_t> out;
  if (v == nullptr) return out;
  if (G_VALUE_HOLDS_INT(v)) {
    out.push_back(g_value_get_int(v));
  } else if (GST_VALUE_HOLDS_LIST(v)) {
    for (guint i = 0; i < gst_value_list_get_size(v); ++i) {
      const GValue* item = gst_value_list_get_value(v, i);
      if (G_VALUE_HOLDS_INT(item)) out.push_back(g_value_get_int(item));
    }
  } else if (GST_VALUE_HOLDS_INT_RANGE(v)) {
    *range = v;
  }
  return out;
}

std::vector<Size> sizesOf(const GstStructure* s) {
  const GValue* wr = nullptr;
  const GValue* hr = nullptr;
  const std::vector<int32_t> ws = intValues(gst_structure_get_value(s, "width"), &wr);
  const std::vector<int32_t> hs = intValues(gst_structure_get_value(s, "height"), &hr);
  std::vector<Size> out;
  if (wr == nullptr && hr == nullptr) {
    // Lists of widths and heights pair up only when they have one each or
    // match in length; v4l2 caps give one structure per size.
    if (ws.size() == hs.size()) {
      // Widths 640, 1280 with heights 480, 720 give 640x480 and 1280x720, not four sizes. When
      // both fields are missing, the lists match at length zero and the structure yields no size.
      for (size_t i = 0; i < ws.size(); ++i) out.push_back({ws[i], hs[i]});
    } else {
      for (int32_t w : ws)
        for (int32_t h : hs) out.push_back({w, h});
    }
    return out;
  }
  // With a range on one side only, the other side must match one of its listed values, so just
  // common sizes with that width or height remain.
  auto fits = [&](const Size& z) {
    const bool wOk = wr != nullptr ? inIntRange(wr, z.width)
                                   : std::find(ws.begin(), ws.end(), z.width) != ws.end();
    const bool hOk = hr != nullptr ? inIntRange(hr, z.height)
                                   : std::find(hs.begin(), hs.end(), z.height) != hs.end();
    return wOk && hOk;
  };
  for (const Size& z : kCommonSizes)
    if (fits(z)) out.push_back(z);
  // The range's largest end, when it is not a common size already.
  if (wr != nullptr && hr != nullptr) {
    // Ranges of 160 to 2592 and 120 to 1944 put 2592x1944 in front of the common sizes.
    const Size top{gst_value_get_int_range_max(wr), gst_value_get_int_range_max(hr)};
    const bool listed = std::any_of(out.begin(), out.end(), [&](const Size& z) {
      return z.width == top.width && z.height == top.height;
    });
    if (!listed && top.width > 0 && top.height > 0) out.insert(out.begin(), top);
  }
  return out;
}

void addRateRange(const GValue* v, std::vector<Rate>& out) {
  const GValue* lo = gst_value_get_fraction_range_min(v);
  const GValue* hi = gst_value_get_fraction_range_max(v);
  const double min = static_cast<double>(gst_value_get_fraction_numerator(lo)) /
                     std::max(gst_value_get_fraction_denominator(lo), 1);
  const int32_t hiNum = gst_value_get_fraction_numerator(hi);
  const int32_t hiDen = gst_value_get_fraction_denominator(hi);
  const double max = static_cast<double>(hiNum) / std::max(hiDen, 1);
  // An upper end that is no common rate comes first: 1/1 to 120/1 gives 120, 60, 50 and so on down
  // to 5. An upper end of 30/1 is left to the loop, so that it is not listed twice.
  if (max > 0 && std::none_of(std::begin(kCommonRates), std::end(kCommonRates),
                              [&](int32_t r) { return r == max; }))
    out.push_back({hiNum, hiDen});
  for (int32_t r : kCommonRates)
    if (r >= min && r <= max) out.push_back({r, 1});
}

std::vector<Rate> ratesOf(const GstStructure* s) {
  std::vector<Rate> out;
  const GValue* v = gst_structure_get_value(s, "framerate");
  auto add = [&](const GValue* item) {
    if (GST_VALUE_HOLDS_FRACTION(item)) {
      out.push_back(
          {gst_value_get_fraction_numerator(item), gst_value_get_fraction_denominator(item)});
    } else if (GST_VALUE_HOLDS_FRACTION_RANGE(item)) {
      addRateRange(item, out);
    }
  };
  if (v == nullptr) {
    // A rate of 0/0 stands for unknown. It keeps the list from being empty, which would cost the
    // structure all its modes.
    out.push_back({0, 0});
  } else if (GST_VALUE_HOLDS_LIST(v)) {
    for (guint i = 0; i < gst_value_list_get_size(v); ++i) add(gst_value_list_get_value(v, i));
  } else {
    add(v);
  }
  return out;
}

// (code, format name for the caps) per format the structure offers.
std::vector<std::pair<std::string, std::string>> formatsOf(const GstStructure* s) {
  std::vector<std::pair<std::string, std::string>> out;
  if (gst_structure_has_name(s, "image/jpeg")) {
    out.emplace_back("MJPG", std::string());
    return out;
  }
  const GValue* v = gst_structure_get_value(s, "format");
  auto add = [&](const GValue* item) {
    // "format=NULL" parses as a string value without text.
    const gchar* text = G_VALUE_HOLDS_STRING(item) ? g_value_get_string(item) : nullptr;
    if (text != nullptr && *text != '\0') out.emplace_back(rawFormatCode(text), text);
  };
  if (v == nullptr) return out;
  if (GST_VALUE_HOLDS_LIST(v)) {
    for (guint i = 0; i < gst_value_list_get_size(v); ++i) add(gst_value_list_get_value(v, i));
  } else {
    add(v);
  }
  return out;
}

std::string fixedCaps(bool jpeg, const std::string& format, const Size& z, const Rate& r) {
  GstCaps* caps =
      jpeg ? gst_caps_new_empty_simple("image/jpeg")
           : gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format.c_str(), nullptr);
  gst_caps_set_simple(caps, "width", G_TYPE_INT, z.width, "height", G_TYPE_INT, z.height, nullptr);
  // An unknown rate is left out, since a fraction cannot have a zero denominator; the filter then
  // puts no limit on the rate.
  if (r.den != 0) gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, r.num, r.den, nullptr);
  gchar* text = gst_caps_to_string(caps);
  std::string out = text;
  g_free(text);
  gst_caps_unref(caps);
  return out;
}

}  // namespace

std::string rawFormatCode(const std::string& format) {
  if (!ensureGstreamer()) return format;
  const GstVideoFormat f = gst_video_format_from_string(format.c_str());
  if (f == GST_VIDEO_FORMAT_UNKNOWN) return format;
  const GstVideoFormatInfo* info = gst_video_format_get_info(f);
  if (info != nullptr && GST_VIDEO_FORMAT_INFO_IS_RGB(info)) return "?";
  const guint32 fourcc = gst_video_format_to_fourcc(f);
  if (fourcc == 0) return format;
  std::string code;
  for (int i = 0; i < 4; ++i) {
    // The lowest byte is the first character: 0x32595559 gives 59 55 59 32, which is YUY2.
    const auto c = static_cast<unsigned char>((fourcc >> (8 * i)) & 0xFF);
    if (c == 0) break;
    code.push_back(c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?');
  }
  return code;
}

std::vector<CameraMode> modesFromCaps(const GstCaps* caps) {
  std::vector<CameraMode> out;
  if (caps == nullptr || !ensureGstreamer()) return out;
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    // Structures bound to other memory, such as DMABuf, are skipped, because fixedCaps() writes
    // caps without features, which mean system memory.
    const GstCapsFeatures* features = gst_caps_get_features(caps, i);
    if (features != nullptr && !gst_caps_features_is_any(features) &&
        !gst_caps_features_contains(features, GST_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY))
      continue;
    const GstStructure* s = gst_caps_get_structure(caps, i);
    const bool jpeg = gst_structure_has_name(s, "image/jpeg");
    if (!jpeg && !gst_structure_has_name(s, "video/x-raw")) continue;
    const auto formats = formatsOf(s);
    const auto sizes = sizesOf(s);
    const auto rates = ratesOf(s);
    for (const auto& [code, format] : formats)
      for (const Size& z : sizes)
        for (const Rate& r : rates) {
          // Two formats, 15 sizes and 9 rates already make 270 modes. At the limit the modes found
          // so far are returned, so later structures are lost.
          if (out.size() >= kMaxModes) return out;
          CameraMode m;
          m.width = z.width;
          m.height = z.height;
          m.fpsNum = r.num;
          m.fpsDen = r.den;
          m.code = code;
          m.caps = fixedCaps(jpeg, format, z, r);
          out.push_back(std::move(m));
        }
  }
  return out;
}

std::vector<CameraMode> modesFromCapsText(const std::string& text) {
  if (!ensureGstreamer()) return {};
  // Text that does not parse gives null, which modesFromCaps() answers with an empty list.
  CapsPtr caps(gst_caps_from_string(text.c_str()));
  return modesFromCaps(caps.get());
}

double modeCost(const CameraMode& mode, const CaptureRequest& request) {
  const double area = static_cast<double>(mode.width) * mode.height;
  const double wanted = static_cast<double>(request.width) * request.height;
  // For a request of 640x480 at 30, a 1280x720 mode at 30 has three times the area and costs 10 *
  // ln 3, about 10.99, while 640x480 at 15 costs 15 / 30 * 20 = 10 and wins. The logarithm treats
  // half and double the area alike.
  double cost = 10.0 * std::fabs(std::log(area / wanted));
  const double rate = mode.rate();
  const double fps = request.fps;
  // Missing rate costs up to 20, reached at an unknown rate. Extra rate earns at most 0.1, at 30
  // above the request, so it cannot outweigh the 0.3 for MJPG. The branch also keeps a requested
  // rate of 0 out of the division.
  if (fps > rate + 0.5)
    cost += (fps - rate) / fps * 20.0;
  else
    cost += -std::min(rate - fps, 30.0) / 300.0;
  if (mode.isMjpg()) cost += 0.3;
  return cost;
}

int chooseMode(std::span<const CameraMode> modes, const CaptureRequest& request) {
  int best = -1;
  double bestCost = 0;
  for (size_t i = 0; i < modes.size(); ++i) {
    if (modes[i].width == 0 || modes[i].height == 0) continue;
    const double cost = modeCost(modes[i], request);
    // A request without a usable size makes every cost NaN: keep the first.
    if (best < 0 || cost < bestCost) {
      // The index counts skipped modes too, since open() uses it on the full list.
      best = static_cast<int>(i);
      bestCost = cost;
    }
  }
  return best;
}

}  // namespace qv::vision
