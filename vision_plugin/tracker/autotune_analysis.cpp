#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "tracker/autotune.h"
#include "tracker/output_stage.h"

namespace qv::vision {

namespace autotune {

double percentile(std::vector<double> values, double q) {
  const size_t n = values.size();
  const double at = std::floor(static_cast<double>(n) * q);
  const size_t i = at <= 0 ? 0 : std::min(static_cast<size_t>(at), n - 1);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(i), values.end());
  return values[i];
}

double hueDistance(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

bool isSkinTone(double r, double g, double b) {
  const double y = 0.299 * r + 0.587 * g + 0.114 * b;
  const double cb = (b - y) * 0.564 + 0.5;
  const double cr = (r - y) * 0.713 + 0.5;
  return y > 0.14 && cb >= 77.0 / 255.0 && cb <= 127.0 / 255.0 && cr >= 133.0 / 255.0 &&
         cr <= 173.0 / 255.0;
}

}  // namespace autotune

namespace {

constexpr int kDistanceBins = 400;
constexpr double kDistanceBin = 0.002;
constexpr int kHueBins = 36;
constexpr size_t kMinDetections = 20;

// "%.*f" without the locale: a decimal comma would break the report.
std::string fixed(double v, int decimals) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

double clampTo(double v, double lo, double hi) {
  return std::min(std::max(v, lo), hi);
}

struct Detection {
  double tMs;
  double x;  // camera pixels from the crop's corner
  double y;
  double u;  // frame fractions
  double v;
};

// Hue (degrees), saturation and lightness of a capture pixel.
Hsl pixelHsl(const uint8_t* px) {
  return toHsl(byteUnit(px[0]), byteUnit(px[1]), byteUnit(px[2]));
}

bool colouredEnough(const Hsl& c) {
  return c.s >= 0.35 && c.l > 0.1 && c.l < 0.92;
}

}  // namespace

std::string analyseCapture(const AutotuneCapture& capture) {
  using autotune::hueDistance;
  using autotune::percentile;
  std::vector<std::string> notes;
  std::vector<std::pair<std::string, double>> settings;
  settings.reserve(16);  // every key of the report
  const int32_t w = capture.width;
  const int32_t h = capture.height;
  const size_t pixels = w > 0 && h > 0 ? static_cast<size_t>(w) * static_cast<size_t>(h) : 0;

  // Frames of another size than the capture's are not frames of it.
  std::vector<const uint8_t*> frames;
  std::vector<double> times;
  for (size_t i = 0; i < capture.frames.size(); ++i) {
    if (pixels == 0 || capture.frames[i].size() != pixels * 4) continue;
    frames.push_back(capture.frames[i].data());
    times.push_back(i < capture.timesMs.size() ? capture.timesMs[i] : 0.0);
  }
  const size_t n = frames.size();

  // 1. Enough frames.
  if (n < 20) {
    notes.push_back("Only " + std::to_string(n) + " frames captured; need at least 20.");
    return writeReport(false, notes, {});
  }

  // 2. Median background, the element at n / 2 of each channel's values.
  std::vector<uint8_t> background(pixels * 3);
  std::vector<uint8_t> values(n);
  for (size_t p = 0; p < pixels; ++p) {
    for (size_t c = 0; c < 3; ++c) {
      for (size_t f = 0; f < n; ++f) values[f] = frames[f][p * 4 + c];
      std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n / 2),
                       values.end());
      background[p * 3 + c] = values[n / 2];
    }
  }

  // 3. Distances and their histogram.
  std::vector<float> distance(n * pixels);
  std::vector<size_t> bins(kDistanceBins, 0);
  for (size_t f = 0; f < n; ++f) {
    const uint8_t* px = frames[f];
    for (size_t p = 0; p < pixels; ++p) {
      double sum = 0;
      for (size_t c = 0; c < 3; ++c) {
        const double d = (px[p * 4 + c] - background[p * 3 + c]) / 255.0;
        sum += d * d;
      }
      const double d = std::sqrt(sum);
      distance[f * pixels + p] = static_cast<float>(d);
      bins[static_cast<size_t>(std::min(std::floor(d / kDistanceBin), kDistanceBins - 1.0))]++;
    }
  }

  // 4. Noise floor and motion threshold.
  const double half = static_cast<double>(n * pixels) / 2.0;
  size_t taken = 0;
  size_t running = 0;
  while (taken < bins.size()) {
    running += bins[taken++];
    if (static_cast<double>(running) >= half) break;
  }
  const double noise = static_cast<double>(taken) * kDistanceBin;
  const double threshold = clampTo(5 * noise, 0.05, 0.3);
  notes.push_back("noise floor " + fixed(noise, 3) + " -> motion threshold " + fixed(threshold, 2));

  // 5. Hue histogram of the moving, clearly coloured pixels.
  double hueBins[kHueBins] = {};
  size_t counted = 0;
  for (size_t f = 0; f < n; ++f) {
    for (size_t p = 0; p < pixels; ++p) {
      if (!(distance[f * pixels + p] > threshold)) continue;
      const Hsl c = pixelHsl(frames[f] + p * 4);
      if (!colouredEnough(c)) continue;
      hueBins[static_cast<int>(std::floor(c.h / 10)) % kHueBins] += c.s;
      ++counted;
    }
  }
  if (counted < 60) {
    notes.push_back(
        "No clearly colored moving object found. Move it more, bring it closer, or crop "
        "tighter.");
    return writeReport(false, notes, {});
  }

  // 6. Peak: the first bin with the largest window of three.
  int peakBin = 0;
  double best = -1;
  for (int k = 0; k < kHueBins; ++k) {
    const double sum =
        hueBins[(k + kHueBins - 1) % kHueBins] + hueBins[k] + hueBins[(k + 1) % kHueBins];
    if (sum > best) {
      best = sum;
      peakBin = k;
    }
  }
  const double peak = 10.0 * peakBin + 5.0;

  // 7. The object's pixels and their circular mean hue.
  std::vector<double> hues;
  std::vector<double> lightness;
  std::vector<double> saturation;
  double sumCos = 0;
  double sumSin = 0;
  for (size_t f = 0; f < n; ++f) {
    for (size_t p = 0; p < pixels; ++p) {
      if (!(distance[f * pixels + p] > threshold)) continue;
      const Hsl c = pixelHsl(frames[f] + p * 4);
      if (!colouredEnough(c) || hueDistance(c.h, peak) > 40) continue;
      hues.push_back(c.h);
      lightness.push_back(c.l);
      saturation.push_back(c.s);
      const double rad = c.h * std::numbers::pi / 180.0;
      sumCos += std::cos(rad);
      sumSin += std::sin(rad);
    }
  }
  const double hue =
      std::fmod(std::atan2(sumSin, sumCos) * 180.0 / std::numbers::pi + 360.0, 360.0);

  // 8. Colour window.
  std::vector<double> offsets(hues.size());
  for (size_t i = 0; i < hues.size(); ++i) offsets[i] = hueDistance(hues[i], hue);
  const double tol = clampTo(percentile(offsets, 0.9) * 1.3 + 4, 15, 60);
  const double lmin = clampTo(percentile(lightness, 0.03) - 0.06, 0, 0.9);
  const double lmax = clampTo(percentile(lightness, 0.97) + 0.06, lmin + 0.1, 1);
  const double satMin = clampTo(percentile(saturation, 0.05) - 0.1, 0.15, 0.9);
  notes.push_back("object hue " + fixed(hue, 0) + " deg +/-" + fixed(tol, 0) + ", lightness " +
                  fixed(lmin * 100, 0) + "-" + fixed(lmax * 100, 0) + "%");

  // 9. Detections.
  std::vector<Detection> detections;
  std::vector<double> areas;
  size_t passed = 0;
  size_t skin = 0;
  for (size_t f = 0; f < n; ++f) {
    size_t count = 0;
    double sumCol = 0;
    double sumRow = 0;
    for (size_t p = 0; p < pixels; ++p) {
      if (!(distance[f * pixels + p] > threshold)) continue;
      const uint8_t* px = frames[f] + p * 4;
      const Hsl c = pixelHsl(px);
      if (hueDistance(c.h, hue) > tol || c.l < lmin || c.l > lmax || c.s < satMin) continue;
      ++count;
      if (autotune::isSkinTone(byteUnit(px[0]), byteUnit(px[1]), byteUnit(px[2]))) ++skin;
      sumCol += static_cast<double>(p % static_cast<size_t>(w));
      sumRow += static_cast<double>(p / static_cast<size_t>(w));
    }
    passed += count;
    if (count <= 2) continue;
    const double cx = (sumCol / static_cast<double>(count) + 0.5) / w;
    const double cy = (sumRow / static_cast<double>(count) + 0.5) / h;
    areas.push_back(static_cast<double>(count));
    detections.push_back({times[f], w * cx * capture.scale, h * cy * capture.scale,
                          capture.crop.size * cx + capture.crop.left,
                          capture.crop.size * cy + capture.crop.top});
  }

  // 10. Share of frames.
  const double fraction = static_cast<double>(detections.size()) / static_cast<double>(n);
  notes.push_back("object found in " + fixed(fraction * 100, 0) + "% of frames");
  if (fraction < 0.5)
    notes.push_back(
        "Found in fewer than half the frames: lighting, speed or occlusion may be limiting "
        "detection.");

  // 11. The colour settings.
  settings.emplace_back("hue", hue);
  settings.emplace_back("tol", tol);
  settings.emplace_back("lmin", lmin);
  settings.emplace_back("lmax", lmax);
  settings.emplace_back("sat_min", satMin);
  settings.emplace_back("motion_thresh", threshold);

  // 12. Object size.
  const double p = static_cast<double>(pixels);
  const double areaShare = areas.empty() ? 0.0 : percentile(areas, 0.5) / p;

  // 13. Crop.
  double magnification = 1;
  if (detections.size() >= kMinDetections) {
    std::vector<double> us;
    std::vector<double> vs;
    for (const Detection& d : detections) {
      us.push_back(d.u);
      vs.push_back(d.v);
    }
    const double uLo = percentile(us, 0.05);
    const double uHi = percentile(us, 0.95);
    const double vLo = percentile(vs, 0.05);
    const double vHi = percentile(vs, 0.95);
    const double extent = std::max(vHi - vLo, uHi - uLo);
    const double diameter =
        areaShare > 0 ? 2 * std::sqrt(areaShare * w * h / std::numbers::pi) / w * capture.crop.size
                      : 0.0;
    const double newSize = clampTo(2 * (diameter + extent), 0.125, 1);
    const double zoom = 1 / newSize;
    const double panX = (uHi + uLo) / 2;
    const double panY = (vHi + vLo) / 2;
    settings.emplace_back("zoom", zoom);
    settings.emplace_back("pan_x", panX);
    settings.emplace_back("pan_y", panY);
    magnification = (capture.crop.size / newSize) * (capture.crop.size / newSize);
    notes.push_back("crop: zoom " + fixed(zoom, 1) + "x around (" + fixed(panX, 2) + ", " +
                    fixed(panY, 2) + ")");
  }

  // 14. Tracking width: the object should cover 24 tracking pixels.
  if (areaShare > 0) {
    if (p * areaShare < 6)
      notes.push_back("Object is only ~" + fixed(p * areaShare, 0) +
                      " px in the capture: crop closer or bring it nearer.");
    const double aspect = static_cast<double>(h) / w;
    const double width = clampTo(
        std::ceil(std::sqrt(24 / (aspect * magnification * areaShare)) * 0.125) * 8, 32, 640);
    settings.emplace_back("width", width);
    notes.push_back("object ~" + fixed(magnification * areaShare * 100, 2) +
                    "% of the new crop -> tracking width " + fixed(width, 0));
  }

  // 15. Stroke.
  if (detections.size() >= kMinDetections) {
    SampleHistory history;
    for (const Detection& d : detections) history.push_back({d.tMs, d.x, d.y});
    bool axisKnown = false;
    double axisX = 0;
    double axisY = 0;
    StrokeAnalysis stroke;
    if (!analyseStroke(history, axisKnown, axisX, axisY, stroke) || !stroke.valid) {
      notes.push_back(
          "Object barely moved along one axis; stroke size and background fade left "
          "unchanged.");
    } else {
      settings.emplace_back("stroke_px", clampTo(stroke.rangePx, 20, 800));
      std::string note = "stroke range ~" + fixed(stroke.rangePx, 0) + " px";
      if (stroke.strokeHz > 0) {
        note += ", " + fixed(stroke.strokeHz, 2) + " Hz";
        settings.emplace_back("bg_tau", clampTo(2 / stroke.strokeHz, 0.5, 5));
      }
      notes.push_back(note);
    }
  }

  // 16. Fixed values.
  settings.emplace_back("iso_margin", 0);
  settings.emplace_back("hold_ms", 100);
  settings.emplace_back("contrast", 0.75);
  settings.emplace_back("stable", 0);
  notes.push_back("fixed: isolation margin 0, hold 100 ms, contrast 0.75, stable background off");
  settings.emplace_back("skin", 1);
  notes.push_back("skin removal set to maximum");

  // 17. Skin overlap.
  if (passed > 0 && static_cast<double>(skin) / static_cast<double>(passed) >= 0.3)
    notes.push_back("Warning: the object color overlaps skin tones, so skin removal may erase it.");

  // 18. Done.
  notes.push_back(
      "Tip: lock camera auto exposure/WB and use good light; detection is only as good as the "
      "footage.");
  return writeReport(true, notes, std::move(settings));
}

}  // namespace qv::vision
