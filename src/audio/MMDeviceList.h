// Reading a wave component's device list again. The drivers keep the list
// they read first; a device dialog calls this before it lists the devices,
// so that a device plugged in since shows up and can be chosen.
#pragma once

#include "audio/MMWavIn.h"
#include "audio/MMWavOut.h"

namespace brimla::audio {

// An open device keeps its list: its device number must go on naming the
// device it opened.
template <class TDevice>
void RefreshDeviceList(TDevice& Device, uint8_t OpenFlag) {
  if (Device.State() & OpenFlag) {
    return;
  }
  if (Device.Driver().Refresh) {
    Device.Driver().Refresh();
  }
  // The same table again: the component reads the count and the selected
  // device's capabilities from it.
  Device.SetDriver(Device.Driver());
}

inline void RefreshDeviceList(TMMCustomWaveIn& In) {
  RefreshDeviceList(In, wisOpen);
}

inline void RefreshDeviceList(TMMWaveOut& Out) {
  RefreshDeviceList(Out, wosOpen);
}

} // namespace brimla::audio
