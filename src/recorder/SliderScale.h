// The logarithmic scale of the Noise Gate slider: the handle moves over
// 0..kLogSliderSteps while the value runs from the minimum to the maximum
// geometrically, so that equal handle steps are equal ratios of the gate.
#pragma once

#include <algorithm>
#include <cmath>

namespace brimla::recorder {

inline constexpr int kLogSliderSteps = 1000;

// The value at handle position Slider; Min when the range is not one the
// scale can take (Min <= 0 or Max <= Min).
inline int LogSliderToValue(int Slider, int Min, int Max) {
  if (Min <= 0 || Max <= Min) {
    return Min;
  }
  const double t = std::clamp(Slider, 0, kLogSliderSteps) / double(kLogSliderSteps);
  const int v = static_cast<int>(std::lround(Min * std::pow(double(Max) / Min, t)));
  return std::clamp(v, Min, Max);
}

// The handle position of Value, clamped into the range first.
inline int LogValueToSlider(int Value, int Min, int Max) {
  if (Min <= 0 || Max <= Min) {
    return 0;
  }
  const double v = std::clamp(Value, Min, Max);
  return static_cast<int>(
      std::lround(std::log(v / Min) / std::log(double(Max) / Min) * kLogSliderSteps));
}

} // namespace brimla::recorder
