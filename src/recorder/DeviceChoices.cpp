#include "recorder/DeviceChoices.h"

#include "audio/MMDeviceList.h"

namespace brimla::recorder {

namespace {

template <class Device>
std::vector<TDeviceChoice> Choices(Device& D) {
  audio::RefreshDeviceList(D);
  std::vector<TDeviceChoice> out;
  for (int64_t i = -1; i < static_cast<int64_t>(D.NumDevs()); ++i) {
    // Item 0 is ALSA's "default" PCM, whatever plug-in the system put
    // behind it; its description would name that plug-in, not a device.
    std::string n = i < 0 ? std::string("Default device") : D.DeviceProductName(i);
    if (n.empty()) {
      n = "Device " + std::to_string(i);
    }
    out.push_back({i, n});
  }
  return out;
}

} // namespace

std::vector<TDeviceChoice> DeviceChoices(audio::TMMCustomWaveIn& In) {
  return Choices(In);
}

std::vector<TDeviceChoice> DeviceChoices(audio::TMMWaveOut& Out) {
  return Choices(Out);
}

} // namespace brimla::recorder
