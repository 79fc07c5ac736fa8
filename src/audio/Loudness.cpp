#include "audio/Loudness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <ebur128.h>

namespace brimla::audio {

struct TLoudness::TState {
  ebur128_state* S = nullptr;
};

TLoudness::TLoudness(unsigned Channels, unsigned long SampleRate)
    : FState(std::make_unique<TState>()), FChannels(Channels) {
  FState->S = ebur128_init(Channels, SampleRate, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
  if (!FState->S) {
    throw std::runtime_error("cannot measure the loudness of " + std::to_string(Channels) +
                             " channels at " + std::to_string(SampleRate) + " Hz");
  }
}

TLoudness::~TLoudness() {
  ebur128_destroy(&FState->S);
}

void TLoudness::Add(const int16_t* Samples, size_t Frames) {
  if (Frames > 0 && ebur128_add_frames_short(FState->S, Samples, Frames) != EBUR128_SUCCESS) {
    throw std::runtime_error("the loudness measurement failed");
  }
}

double TLoudness::Integrated() const {
  double l = -HUGE_VAL;
  if (ebur128_loudness_global(FState->S, &l) != EBUR128_SUCCESS) {
    return -HUGE_VAL;
  }
  return l;
}

double TLoudness::Peak() const {
  double peak = 0;
  for (unsigned c = 0; c < FChannels; ++c) {
    double p = 0;
    if (ebur128_sample_peak(FState->S, c, &p) == EBUR128_SUCCESS) {
      peak = std::max(peak, p);
    }
  }
  return peak;
}

double TLoudness::Integrated(const std::vector<const TLoudness*>& Streams) {
  std::vector<ebur128_state*> states;
  for (const TLoudness* s : Streams) {
    states.push_back(s->FState->S);
  }
  double l = -HUGE_VAL;
  if (states.empty() ||
      ebur128_loudness_global_multiple(states.data(), states.size(), &l) != EBUR128_SUCCESS) {
    return -HUGE_VAL;
  }
  return l;
}

std::string ReplayGainText(double Loudness) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f dB", kReplayGainReference - Loudness);
  return buf;
}

std::string ReplayPeakText(double Peak) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", Peak);
  return buf;
}

} // namespace brimla::audio
