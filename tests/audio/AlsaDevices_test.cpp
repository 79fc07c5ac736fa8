// The ALSA drivers' device lists: read once and kept, so that choosing a
// device and opening it read no hints and probe no device again; read anew
// on Refresh, so that a device added since shows up. Real ALSA without a
// sound card, through configurations of the test's own (file PCMs, as in
// RecorderAlsa_test.cpp).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "audio/MMDeviceList.h"
#include "audio/MMWavIn.h"
#include "audio/MMWavOut.h"
#include "platform/AlsaPcm.h"
#include "platform/MainThread.h"
#include "platform/WaveDriver.h"
#include "support/TestSupport.h"

using namespace brimla::audio;
using namespace brimla::platform;

namespace {

// How often a driver read the hints and probed each PCM.
struct TCounts {
  int Hints = 0;
  std::map<std::string, int> Probes;
};

TAlsaDeviceSource Counting(TCounts& C) {
  TAlsaDeviceSource s;
  s.Hints = [&C](snd_pcm_stream_t D) {
    ++C.Hints;
    return AlsaPcmHints(D);
  };
  s.Probe = [&C](snd_pcm_stream_t D, const std::string& Name, uint32_t& F, uint16_t& Ch) {
    ++C.Probes[Name];
    return AlsaProbeCaps(D, Name, F, Ch);
  };
  return s;
}

// Capture and playback file PCMs, and ALSA pointed at them. Add writes a
// second configuration with one more of each and points ALSA there (ALSA
// reads its configuration again when ALSA_CONFIG_PATH names other files).
class TAlsaDevices {
public:
  TAlsaDevices() : Env("ALSA_CONFIG_PATH", Write("one.conf", false)) {}

  void Add() { Added.emplace("ALSA_CONFIG_PATH", Write("two.conf", true)); }

  std::string Write(const std::string& Name, bool WithAdded) {
    brimla::test::WriteFileBytes(Dir.File("in.raw"), std::string(176400, '\x11'));
    std::string conf;
    auto pcm = [&](const std::string& Pcm, const std::string& Desc, bool Capture) {
      conf += "pcm." + Pcm + " {\n  type file\n  slave.pcm \"null\"\n  file \"" +
              Dir.File(Pcm + ".out") + "\"\n" +
              (Capture ? "  infile \"" + Dir.File("in.raw") + "\"\n" : std::string()) +
              "  format \"raw\"\n  hint { show on\n description \"" + Desc + "\" }\n}\n";
    };
    pcm("brimlacap", "Brimla test capture", true);
    pcm("brimlacap2", "Brimla second capture", true);
    if (WithAdded) {
      pcm("brimlacap3", "Brimla added capture", true);
    }
    std::string path = Dir.File(Name);
    brimla::test::WriteFileBytes(path, conf);
    return "/usr/share/alsa/alsa.conf:" + path;
  }

  // The device number of a PCM in a fresh list, -2 when it is not listed.
  static int32_t InputOf(const std::string& Pcm) {
    for (int32_t i = 0; !AlsaWaveInPcmName(i).empty(); ++i) {
      if (AlsaWaveInPcmName(i) == Pcm) {
        return i;
      }
    }
    return -2;
  }
  static int32_t OutputOf(const std::string& Pcm) {
    for (int32_t i = 0; !AlsaWaveOutPcmName(i).empty(); ++i) {
      if (AlsaWaveOutPcmName(i) == Pcm) {
        return i;
      }
    }
    return -2;
  }

  brimla::test::TempDir Dir;
  brimla::test::ScopedEnv Env;
  std::optional<brimla::test::ScopedEnv> Added;
};

TEST(AlsaDevices, ChoosingAndOpeningAnInputReadTheListOnce) {
  TAlsaDevices alsa;
  int32_t one = TAlsaDevices::InputOf("brimlacap");
  int32_t two = TAlsaDevices::InputOf("brimlacap2");
  ASSERT_GE(one, 0);
  ASSERT_GE(two, 0);
  TCounts counts;
  TMMWaveIn in(AlsaWaveInDriver(Counting(counts)));
  in.SetMode(TMMMode::mStereo);
  in.SetBitLength(TMMBits::b16Bit);
  in.SetSampleRate(44100);
  for (int round = 0; round < 3; ++round) {
    in.SetDeviceID(two);
    EXPECT_EQ(in.GetProductName(), "Brimla second capture");
    in.SetDeviceID(one);
    EXPECT_EQ(in.DeviceProductName(two), "Brimla second capture");
    in.OpenDevice();
    EXPECT_TRUE(in.State() & wisOpen);
    in.CloseDevice();
    ASSERT_TRUE(
        MainThread::WaitUntil([&] { return in.State() == wisClose; }, std::chrono::seconds(10)));
  }
  EXPECT_EQ(counts.Hints, 1);
  EXPECT_EQ(counts.Probes["brimlacap"], 1);
  EXPECT_EQ(counts.Probes["brimlacap2"], 1);
}

TEST(AlsaDevices, AnOutputTableReadsTheListOnce) {
  TAlsaDevices alsa;
  int32_t dev = TAlsaDevices::OutputOf("brimlacap");
  ASSERT_GE(dev, 0);
  TCounts counts;
  TWaveOutDriver t = AlsaWaveOutDriver(Counting(counts));
  WAVEFORMATEX f;
  MakePCMFormat(f, 16, 2, 44100);
  for (int round = 0; round < 3; ++round) {
    EXPECT_GT(t.GetNumDevs(), static_cast<UINT>(dev));
    WAVEOUTCAPS caps;
    ASSERT_EQ(t.GetDevCaps(dev, &caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Brimla test capture");
    EXPECT_EQ(caps.dwFormats, 0x0FFFu);
    EXPECT_EQ(t.Open(nullptr, dev, &f, nullptr, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    HWAVEOUT h = nullptr;
    ASSERT_EQ(t.Open(&h, dev, &f, nullptr, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(t.Close(h), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(counts.Hints, 1);
  EXPECT_EQ(counts.Probes["brimlacap"], 1);
}

TEST(AlsaDevices, RefreshSeesADeviceAddedSince) {
  TAlsaDevices alsa;
  TMMWaveIn in;
  TMMWaveOut out;
  uint32_t inputs = in.NumDevs();
  uint32_t outputs = out.NumDevs();
  ASSERT_GE(inputs, 2u);

  alsa.Add();
  int32_t added = TAlsaDevices::InputOf("brimlacap3");
  int32_t addedOut = TAlsaDevices::OutputOf("brimlacap3");
  ASSERT_GE(added, 0);
  ASSERT_GE(addedOut, 0);
  // Kept until asked: a device number still names the device it named.
  EXPECT_EQ(in.NumDevs(), inputs);
  EXPECT_EQ(out.NumDevs(), outputs);
  EXPECT_NE(in.DeviceProductName(added), "Brimla added capture");

  RefreshDeviceList(in);
  EXPECT_EQ(in.NumDevs(), inputs + 1);
  EXPECT_EQ(in.DeviceProductName(added), "Brimla added capture");
  in.SetDeviceID(added);
  EXPECT_EQ(in.GetProductName(), "Brimla added capture");

  RefreshDeviceList(out);
  EXPECT_EQ(out.NumDevs(), outputs + 1);
  EXPECT_EQ(out.DeviceProductName(addedOut), "Brimla added capture");
}

TEST(AlsaDevices, AnOpenInputKeepsItsListOnRefresh) {
  TAlsaDevices alsa;
  TMMWaveIn in;
  int32_t one = TAlsaDevices::InputOf("brimlacap");
  ASSERT_GE(one, 0);
  uint32_t inputs = in.NumDevs();
  in.SetDeviceID(one);
  in.SetSampleRate(44100);
  in.OpenDevice();
  alsa.Add();
  RefreshDeviceList(in);
  EXPECT_EQ(in.NumDevs(), inputs);
  EXPECT_TRUE(in.State() & wisOpen);
  in.CloseDevice();
  ASSERT_TRUE(
      MainThread::WaitUntil([&] { return in.State() == wisClose; }, std::chrono::seconds(10)));
  RefreshDeviceList(in);
  EXPECT_EQ(in.NumDevs(), inputs + 1);
}

} // namespace
