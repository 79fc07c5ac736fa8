// Shared by the recorder controller tests: a settings store, a current folder
// and message boxes of the test's own, scripted signals and the controller
// over the test drivers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/RecorderWav.h"
#include "platform/MainThread.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "recorder/AudioRecorderMain.h"
#include "support/SoundServer.h"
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

// How a piece of a source begins.
enum class TOnset { Step, Soft, Fade, Quiet, Noise };

// A piece of music-like tone: a step at half scale, a soft entry at -34 dBFS
// that rises after half a second, or a fade-in from -60 dBFS at 50 dB/s; or
// noise at half scale from its first sample, which lies in one place only of
// a source (Phase seeds it), so that a recording made in real time is found
// in the source by its bytes.
inline std::string Piece(TOnset Kind, uint32_t Bytes, uint32_t Phase) {
  if (Kind == TOnset::Noise) {
    return NoisePattern(Bytes, Phase);
  }
  std::string s(Bytes / 4 * 4, '\0');
  for (uint32_t i = 0; i < Bytes / 4; ++i) {
    const double t = i / 44100.0;
    double a = 0.5;
    if (Kind == TOnset::Quiet) {
      a = 0.002; // -54 dBFS: under the gate, yet no digital silence
    } else if (Kind == TOnset::Soft) {
      a = t < 0.5 ? 0.02 : 0.4;
    } else if (Kind == TOnset::Fade) {
      a = std::pow(10.0, std::min(-60.0 + 50.0 * t, -6.0) / 20.0);
    }
    const double v = std::sin(2 * M_PI * 523.0 * (i + Phase) / 44100.0) * a * 32767.0;
    auto x = static_cast<int16_t>(std::lround(v));
    auto y = static_cast<int16_t>(std::lround(v * 0.8));
    std::memcpy(&s[4 * i], &x, 2);
    std::memcpy(&s[4 * i + 2], &y, 2);
  }
  return s;
}

// Pieces after digital silence; remembers where each piece begins and the
// first sample above -40 dBFS in it.
struct TSource {
  std::string Bytes;
  std::vector<size_t> Begin, End, Onset;
  // How much earlier than its -40 dBFS sample a piece may count as begun: a
  // fade is sound the gate counts from about -44 dBFS on, 0.1 s earlier.
  std::vector<double> Slack;
  TSource& Gap(double Seconds) {
    Bytes.append(static_cast<size_t>(Seconds * kSecond) / 4 * 4, '\0');
    return *this;
  }
  TSource& Add(TOnset Kind, double Seconds) {
    const size_t at = Bytes.size();
    Bytes += Piece(Kind, static_cast<uint32_t>(Seconds * kSecond), static_cast<uint32_t>(at / 4));
    Begin.push_back(at);
    End.push_back(Bytes.size());
    size_t k = at;
    for (; k < Bytes.size(); k += 2) {
      int16_t v = 0;
      std::memcpy(&v, &Bytes[k], 2);
      if (std::abs(v) > 328) { // -40 dBFS
        break;
      }
    }
    Onset.push_back(k / 4 * 4);
    Slack.push_back(Kind == TOnset::Fade ? 0.15 * kSecond : 0.0);
    return *this;
  }
  size_t Buffers() {
    Bytes.resize((Bytes.size() + kBuf - 1) / kBuf * kBuf, '\0');
    return Bytes.size() / kBuf;
  }
  // The pause At lies in: I for the one after piece I (the last one's goes
  // on into the silence after the source), -1 inside a piece or before the first.
  int PauseAt(size_t At) const {
    for (size_t i = 0; i < End.size(); ++i) {
      if (At >= End[i] && (i + 1 == End.size() || At <= Begin[i + 1])) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }
};

// Nothing in [From, To) reaches -40 dBFS: only what the gate may leave out.
inline bool Quiet(const std::string& S, size_t From, size_t To) {
  for (size_t i = From; i + 1 < To; i += 2) {
    int16_t v = 0;
    std::memcpy(&v, &S[i], 2);
    if (std::abs(v) > 328) {
      return false;
    }
  }
  return true;
}

// Auto Start's tracks of S, track I found at Offsets[I]: what lies between
// two tracks is silence that was left out, never a doubled buffer; each
// track holds its piece's onset after a lead-in within about a buffer of
// LeadInSec, and the piece's sound to its end.
inline void ExpectAutoStartTracks(const TSource& S, const std::vector<std::string>& Tracks,
                                  const std::vector<size_t>& Offsets, int LeadInSec) {
  ASSERT_EQ(Offsets.size(), Tracks.size());
  ASSERT_LE(Tracks.size(), S.Onset.size());
  size_t from = 0;
  for (size_t i = 0; i < Tracks.size(); ++i) {
    SCOPED_TRACE(i);
    const size_t off = Offsets[i];
    ASSERT_NE(off, std::string::npos) << "not a piece of the source";
    EXPECT_GE(off, from);
    EXPECT_TRUE(Quiet(S.Bytes, from, off));
    EXPECT_GE(S.Onset[i], off);
    EXPECT_LT(S.Onset[i], off + Tracks[i].size());
    const double lead = static_cast<double>(S.Onset[i]) - static_cast<double>(off);
    EXPECT_LE(lead, LeadInSec * static_cast<double>(kSecond) + 2 * kBuf + S.Slack[i]);
    EXPECT_GE(lead, LeadInSec * static_cast<double>(kSecond) - 1.5 * kBuf);
    EXPECT_GE(off + Tracks[i].size(), S.End[i]);
    from = off + Tracks[i].size();
  }
  EXPECT_TRUE(Quiet(S.Bytes, from, S.Bytes.size()));
}

// A test on a private sound server with the recorder's surroundings:
// skipped where there is no server; a failure says whether the server
// ended meanwhile (killed from outside, it looks like a device failure).
class SoundServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!Server.Available()) {
      GTEST_SKIP() << Server.Why();
    }
  }
  void TearDown() override {
    if (HasFailure()) {
      EXPECT_EQ(Server.Ended(), "");
    }
  }

  RecorderEnv Env; // first: the settings store is fresh
  TSoundServer Server;
};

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
