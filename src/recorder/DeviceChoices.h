// The devices a user picks from, as the Devices dialog and
// brimla-record --list-devices show them: the default device first, then
// each device by its name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/MMWavIn.h"
#include "audio/MMWavOut.h"

namespace brimla::recorder {

struct TDeviceChoice {
  int64_t Id;       // -1: the default device
  std::string Name; // "Default device", the device's name, or "Device N"
};

// Reads the device list again first, so a device plugged in since shows.
std::vector<TDeviceChoice> DeviceChoices(audio::TMMCustomWaveIn& In);
std::vector<TDeviceChoice> DeviceChoices(audio::TMMWaveOut& Out);

} // namespace brimla::recorder
