// The recorder window's devices: the live input under the meters with its
// retries, the noise-floor measurement on it, and Options, Devices.
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "platform/MainThread.h"
#include "platform/MessageBox.h"
#include "recorder/AudioRecorderMain.h"

namespace brimla::recorder {

using platform::ShowMessageBox;
using platform::TMsgDlgType;

bool TFormAudioRecorderMain::miMeasureNoiseFloorClick() {
  if (FRecording || FPlaying || !(WaveIn.State() & audio::wisRecord)) {
    ShowMessageBox(TMsgDlgType::mtInformation,
                   "The noise floor is measured on the input while nothing is recorded or "
                   "played" +
                       (InputMessage.empty() ? std::string(".") : ":\n" + InputMessage));
    return false;
  }
  if (NoiseFloor.Active()) {
    return false; // already listening
  }
  NoiseFloor.Start(static_cast<int64_t>(TNoiseFloorMeter::kSeconds) * 44100);
  NoiseFloorText = "Measuring the noise floor: keep the input quiet for 5 s...";
  Changed();
  return true;
}

void TFormAudioRecorderMain::NoiseFloorPoll() {
  if (NoiseFloorText.empty() || !NoiseFloor.Done()) {
    return;
  }
  NoiseFloorText.clear();
  Changed();
  const int gate = NoiseFloor.ProposedNoiseGate();
  const int n = TNoiseFloorMeter::ProposedTimeGate();
  char text[400];
  std::snprintf(text, sizeof text,
                "The loudest gate sum over 5 s of the quiet passage was %.1f (%.0f dB).\n"
                "Proposed: Noise Gate %d (%.0f dB), Time Gate %d ms.\nApply them?",
                NoiseFloor.Loudest(), GateDb(NoiseFloor.Loudest(), n), gate, GateDb(gate, n),
                TimeGatePositionToMs(n));
  if (ShowMessageBox(TMsgDlgType::mtConfirmation, text, platform::TMsgButtons::mbOKCancel) ==
      platform::TModalResult::mrOk) {
    ApplyGates(gate, n);
  }
}

void TFormAudioRecorderMain::ApplyGates(int NoiseGatePosition, int TimeGatePosition) {
  if (NoiseGatePosition < Options.MinNoiseGate || NoiseGatePosition > Options.MaxNoiseGate ||
      TimeGatePosition < Options.MinTimeGateMS() || TimeGatePosition > Options.MaxTimeGateMS()) {
    Options.MinNoiseGate = std::min(Options.MinNoiseGate, NoiseGatePosition);
    Options.MaxNoiseGate = std::max(Options.MaxNoiseGate, NoiseGatePosition);
    if (TimeGatePosition < Options.MinTimeGateMS()) {
      Options.SetMinTimeGateMS(TimeGatePosition);
    }
    if (TimeGatePosition > Options.MaxTimeGateMS()) {
      Options.SetMaxTimeGateMS(TimeGatePosition);
    }
    ApplyOptionLimits();
  }
  SetNoiseGate(NoiseGatePosition);
  SetWhideGate(TimeGatePosition);
}

bool TFormAudioRecorderMain::StartLiveInput() {
  if (!LiveInputWanted) {
    return false;
  }
  try {
    if (WaveIn.State() == audio::wisClose) {
      // The meters listen in the recording's format, so that Record can take
      // the running stream over instead of opening the device anew.
      FLiveFormat = TSampleFormat{Options.Bits16(), Options.Stereo()};
      WaveIn.SetMode(Options.Stereo() ? audio::TMMMode::mStereo : audio::TMMMode::mMono);
      WaveIn.SetBitLength(Options.Bits16() ? audio::TMMBits::b16Bit : audio::TMMBits::b8Bit);
      WaveIn.SetSampleRate(Options.SampleRate());
    }
    if (!(WaveIn.State() & audio::wisRecord)) {
      FStartingLive = true;
      WaveIn.StartDevice();
      FStartingLive = false;
    }
    FRetryMs = 0;
    InputMessage.clear();
    Changed();
    return true;
  } catch (const std::exception& e) {
    FStartingLive = false;
    // The program stays usable; the message stands where the meters would move.
    LiveInputFailed(e.what());
    return false;
  }
}

void TFormAudioRecorderMain::LiveInputFailed(const std::string& Why) {
  InputMessage = "No input: " + Why;
  Changed();
  if (FRecording || FPlaying || WaveRecorder.State() != audio::wisClose) {
    return; // the end of the recording or playback starts the input again
  }
  FRetryMs = FRetryMs == 0 ? kRetryFirstMs : std::min(FRetryMs * 2, kRetryMaxMs);
  if (OnRetryLater) {
    OnRetryLater(FRetryMs);
  }
}

void TFormAudioRecorderMain::RetryLiveInput() {
  // FRetryMs is 0 once the input runs again (whoever started it).
  if (FRetryMs == 0 || FRecording || FPlaying || WaveRecorder.State() != audio::wisClose) {
    return;
  }
  try {
    WaveIn.CloseDevice();
  } catch (const std::exception&) {
    // The open below says what is wrong, where the meters would move.
  }
  StartLiveInput();
}

void TFormAudioRecorderMain::miInputDeviceClick() {
  if (FRecording || FPlaying || !OnShowDevices) {
    return;
  }
  try {
    WaveIn.CloseDevice();
    if (WaveRecorder.State() != audio::wisClose) {
      WaveRecorder.Stop();
    }
    if (OnShowDevices()) {
      WaveRecorder.SetDeviceID(WaveIn.GetDeviceID());
      WavePlayer.SetDeviceID(WaveOut.GetDeviceID());
    }
  } catch (const std::exception&) {
    ShowMessageBox(TMsgDlgType::mtError, "Error while setting input/output device. Check if one "
                                         "or both devices you have chosen is busy");
  }
  // The meters follow the chosen device at once.
  StartLiveInput();
}

} // namespace brimla::recorder
