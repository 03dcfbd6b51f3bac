/*
 * Simulates wind and smoke on one coarse grid and writes both as RGBA pixels. resetFields sizes
 * the arrays and has to run before the steps and after a change of grid size. stepWind blends
 * gusts, a slow swing and drifting eddies into a velocity per cell; stepSmoke adds density along
 * the paths of live sparks and moves it with that wind. Velocities are fractions of the view per
 * second, and each step waits until fieldStep of time has gathered. The ready flags tell when
 * pixels have been written.
 */
#include "visualizer_plugin/stage/fireworks/fields.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace qvv {

namespace {

constexpr double kWindTurn = 2 * std::numbers::pi;
constexpr double kMaxWindAngle = 0.17453292519943295;  // 10°

// Still air gives 128 and 0.04 gives 191.
std::uint8_t windByte(double value) {
  // ±0.08 view units a second fill the byte; faster wind saturates it.
  return static_cast<std::uint8_t>(
      std::clamp(std::floor((value / 0.16 + 0.5) * 255 + 0.5), 0.0, 255.0));
}

// Reads the cells at x0 + 1 and y0 + 1 too, so x and y must be at least 0 and below width − 1 and
// height − 1. At x = 2.25, columns 2 and 3 weigh 0.75 and 0.25.
double bilinear(const std::vector<float>& grid, int width, double x, double y) {
  const int x0 = static_cast<int>(x);
  const int y0 = static_cast<int>(y);
  const double fx = x - x0;
  const double fy = y - y0;
  const auto at = [&](int cx, int cy) {
    return double(grid[static_cast<std::size_t>(cy * width + cx)]);
  };
  return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
         (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

}  // namespace

void resetFields(StageState& state) {
  const std::size_t cells = static_cast<std::size_t>(state.fieldWidth) * state.fieldHeight;
  WindState& w = state.wind;
  w = WindState{};
  StageRandom& r = state.random;
  w.baseSpeed = 2 + 4 * nextRandom(r);
  w.direction = nextRandom(r) < 0.5 ? -1 : 1;
  w.swingPhase = kWindTurn * nextRandom(r);
  w.timeToGust = 3 + 5 * nextRandom(r);
  w.eddies.resize(state.lite ? 3 : 5);  // at most 5: stepWind keeps their strengths in an array
  for (Eddy& e : w.eddies) {
    e.u = nextRandom(r);
    e.v = nextRandom(r);
    e.radius = 0.08 + 0.15 * nextRandom(r);
    e.spin = nextRandom(r) < 0.5 ? -1 : 1;
    e.phase = kWindTurn * nextRandom(r);
  }
  w.u.assign(cells, 0.0f);
  w.v.assign(cells, 0.0f);
  w.pixels.assign(cells * 4, 0);
  SmokeState& s = state.smoke;
  s = SmokeState{};
  // Starts as a thin even haze, not empty. The zeroed wind arrays let smoke step before the first
  // wind step.
  s.density.assign(cells, 0.02f);
  s.next.assign(cells, 0.0f);
  s.u.assign(cells, 0.0f);
  s.v.assign(cells, 0.0f);
  s.pixels.assign(cells * 4, 0);
  state.windPixelsReady = false;
  state.smokePixelsReady = false;
}

void stepWind(StageState& state, double dt) {
  WindState& w = state.wind;
  StageRandom& random = state.random;
  w.time += dt;
  // A duration above zero means a gust is blowing; otherwise timeToGust counts down to the next
  // one.
  if (w.gustDuration > 0) {
    w.gustTime += dt;
    if (w.gustTime >= w.gustDuration) {
      w.gustDuration = 0;
      w.timeToGust = 4 + 8 * nextRandom(random);
    }
  } else {
    w.timeToGust -= dt;
    if (w.timeToGust <= 0) {
      w.gustStrength = 6 + 8 * nextRandom(random);
      w.gustTime = 0;
      w.gustDuration = 3 + 4 * nextRandom(random);
    }
  }
  double g = 0;
  if (w.gustDuration > 0) {
    // The squared sine goes 0, 1, 0 over the gust, so the speed never jumps.
    const double s = std::sin(std::numbers::pi * w.gustTime / w.gustDuration);
    g = s * s;
  }
  // Updated on every call, not just on grid steps, because the rockets read it each frame.
  w.speed = ((1 - g) * w.baseSpeed + g * w.gustStrength) * w.direction;

  w.carry += dt;
  if (w.carry < fieldStep(state)) return;
  // One step covers all the gathered time, up to 0.15 s; anything beyond is dropped instead of
  // caught up.
  const double h = std::min(w.carry, 0.15);
  w.carry = 0;
  const double W = state.look.worldSize[0];
  const double H = state.look.worldSize[1];
  w.worldWidth = W;
  w.worldHeight = H;
  const double f = w.speed * 0.44704 * 0.35;
  // Swings the heading by up to 5° either way.
  const double swing = std::sin(0.18 * w.time + w.swingPhase) * std::numbers::pi / 36;
  const double bu = std::cos(swing) * f / W;
  const double bv = std::sin(swing) * f / H;
  for (Eddy& e : w.eddies) {
    // The 1 added before fmod lets an eddy that drifts off the left edge return on the right:
    // 0.001 − 0.003 becomes 0.998.
    e.u = std::fmod(e.u + 0.7 * bu * h + 1, 1.0);
    e.v = std::clamp(e.v + std::sin(0.2 * w.time + e.phase) * h * 0.004, 0.02, 0.98);
  }
  // The eddies' strength this step, the same for every cell.
  std::array<double, 5> strength{};
  for (std::size_t k = 0; k < w.eddies.size(); ++k) {
    const Eddy& e = w.eddies[k];
    // A gust raises the strength from 0.028 to 0.064 at its peak, and the wobble keeps 0.6 to 1 of
    // that.
    strength[k] = e.spin * (0.028 + 0.036 * g) * (0.8 + 0.2 * std::sin(0.6 * w.time + e.phase));
  }
  const int width = state.fieldWidth;
  const int height = state.fieldHeight;
  const double minimum = 0.65 * std::abs(f);
  for (int m = 0; m < height; ++m) {
    for (int c = 0; c < width; ++c) {
      double u = bu;
      double v = bv;
      for (std::size_t k = 0; k < w.eddies.size(); ++k) {
        const Eddy& e = w.eddies[k];
        // Measured in view heights, so eddies are round on a wide view; the H / W on u below
        // converts back.
        const double dx = (double(c) / width - e.u) * W / H;
        const double dy = double(m) / height - e.v;
        const double s = std::exp(-(dx * dx + dy * dy) / (e.radius * e.radius)) * strength[k];
        // The push is at right angles to the offset, which makes the air circle the eddy's centre.
        u -= s * dy * H / W;
        v += s * dx;
      }
      const double x = u * W;
      const double y = v * H;
      // Multiplying by the direction measures the angle from the wind's heading, so one clamp
      // serves both directions. Even where an eddy would reverse the flow, the result stays within
      // 10° of the heading.
      const double angle =
          std::clamp(std::atan2(y * w.direction, x * w.direction), -kMaxWindAngle, kMaxWindAngle);
      // Keeps eddies from stalling the air: at least 0.65 of the base flow remains.
      const double speed = std::max(std::hypot(x, y), minimum);
      const std::size_t i = static_cast<std::size_t>(m * width + c);
      w.u[i] = static_cast<float>(std::cos(angle) * w.direction * speed / W);
      w.v[i] = static_cast<float>(std::sin(angle) * w.direction * speed / H);
      w.pixels[i * 4] = windByte(w.u[i]);
      w.pixels[i * 4 + 1] = windByte(w.v[i]);
      w.pixels[i * 4 + 2] = 0;
      w.pixels[i * 4 + 3] = 255;
    }
  }
  state.windPixelsReady = true;
}

void stepSmoke(StageState& state, double dt) {
  SmokeState& s = state.smoke;
  const double step = fieldStep(state);
  // Allows at most two steps a call, so a stall cannot pile up work.
  s.carry = std::min(2 * step, s.carry + dt);
  if (s.carry < step) return;
  // Rates are written as exponentials of the step, so they hold for any step length: density fades
  // over about 60 s, the sparks' push over about 2.5 s.
  const double decay = std::exp(-step / 60);
  const double pushDecay = std::exp(-step / 2.5);
  const double spread = 1 - std::exp(-6 * step);
  const int width = state.fieldWidth;
  const int height = state.fieldHeight;
  const int cells = width * height;
  const double W = state.look.worldSize[0];
  const double H = state.look.worldSize[1];
  const SparkPool& pool = state.fireworks.sparks;
  const std::size_t stride = state.lite ? 8 : 24;
  const WindState& wind = state.wind;
  while (s.carry >= step) {
    s.carry -= step;
    s.time += step;
    // Deposit: one stride-th of the pool each step, three points of each path.
    for (std::size_t slot = s.depositOffset; slot < pool.capacity; slot += stride) {
      if (!(pool.life[slot] > 0)) continue;
      const float* p = &pool.position[slot * 3];
      const float* v = &pool.velocity[slot * 3];
      for (int k = 0; k < 3; ++k) {
        // Goes back along the spark's velocity by 0, a third and two thirds of a step, so fast
        // sparks leave a streak, not dots.
        const double back = k * (step / 3);
        const int cell =
            gridCell((p[0] - back * v[0]) / W + 0.5, (p[1] - back * v[1]) / H + 0.5, width, height);
        if (cell < 0) continue;
        const auto i = static_cast<std::size_t>(cell);
        s.density[i] = static_cast<float>(std::min(1.5, s.density[i] + 0.195 * step));
        s.u[i] = static_cast<float>(std::clamp(s.u[i] + v[0] / W * step * 0.035, -0.025, 0.025));
        s.v[i] = static_cast<float>(std::clamp(s.v[i] + v[1] / H * step * 0.035, -0.025, 0.025));
      }
    }
    s.depositOffset = (s.depositOffset + 1) % stride;
    // Advect with the wind and the sparks' push, spread, fade.
    for (int m = 0; m < height; ++m) {
      for (int c = 0; c < width; ++c) {
        const int i = m * width + c;
        const auto ui = static_cast<std::size_t>(i);
        // Looks up where this cell's smoke was one step ago. The clamp leaves room for the next
        // column: at width 64 the limit 62.999 reads columns 62 and 63.
        const double X = std::clamp(
            (double(c) / width - (0.55 * wind.u[ui] + s.u[ui]) * step) * width, 0.0, width - 1.001);
        const double Y =
            std::clamp((double(m) / height - (0.55 * wind.v[ui] + 0.002 + s.v[ui]) * step) * height,
                       0.0, height - 1.001);
        const double a = bilinear(s.density, width, X, Y);
        const double left = c > 0 ? s.density[ui - 1] : s.density[ui];
        const double right = c < width - 1 ? s.density[ui + 1] : s.density[ui];
        const double below = s.density[static_cast<std::size_t>(std::max(0, i - width))];
        const double above = s.density[static_cast<std::size_t>(std::min(cells - 1, i + width))];
        const double n = (left + right + below + above) / 4;
        // Written to a second array because neighbouring cells still need the old density.
        s.next[ui] =
            static_cast<float>(std::clamp((spread * n + (1 - spread) * a) * decay, 0.0, 1.5));
        // Can fade in place, since each cell reads only its own push.
        s.u[ui] = static_cast<float>(s.u[ui] * pushDecay);
        s.v[ui] = static_cast<float>(s.v[ui] * pushDecay);
        const auto grey =
            static_cast<std::uint8_t>(std::floor(std::min<double>(s.next[ui], 1) * 255 + 0.5));
        s.pixels[ui * 4] = s.pixels[ui * 4 + 1] = s.pixels[ui * 4 + 2] = grey;
        s.pixels[ui * 4 + 3] = 255;
      }
    }
    // The new density becomes current; the old array is fully overwritten in the next step.
    std::swap(s.density, s.next);
    state.smokePixelsReady = true;
  }
}

}  // namespace qvv
