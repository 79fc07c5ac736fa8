// The sound server's devices, for the device lists: asked through libpulse,
// which PulseAudio speaks and PipeWire serves through pipewire-pulse, so one
// client covers the servers Linux desktops run. Recording and playing still
// go through ALSA's pulse PCM, so that the drivers stay the same with or
// without a server.
#pragma once

#include <string>
#include <vector>

namespace brimla::platform {

struct TPulseDevice {
  std::string Name;        // the server's name for it
  std::string Description; // as the desktop shows it ("Monitor of Built-in Audio")
  bool Monitor = false;    // a source that records what an output plays
};

// Capture: the sources, the monitors of outputs last; else the sinks. Empty
// when no server answers within TimeoutMs (none is started for the asking).
std::vector<TPulseDevice> PulseDevices(bool Capture, int TimeoutMs = 1000);
// The ALSA PCM that opens Device through the server.
std::string PulsePcmName(const std::string& Device);

} // namespace brimla::platform
