// The Noise Gate slider's logarithmic scale.
#include <gtest/gtest.h>

#include "recorder/SliderScale.h"

using namespace brimla::recorder;

// The noise gate's slider is logarithmic: equal handle steps, equal ratios.
TEST(SliderScale, NoiseGateSliderIsLogarithmic) {
  EXPECT_EQ(LogSliderToValue(0, 20, 200), 20);
  EXPECT_EQ(LogSliderToValue(1000, 20, 200), 200);
  EXPECT_EQ(LogSliderToValue(500, 20, 200), 63); // sqrt(20 x 200)
  for (int v : {20, 21, 50, 132, 199, 200}) {
    EXPECT_EQ(LogSliderToValue(LogValueToSlider(v, 20, 200), 20, 200), v) << v;
  }
  EXPECT_EQ(LogValueToSlider(5, 20, 200), 0);
  EXPECT_EQ(LogValueToSlider(900, 20, 200), 1000);
  EXPECT_EQ(LogSliderToValue(300, 50, 50), 50);
}
