#version 330 core
// The background field: fireworks light and click warps, the shockwave,
// touch effects, a domain-warped noise field blended with the patterns of
// the two engines, sky colours, smoke, the chemistry overlay, fog and veins.
#include "common.glsl"
layout(std140) uniform bg_params { vec4 fs_c[67]; };
uniform sampler2D uFireworkSmokeTex;
uniform sampler2D uReactionMapTex;
in vec2 vUv;
out vec4 fragColor;

#define uTime fs_c[53].w
#define uColorTop fs_c[53].xyz
#define uColorBottom fs_c[54].xyz
#define uGlobalBrightness fs_c[54].w
#define uMistAccent fs_c[55].xyz
#define uSwirlEnergy fs_c[55].w
#define uAmbient fs_c[56].xyz
#define uSpatialScale fs_c[56].w
#define uFlowOffset fs_c[57].xy
#define uStretch fs_c[57].zw
#define uAdvection fs_c[58].xy
#define uResolution fs_c[58].zw
#define uShockwaveCenter fs_c[59].xy
#define uWarpStrength fs_c[59].z
#define uDetail fs_c[59].w
#define uContrast fs_c[60].x
#define uSingularityLens fs_c[60].y
#define uShockwaveTime fs_c[60].z
#define uEngineA fs_c[60].w
#define uEngineB fs_c[61].x
#define uEngineCrossfade fs_c[61].y
#define uVocalEnergy fs_c[61].z
#define uVocalHeat fs_c[61].w
#define uPitchMemory fs_c[62].x
#define uSpeechDensity fs_c[62].y
#define uBuoyancyBoost fs_c[62].z
#define uCouplingMode fs_c[62].w
#define uTouchCount fs_c[63].x
#define uTouchFxMode fs_c[63].y
#define uWarpNodeCount fs_c[63].z
#define uOctaves fs_c[63].w
#define uCurlAmount fs_c[64].x
#define uReaction fs_c[64].y
#define uVolume fs_c[64].z
#define uFogDensity fs_c[64].w
#define uFogThreshold fs_c[65].x
#define uFogScale fs_c[65].y
#define uAbsorption fs_c[65].z
#define uVeins fs_c[65].w
#define uVeinThreshold fs_c[66].x
#define uOctaveMean fs_c[66].y

const float PI = 3.14159265;
const vec3 WHITE = vec3(1.0);

vec2 perp(vec2 v) { return vec2(-v.y, v.x); }

float fbm(vec2 p) {
  int octaves = min(int(uOctaves + 0.5), 5);
  float sum = 0.0;
  float amplitude = 0.52;
  mat2 turn = mat2(cos(0.5), sin(0.5), -sin(0.5), cos(0.5));
  for (int i = 0; i < 5; ++i) {
    if (i >= octaves) break;
    sum += amplitude * valueNoise(p);
    p = turn * p * 2.0 + 100.0;
    amplitude *= uDetail;
  }
  // What the octaves left out at the lowest steps would add on average.
  return sum + uOctaveMean;
}

float pattern(int engine, vec2 q, float t) {
  float x = q.x;
  float y = q.y;
  float r = length(q);
  float theta = atan(y, x);
  float mem = uPitchMemory;
  float heat = uVocalHeat;
  float energy = uVocalEnergy;
  float dens = uSpeechDensity;
  float k = mix(0.75, 1.45, mem);
  float buoy = 1.0 + heat * uBuoyancyBoost;
  float h = 0.8 * heat;
  float slow = mix(t / 3.0, t * (0.2 + h), 0.5);
  float v = 0.0;
  if (engine == 8) {
    float f = (uCouplingMode > 0.5 && uCouplingMode < 1.5) ? 5.2 : 5.2 * k;
    float cells = 0.45 * sin(f * x + sin(3.0 * y + 0.8 * t)) * cos(0.8 * f * y);
    float c = uCouplingMode > 1.5 ? 0.3 : 4.2 - 2.4 * heat;
    float plumes = exp(-abs(sin(2.5 * x + 0.4 * t)) * c) * (0.5 + 0.5 * sin(5.0 * y - t * buoy)) *
                   (0.65 + 0.75 * heat);
    v = cells + plumes;
  } else if (engine == 9) {
    float shear = cos(6.0 * (y + sin(4.0 * k * x - 1.2 * t) * (0.22 + 0.35 * dens)));
    v = smoothstep(-0.4, 0.4, sin(4.0 * x - 1.2 * t + shear * (1.8 + 1.2 * heat))) *
        exp(-2.0 * abs(y));
  } else if (engine == 10) {
    float w = sin(5.0 * k * (x * cos(3.0 * k * y + 0.5 * t) + y * sin(3.0 * k * x - 0.5 * t)) +
                  t * (2.5 + 2.5 * heat));
    v = 0.4 * w + (1.0 - smoothstep(0.05, 0.35 + 0.25 * dens, abs(sin(4.0 * x + 0.5 * w)))) *
                      (0.8 + 0.5 * heat);
  } else if (engine == 11) {
    v = (0.5 + 0.5 * sin(theta * (3.0 + floor(2.0 * mem)) + (3.5 + 5.0 * dens) / (r * r + 0.25) -
                         1.6 * t)) *
        exp(-0.8 * r / k);
  } else if (engine == 12) {
    vec2 c = fract(4.5 * k * q) - 0.5;
    v = 0.8 * exp(-dot(c, c) * (16.0 + 18.0 * dens)) +
        0.25 * sin(atan(c.y, c.x) * (2.0 + floor(3.0 * mem)) + 0.8 * t);
  } else if (engine == 13) {
    v = smoothstep(-0.2, 0.6, sin(2.0 * theta - 7.0 * k * 2.5 * r + t * (2.8 + 3.5 * heat)));
  } else if (engine == 14) {
    float n = PI * (2.0 + floor(3.0 * (1.0 - mem)));
    float m = PI * (3.0 + floor(3.0 * mem));
    v = exp(-abs(cos(n * x) * cos(m * y) - cos(m * x) * cos(n * y)) * (8.0 - 3.0 * energy)) *
        (1.1 + 0.5 * heat);
  } else if (engine == 15) {
    vec2 c = fract(5.0 * k * q) - 0.5;
    v = 1.5 * exp(-24.0 * dot(c, c) / (1.0 + 1.8 * dens)) * (1.0 + 0.25 * sin(3.0 * t + 5.0 * r)) *
        (1.0 + 1.2 * heat);
  } else if (engine == 16) {
    v = exp(-abs(sin(9.0 * x + cos(8.0 * y + t * buoy)) + cos(9.0 * y + sin(8.0 * x - t * buoy))) *
            5.5 / (1.0 + 1.5 * dens)) *
        (1.1 + 0.7 * heat);
  } else if (engine == 17) {
    v = 0.5 + 0.4 * (sin(12.0 * k * x + 0.15 * t) * cos(12.0 * k * y - 0.15 * t) +
                     0.5 * sin(24.0 * x) * cos(24.0 * y) +
                     (0.25 + 0.35 * heat) * sin(48.0 * x) * sin(48.0 * y));
  } else if (engine == 18) {
    v = smoothstep(-0.2, 0.5, 0.5 * (x * sin(4.0 * y + 0.6 * t) + y * cos(4.0 * x - 0.6 * t) +
                                     sin(8.0 * k * r - t * (1.8 + 2.5 * heat))));
  } else if (engine == 19) {
    v = 1.0 - smoothstep(0.05, 0.35 + 0.25 * dens, length(fract(6.0 * k * q) - 0.5));
  } else if (engine == 20) {
    v = exp(-4.0 * abs(sin(8.0 * k * r - 3.0 * slow) * cos(theta * (4.0 + floor(4.0 * mem))))) *
        (0.8 + h);
  } else if (engine == 21) {
    v = smoothstep(-0.5, 0.5, sin(3.0 * (sin(5.0 * x + 2.0 * slow) + cos(5.0 * y - 2.5 * slow)) +
                                  6.28 * mem)) *
        exp(-0.6 * r);
  } else if (engine == 22) {
    v = smoothstep(-0.2, 0.8, sin(12.0 * theta + 4.0 * slow) * cos(4.0 * r - 2.0 * slow)) /
        (0.5 * r + 0.5) * (0.6 + 0.6 * energy);
  } else if (engine == 23) {
    v = (0.5 + 0.25 * (sin(16.0 * length(q - vec2(0.5 * sin(slow), 0.0)) - 5.0 * slow) +
                       sin(16.0 * length(q + vec2(0.5 * cos(slow), 0.0)) + 5.0 * slow))) *
        exp(-0.4 * r);
  } else if (engine == 24) {
    v = smoothstep(-1.0, 1.0, sin(12.0 * x * y + 2.0 * slow) * cosh(x - y)) * (0.7 + 0.6 * heat);
  } else if (engine == 25) {
    v = abs(sin(10.0 * r - 4.0 * t + 8.0 * energy) * exp(-1.5 * r)) * (1.0 + 1.2 * heat);
  } else if (engine == 26) {
    v = exp(-3.5 * abs(sin(6.0 * x + sin(4.0 * y + t) * (2.0 + 4.0 * energy)))) * (0.8 + 0.9 * heat);
  } else if (engine == 27) {
    v = smoothstep(-0.3, 0.7, sin(8.0 * r - 2.0 * t) * cos(6.0 * theta + 6.28 * mem)) *
        exp(-0.5 * r) * (0.9 + h);
  } else if (engine == 28) {
    v = smoothstep(0.2, 0.8, fbm(2.0 * q + vec2(0.0, -0.5 * t)) + h) * (1.2 + 0.5 * energy);
  } else if (engine == 29) {
    v = abs(sin(3.0 * x + 4.0 * fbm(q + 0.3 * t)) * exp(-1.2 * abs(y))) * (0.8 + heat);
  }
  return clamp(v, 0.0, 1.8);
}

float engineValue(float engine, float base, vec2 q, float t) {
  if (engine < 7.5) return base;
  return mix(base, pattern(int(engine + 0.5), q, t), 0.75);
}

float fogStep(vec2 x) {
  return smoothstep(uFogThreshold, uFogThreshold + 0.35, fieldNoise(x));
}

void main() {
  vec2 unwarped = vUv;
  vec2 uv = vUv;
  vec2 aspect = vec2(uResolution.x / max(uResolution.y, 1.0), 1.0);
  float t = uTime;

  // 1. Fireworks light and the click warps of the explosions.
  vec3 smokeLight = vec3(0.0);
  vec3 burstPaint = vec3(0.0);
  float skyFlash = 0.0;
  float light = 0.0;
  vec2 clickWarp = vec2(0.0);
  int warpCount = min(int(uWarpNodeCount + 0.5), 12);
  for (int k = 0; k < 12; ++k) {
    if (k >= warpCount) break;
    vec4 node = fs_c[5 + k];
    vec4 style = fs_c[17 + k];
    vec4 colour = fs_c[29 + k];
    vec4 centre = fs_c[41 + k];
    vec2 d = (uv - centre.xy) * aspect;
    float r = max(centre.z, 0.001);
    float age = colour.w;
    float dd = dot(d, d);
    smokeLight += mix(colour.rgb, WHITE, 0.3) * (0.3 + 0.7 * exp(-dd / 0.65)) * exp(-6.25 * age) * 2.0;
    int kind = int(style.x + 0.5);
    if (kind == 6) {
      float phase = 11.0 * age;
      float brightest = 0.0;
      for (int i = 0; i < 7; ++i) {
        brightest = max(brightest, pow(0.5 + 0.5 * cos(phase + 2.39996 * float(i) + style.w), 40.0));
      }
      skyFlash += pow(0.5 + 0.5 * cos(phase), 40.0) * exp(-age / 0.55) * 2.8 +
                  brightest * exp(-age / 0.7) * 2.4;
    } else {
      burstPaint += colour.rgb * exp(-dd / (r * r)) * exp(-age / 0.45) * 0.32 +
                    mix(colour.rgb, WHITE, 0.3) * exp(-dd / (0.07 * r * r)) * exp(-10.0 * age) * 0.38;
    }
    float wt = node.z * style.z;
    float R = max(style.y, 0.0001);
    float strength = node.w;
    vec2 o = (uv - node.xy) * aspect;
    float L = length(o);
    vec2 n = o / max(L, 0.0001);
    vec2 warp = vec2(0.0);
    bool lightByWarp = true;
    if (kind == 0) {
      o -= vec2(0.018 * sin(0.85 * wt), 0.004 * wt);
      warp = (perp(o) * (0.7 + 0.25 * sin(1.4 * wt + 32.0 * L)) + o * 0.22 * sin(1.8 * wt)) *
             exp(-dot(o, o) / (R * R));
    } else if (kind == 1) {
      float g = exp(-pow((L - R * (0.25 + 0.65 * wt)) / (0.22 * R), 2.0));
      warp = -n * g * R * 0.48;
      light += 0.7 * g * strength;
      lightByWarp = false;
    } else if (kind == 2) {
      for (int j = 0; j < 4; ++j) {
        float a = style.w + 2.4 * float(j);
        vec2 c = vec2(cos(a), sin(a)) * R * (0.3 + 0.22 * wt);
        float size = (j % 2 == 0) ? 0.45 * R : 0.2 * R;
        vec2 oc = o - c;
        warp += perp(oc) * exp(-dot(oc, oc) / (size * size));
      }
    } else if (kind == 3) {
      warp = (perp(o) * (0.8 + 0.3 * sin(3.0 * atan(o.y, o.x) - 10.0 * L / R + 4.0 * wt)) - 0.25 * o) *
             exp(-dot(o, o) / (R * R));
    } else if (kind == 4 || kind == 5) {
      vec2 op = o + vec2(0.0, 0.13 * wt * R);
      float spread = R * (0.5 + 0.35 * min(wt, 3.0));
      warp = vec2(-0.3 * op.x, R * (0.3 + 0.06 * wt)) *
             exp(-pow(op.x / spread, 2.0) - pow(op.y / (1.5 * R), 2.0)) *
             (0.65 + 0.35 * sin(25.0 * op.x / R + wt));
    } else if (kind == 6) {
      warp = -o * exp(-L * L / (R * R)) * 0.4 * sin(5.0 * wt);
      lightByWarp = false;
    } else {
      float B = R * (0.3 + 0.45 * min(wt, 3.0));
      float s = exp(-pow((L - 0.22 * B) / (0.09 * R), 2.0)) + exp(-pow((L - 0.45 * B) / (0.1 * R), 2.0)) +
                exp(-pow((L - B) / (0.16 * R), 2.0));
      warp = -n * R * s * 0.24;
      light += 0.3 * s * strength;
    }
    if (lightByWarp) light += min(1.0, length(warp) / max(0.3 * R, 0.001)) * strength;
    clickWarp += warp * strength / aspect;
  }

  // 2. The click warp, softly limited.
  uv += clickWarp / (1.0 + length(clickWarp) / 0.065);

  // 3. The shockwave of a slide change.
  if (uShockwaveTime >= 0.0 && uShockwaveTime < 2.5) {
    float s = distance(uv, uShockwaveCenter) - 0.75 * uShockwaveTime;
    uv -= normalize(uv - uShockwaveCenter + 1e-6) * exp(-35.0 * s * s) *
          (1.0 - smoothstep(0.0, 2.5, uShockwaveTime)) * 0.05;
  }

  // 4. Touches.
  vec3 touchMist = vec3(0.0);
  int touchCount = min(int(uTouchCount + 0.5), 5);
  int mode = int(uTouchFxMode + 0.5);
  for (int i = 0; i < 5; ++i) {
    if (i >= touchCount) break;
    vec2 delta = uv - fs_c[i].xy;
    vec2 o = delta * aspect;
    float L = length(o);
    vec2 n = normalize(o + 0.0001);
    if (mode == 0) {
      uv += n * exp(-6.0 * L) * sin(32.0 * L - 4.5 * t) * 0.035 / aspect;
      touchMist += vec3(0.08, 0.55, 0.38) * exp(-6.5 * L) * 0.35;
    } else if (mode == 1) {
      vec2 s = o * vec2(3.0, 1.2);
      float g = exp(-dot(s, s));
      uv.x += sin(16.0 * delta.y + 3.5 * t) * g * 0.025;
      uv.y -= 0.1 * g;
    } else if (mode == 2) {
      float g = exp(-L * (4.5 + 3.5 * uSingularityLens));
      uv += n * g * 0.12 / aspect;
      touchMist += vec3(0.35, 0.12, 0.45) * g * 0.35;
    } else if (mode == 3) {
      uv += delta * sin(18.0 * L - 6.0 * t) * exp(-4.0 * L) * 0.1;
    } else if (mode == 4) {
      touchMist += vec3(0.75, 0.4, 0.12) * exp(-5.0 * L) * 0.45;
    } else if (mode == 5) {
      float g = exp(-6.0 * L);
      touchMist += vec3(0.28, 0.55, 0.78) * g * 0.4;
      uv += sin(40.0 * uv) * g * 0.012;
    } else if (mode == 6) {
      touchMist += vec3(0.18, 0.6, 0.5) * exp(-5.0 * L) * 0.35;
    } else if (mode == 7) {
      float g = exp(-8.0 * L);
      touchMist += vec3(0.75, 0.55, 0.28) * g * 0.45;
      uv += vec2(sin(24.0 * delta.y), cos(24.0 * delta.x)) * g * 0.02;
    } else if (mode == 8) {
      touchMist -= vec3(0.35 * exp(-6.5 * L));
    }
  }

  // 5. Calm near the edges.
  float edge = min(min(unwarped.x, unwarped.y), min(1.0 - unwarped.x, 1.0 - unwarped.y));
  uv = mix(unwarped, uv, smoothstep(0.0, 0.22, edge));

  // 6. The field.
  vec2 p = (uv - 0.5) * uSpatialScale * uStretch;
  vec2 flow = 0.35 * uFlowOffset + uAdvection;
  p += curl(p + flow + 0.0003) * uCurlAmount;
  vec2 q = vec2(fbm(p + flow + vec2(0.0, t)), fbm(p - flow + vec2(5.2, 1.3 - 0.8 * t)));
  float W = uWarpStrength;
  vec2 r = vec2(fbm(p + q * W + vec2(1.7, 9.2) + 0.16 * t), fbm(p + q * W + vec2(8.3, 2.8) + 0.14 * t));
  float base = pow(clamp(fbm(p + 1.14 * r * W), 0.0, 1.0), uContrast);

  // 7. The two engines' patterns.
  float valueA = engineValue(uEngineA, base, p, t);
  float valueB = engineValue(uEngineB, base, p, t);
  float value = mix(valueA, valueB, uEngineCrossfade);

  // 8. Colour.
  vec3 shift = mix(vec3(-0.04, -0.02, 0.06), vec3(0.06, 0.02, -0.04), uPitchMemory);
  vec3 sky = mix(clamp(uColorBottom + 0.5 * shift, 0.0, 1.0), clamp(uColorTop + shift, 0.0, 1.0),
                 unwarped.y);
  light = min(light, 1.25);
  vec3 mist = uMistAccent * (value * (0.75 + 0.95 * (uSwirlEnergy + 0.5 * uVocalHeat) +
                                      0.25 * uVocalEnergy) +
                             0.48 * length(q)) +
              touchMist;
  vec3 lit = (sky + mist * (1.0 + 0.85 * light) +
              mix(uMistAccent, vec3(1.0, 0.42, 0.1), 0.25) * 0.14 * light +
              uAmbient * (0.5 + 0.25 * uVocalHeat)) *
             uGlobalBrightness * mix(0.25, 1.0, clamp(uVocalHeat, 0.0, 1.0));
  vec3 smoky = mix(vec3(0.17, 0.19, 0.22), uMistAccent, 0.22) + 0.45 * burstPaint +
               0.08 * uMistAccent * light + smokeLight / (1.0 + 0.35 * length(smokeLight));
  float smokeDensity = texture(uFireworkSmokeTex, unwarped).r;
  vec3 colour = mix(lit, smoky, 0.65 * (1.0 - exp(-2.0 * smokeDensity))) +
                burstPaint / (1.0 + length(burstPaint));
  colour = mix(colour, WHITE, 1.0 - exp(-skyFlash));

  // 9. The chemistry overlay.
  if (uReaction > 0.001) {
    colour += mix(uMistAccent, vec3(0.32, 0.48, 0.52), 0.35) *
              smoothstep(0.08, 0.32, texture(uReactionMapTex, unwarped).y) * uReaction * 0.85;
  }

  // 10. Fog.
  if (uVolume > 0.001) {
    vec2 c = unwarped - 0.5;
    vec2 f = c * uFogScale * 1.8;
    vec2 g = vec2(0.0, 0.08 * t);
    float density = (fogStep(f + g) + 0.6 * fogStep(1.6 * f - 1.3 * g + vec2(4.1, 2.7)) +
                     0.35 * fogStep(2.4 * f + 0.7 * g + vec2(8.5, 5.2))) *
                    uFogDensity * (1.0 - smoothstep(0.45, 1.25, length(c * vec2(1.1, 1.3))));
    vec3 fog = mix(vec3(0.14, 0.22, 0.34), vec3(0.48, 0.64, 0.82), clamp(c.y + 0.5, 0.0, 1.0)) *
               (1.0 - exp(-0.5 * density * uAbsorption)) * 0.95;
    colour += fog * uVolume;
  }

  // 11. Veins.
  colour += vec3(0.32, 0.45, 0.62) * smoothstep(uVeinThreshold, uVeinThreshold + 0.035, value) * uVeins;
  fragColor = vec4(colour, 1.0);
}
