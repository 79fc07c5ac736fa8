// Shared by the recorder controller tests: a settings store, a current folder
// and message boxes of the test's own, scripted signals and the controller
// over the test drivers.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/RecorderWav.h"
#include "platform/MainThread.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "recorder/AudioRecorderMain.h"
#include "support/TestSupport.h"
#include "testdrivers/TestWaveIn.h"
#include "testdrivers/TestWaveOut.h"

namespace brimla::test {

inline constexpr uint32_t kBuf = 8096;
inline constexpr uint32_t kSecond = 176400;

// A settings store, a current folder and message boxes of the test's own.
class RecorderEnv {
public:
  RecorderEnv() : FRegistry("BRIMLA_REGISTRY", Dir.File("registry.reg")) {
    platform::Registry::Reset();
    FOldCwd = std::filesystem::current_path();
    std::filesystem::current_path(Dir.Path());
    FOldHook = CatchBoxes();
  }
  ~RecorderEnv() {
    platform::MainThread::ProcessMessages();
    platform::SetMessageHook(FOldHook);
    std::filesystem::current_path(FOldCwd);
    platform::Registry::Reset();
  }
  platform::Registry& Reg() { return platform::Registry::CurrentUser(); }
  void Installed() { Reg().WriteBool(recorder::kMainKey, "Installed", true); }

  TempDir Dir;
  std::vector<std::string> Boxes;
  std::vector<platform::TMsgButtons> Buttons;
  std::vector<platform::TMsgDlgType> Types;
  std::vector<platform::TModalResult> Defaults;
  platform::TModalResult Answer = platform::TModalResult::mrOk;

protected:
  // Message boxes are kept and answered with Answer; returns the hook before.
  platform::TMessageHook CatchBoxes() {
    return platform::SetMessageHook([this](const platform::TMessageRequest& R) {
      Boxes.push_back(R.Text);
      Buttons.push_back(R.Buttons);
      Types.push_back(R.Type);
      Defaults.push_back(R.DefaultButton);
      return Answer;
    });
  }

private:
  ScopedEnv FRegistry;
  std::filesystem::path FOldCwd;
  platform::TMessageHook FOldHook;
};

// 16-bit stereo signal pieces.
inline std::string Tone(uint32_t Bytes, double Amplitude, double Hz = 441.0, uint32_t Phase = 0) {
  std::string s(Bytes / 4 * 4, '\0');
  for (uint32_t i = 0; i < Bytes / 4; ++i) {
    double v = std::sin(2 * M_PI * Hz * (i + Phase) / 44100.0) * Amplitude * 32767.0;
    auto x = static_cast<int16_t>(std::lround(v));
    auto y = static_cast<int16_t>(std::lround(v * 0.8));
    std::memcpy(&s[4 * i], &x, 2);
    std::memcpy(&s[4 * i + 2], &y, 2);
  }
  return s;
}

inline std::string Silence(uint32_t Bytes) {
  return std::string(Bytes / 4 * 4, '\0');
}

// Tracks put end to end.
inline std::string Joined(const std::vector<std::string>& Parts) {
  std::string s;
  for (const auto& p : Parts) {
    s += p;
  }
  return s;
}

// The controller over the test drivers, started as the window starts it.
class RecorderRig {
public:
  explicit RecorderRig(RecorderEnv& Env, bool Create = true) : FEnv(Env) {
    if (Create) {
      Env.Installed();
      Ctl.FormCreate();
    }
  }
  ~RecorderRig() { platform::MainThread::ProcessMessages(); }

  // One buffer of the device's clock, then what it posted.
  void Tick(int Buffers = 1) {
    for (int i = 0; i < Buffers; ++i) {
      In.Tick();
      platform::MainThread::ProcessMessages();
    }
  }
  // Ticks until the recorder closes (or Max buffers went by); true when closed.
  bool TickUntilClosed(int Max) {
    for (int i = 0; i < Max && Ctl.WaveRecorder.State() != audio::wisClose; ++i) {
      Tick();
    }
    return Ctl.WaveRecorder.State() == audio::wisClose;
  }
  // The data bytes of each track row's file, in row order.
  std::vector<std::string> TrackData() const {
    std::vector<std::string> out;
    for (const auto& r : Ctl.Tracks) {
      TWavOnDisk w = ReadWav(r.FilePath);
      EXPECT_TRUE(w.Consistent()) << r.FilePath;
      out.push_back(w.Data);
    }
    return out;
  }

  RecorderEnv& FEnv;
  platform::TTestWaveIn In;
  platform::TTestWaveOut Out;
  recorder::TFormAudioRecorderMain Ctl{recorder::TRecorderDrivers{In.Table(), Out.Table()}};
};

} // namespace brimla::test
