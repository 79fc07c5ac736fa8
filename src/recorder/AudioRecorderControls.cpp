// The recorder window's split sliders, mode check boxes and gate presets.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "recorder/AudioRecorderMain.h"
#include "recorder/RecorderUtil.h"

namespace brimla::recorder {

using platform::Registry;
using platform::ShowMessageBox;
using platform::TMsgDlgType;

namespace {

// Saving and loading both build the key here, so a preset is found under the name it was saved
// with.
std::string PresetKey(const std::string& Name) {
  return std::string(kMainKey) + "\\AutoTrackName\\" + Name;
}

} // namespace

// --- Sliders and check boxes
// -------------------------------------------------------------------------

void TFormAudioRecorderMain::SetSlider(TSlider& S, int Position) {
  S.Position = std::clamp(Position, S.Min, std::max(S.Min, S.Max));
}

void TFormAudioRecorderMain::SetNoiseGate(int Position) {
  SetSlider(NoiseGate, Position);
  Changed();
}

void TFormAudioRecorderMain::SetWhideGate(int Position) {
  SetSlider(WhideGate, Position);
  WhideGateChange();
}

// MinSecChange does not correct MaxMin, so a caller that sets both must set MinSec first.
void TFormAudioRecorderMain::SetMinSec(int Position) {
  SetSlider(MinSec, Position);
  MinSecChange();
}

void TFormAudioRecorderMain::SetMaxMin(int Position) {
  SetSlider(MaxMin, Position);
  MaxMinChange();
}

void TFormAudioRecorderMain::SetVolume(int Position) {
  SetSlider(Volume, Position);
  VolumeChange();
}

void TFormAudioRecorderMain::WhideGateChange() {
  // The position is a single value with no other data published alongside it, so relaxed order is
  // enough.
  FLiveGateN.store(WhideGate.Position, std::memory_order_relaxed);
  // One position is 33.59375 ms, so position 10 is 335.9375 and shows as 336 ms.
  lblWhideGateStr = FormatNumber(
      "%3lld ms", static_cast<long long>(std::nearbyint(WhideGate.Position * 33.59375)));
  Changed();
}

void TFormAudioRecorderMain::MinSecChange() {
  lblMinSecStr = FormatNumber("%2lld s", MinSec.Position);
  Changed();
}

void TFormAudioRecorderMain::VolumeChange() {
  lblVolume = FormatNumber("%lld %%", Volume.Position);
  Changed();
}

void TFormAudioRecorderMain::MaxMinChange() {
  TSlider& M = MaxMin;
  const TSlider& S = MinSec;
  // MinSec is in seconds and MaxMin in minutes, and the division drops the remainder. For 90 s it
  // gives 1, so a longest track of 1 min becomes 2, while 2 min already exceeds 90 s and stays.
  if (M.Position <= S.Position / 60) {
    // The longest track stays longer than the shortest: the range grows to hold it.
    if (S.Position / 60 >= M.Max) {
      // The maximum grows before the position moves: with 600 s and a maximum of 10, both become
      // 11.
      M.Max = S.Position / 60 + 1;
    }
    M.Position = S.Position / 60 + 1;
  }
  if (M.Position <= S.Max * 60) {
    // The lowest longest track has to exceed the highest shortest one: a MinSec maximum of 90 s
    // gives 90 / 60 + 1 = 2 min.
    M.Min = S.Max / 60 + 1;
    // A minimum at or above the maximum raises the maximum, never the other way.
    if (M.Max <= M.Min) {
      // Ten minutes of room keep the slider movable: a minimum of 21 over a maximum of 15 gives a
      // range of 21 to 31.
      M.Max = M.Min + 10;
    }
    // SetSlider clamped against the old range, so the position is fitted to the new one here.
    if (M.Position > M.Max) {
      M.Position = M.Max;
    }
    if (M.Position < M.Min) {
      M.Position = M.Min;
    }
  }
  lblMaxMinStr = FormatNumber("%lld min", M.Position);
  Changed();
}

void TFormAudioRecorderMain::SetAutoStart(bool Checked) {
  SetCheckBox(cbAutoStart, Checked, &TFormAudioRecorderMain::cbAutoStartClick);
}

void TFormAudioRecorderMain::SetAutoTrack(bool Checked) {
  SetCheckBox(cbAutoTrack, Checked, &TFormAudioRecorderMain::cbAutoTrackClick);
}

void TFormAudioRecorderMain::SetAllowMute(bool Checked) {
  SetCheckBox(cbAllowMute, Checked, &TFormAudioRecorderMain::cbAllowMuteClick);
}

void TFormAudioRecorderMain::SetAllowMaxRec(bool Checked) {
  // Allow Max shares Auto Start's click handler.
  SetCheckBox(cbAllowMaxRec, Checked, &TFormAudioRecorderMain::cbAutoStartClick);
}

void TFormAudioRecorderMain::SetCheckBox(bool& Box, bool Checked,
                                         void (TFormAudioRecorderMain::*Click)()) {
  // This test ends the calls between the Auto Start and Auto Track handlers: once a box already
  // has the wanted value, its handler is not run again.
  if (Box == Checked) {
    return;
  }
  // The box changes before the handler runs, because the handlers read the new state from it.
  Box = Checked;
  (this->*Click)();
}

void TFormAudioRecorderMain::cbAutoStartClick() {
  // When Auto Start goes on, Auto Track goes off. When Allow Max is clicked with only Auto Track
  // on, this asks for the value it already has and nothing changes.
  if (cbAutoTrack) {
    SetAutoTrack(!cbAutoStart);
  }
  cbAllowMuteClick();
}

void TFormAudioRecorderMain::cbAutoTrackClick() {
  if (cbAutoStart) {
    SetAutoStart(!cbAutoTrack);
  }
  cbAllowMuteClick();
}

void TFormAudioRecorderMain::cbAllowMuteClick() {
  // Allow Mute is available only while both automatic modes are off. Turning one on clears its
  // tick and hides the mute label, and turning it off again restores neither.
  cbAllowMuteEnabled = !cbAutoStart && !cbAutoTrack;
  lblMuteVisible = cbAllowMuteEnabled && lblMuteVisible;
  cbAllowMute = cbAllowMute && cbAllowMuteEnabled;
  Changed();
}

void TFormAudioRecorderMain::miDisableTimeCountersClick() {
  miDisableTimeCounters = !miDisableTimeCounters;
  Changed();
}

// --- Gate presets
// -----------------------------------------------------------------------------------

void TFormAudioRecorderMain::LoadGatePreset(const std::string& Key) {
  // Values missing from the preset leave their sliders alone. The others go through the setters,
  // so they are clamped to the present limits and their labels follow. MinSec comes before
  // MaxMinPos, since MaxMin is corrected against it: 120 s with a stored 2 min gives at least 3.
  try {
    Registry& r = Registry::CurrentUser();
    if (r.ValueExists(Key, "NoiseGate")) {
      SetNoiseGate(r.ReadInteger(Key, "NoiseGate", NoiseGate.Position));
    }
    if (r.ValueExists(Key, "WhideGate")) {
      SetWhideGate(r.ReadInteger(Key, "WhideGate", WhideGate.Position));
    }
    if (r.ValueExists(Key, "MinSec")) {
      SetMinSec(r.ReadInteger(Key, "MinSec", MinSec.Position));
    }
    if (r.ValueExists(Key, "MaxMinPos")) {
      SetMaxMin(r.ReadInteger(Key, "MaxMinPos", MaxMin.Position));
    }
  } catch (const std::exception&) {
    // A preset read in part: the sliders not reached keep their positions,
    // as after a failed LoadSettings.
  }
}

void TFormAudioRecorderMain::SaveGatePreset(const std::string& Key) {
  // The four values are gathered first and handed to the registry in one Write.
  platform::RegistryBatch r;
  SaveGatePreset(r, Key);
  Registry::CurrentUser().Write(r);
}

// Only fills the batch; the caller has to write it. The value names must match those
// LoadGatePreset reads.
void TFormAudioRecorderMain::SaveGatePreset(platform::RegistryBatch& r, const std::string& Key) {
  r.WriteInteger(Key, "NoiseGate", NoiseGate.Position);
  r.WriteInteger(Key, "WhideGate", WhideGate.Position);
  r.WriteInteger(Key, "MinSec", MinSec.Position);
  r.WriteInteger(Key, "MaxMinPos", MaxMin.Position);
}

void TFormAudioRecorderMain::pbAutoRackNameClick() {
  // An empty name would point at the parent key of the presets instead of at one of them.
  if (cbAutoTrackNameText.empty()) {
    ShowMessageBox(TMsgDlgType::mtError, "Please enter Name!");
    return;
  }
  // Saving under a known name replaces its values without listing the name twice.
  if (std::find(cbAutoTrackNameItems.begin(), cbAutoTrackNameItems.end(), cbAutoTrackNameText) ==
      cbAutoTrackNameItems.end()) {
    cbAutoTrackNameItems.push_back(cbAutoTrackNameText);
    std::sort(cbAutoTrackNameItems.begin(), cbAutoTrackNameItems.end());
  }
  SaveGatePreset(PresetKey(cbAutoTrackNameText));
  Changed();
}

void TFormAudioRecorderMain::cbAutoTrackNameChange() {
  // A name with no stored values, such as a new one not yet saved, leaves the sliders where they
  // are.
  LoadGatePreset(PresetKey(cbAutoTrackNameText));
  Changed();
}

} // namespace brimla::recorder
