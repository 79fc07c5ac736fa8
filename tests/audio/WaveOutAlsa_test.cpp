// Real ALSA without a sound card: playback PCMs of type "file" write what is
// played to a file of the test's own, through a configuration of the test's
// own. ALSA reads its configuration again when ALSA_CONFIG_PATH names other
// files, so each test points it at its own before it opens anything.
#include <gtest/gtest.h>

#include <atomic>

#include "WaveOutTestUtil.h"
#include "audio/MMWPlay.h"
#include "platform/WaveDriver.h"

using namespace brimla::audio;
using namespace brimla::platform;
using namespace brimla::test::waveout;
using brimla::test::wave::Pattern;
using brimla::test::wave::Pcm;

namespace {

// A playback PCM writing raw samples to out.raw, and ALSA pointed at it.
class TAlsaPlayback {
public:
  TAlsaPlayback()
      : Out(Dir.File("out.raw")), Conf(Dir.File("asound.conf")),
        Env("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + Conf) {
    // The file plugin writes the samples to Out and passes them on to the null PCM. The stock
    // alsa.conf stays in the search list because it defines null; the hint block gets brimlaplay
    // listed, under the description that the enumeration test expects.
    brimla::test::WriteFileBytes(
        Conf, "pcm.brimlaplay {\n  type file\n  slave.pcm \"null\"\n  file \"" + Out +
                  "\"\n  format \"raw\"\n  hint { show on\n description \"Brimla test playback\" "
                  "}\n}\n");
  }
  // Looks the PCM up by name, since its number depends on what else the machine's ALSA
  // configuration lists.
  static int32_t DeviceOf(const std::string& Pcm, uint32_t NumDevs) {
    for (uint32_t i = 0; i < NumDevs; ++i) {
      if (AlsaWaveOutPcmName(static_cast<int32_t>(i)) == Pcm) {
        return static_cast<int32_t>(i);
      }
    }
    // Not -1, which is itself a device number: it stands for the default PCM. The tests' check for
    // at least 0 rejects both.
    return -2;
  }
  std::string Written() const { return brimla::test::ReadFileBytes(Out); }

  // Order matters: Out and Conf are paths inside Dir, and Env is built from Conf. Destruction runs
  // the other way, so Env goes before the directory it points into.
  brimla::test::TempDir Dir;
  std::string Out;
  std::string Conf;
  brimla::test::ScopedEnv Env;
};

// The player closes its device by itself at the end of the file, so the tests wait for that state
// without asking for a stop. The limit keeps a hang from blocking the run.
bool WaitClosed(TMMWavePlayer& P) {
  return MainThread::WaitUntil([&] { return P.State() == wosClose; }, std::chrono::seconds(30));
}

TEST(WaveOutAlsa, EnumerationListsTheTestPcm) {
  TAlsaPlayback alsa;
  TMMWaveOut out;
  ASSERT_GE(out.NumDevs(), 1u);
  int32_t dev = TAlsaPlayback::DeviceOf("brimlaplay", out.NumDevs());
  ASSERT_GE(dev, 0);
  EXPECT_EQ(out.DeviceProductName(dev), "Brimla test playback");
  EXPECT_EQ(TAlsaPlayback::DeviceOf("null", out.NumDevs()), -2);
  EXPECT_EQ(TAlsaPlayback::DeviceOf("default", out.NumDevs()), -2);
  EXPECT_EQ(AlsaWaveOutPcmName(-1), "default");
  out.SetDeviceID(dev);
  EXPECT_EQ(out.GetProductName(), "Brimla test playback");
  WAVEFORMATEX f = Pcm(16, 2, 44100);
  EXPECT_TRUE(out.CanPlayFormat(dev, &f));
  WAVEOUTCAPS caps;
  ASSERT_EQ(out.Driver().GetDevCaps(dev, &caps), MMSYSERR_NOERROR);
  EXPECT_EQ(caps.dwFormats, 0x0FFFu); // the null slave takes every standard format
  EXPECT_EQ(out.Driver().GetDevCaps(static_cast<int32_t>(out.NumDevs()), &caps),
            MMSYSERR_BADDEVICEID);
}

TEST(WaveOutAlsa, PlaysTheWavExactlyAndStopsOnceAtTheEnd) {
  TAlsaPlayback alsa;
  // 534136 bytes: at 2048 to a buffer that is 260 full ones and a last one of 1656, so a partly
  // filled end is covered too.
  std::string data = Pattern(3 * 176400 + 1234 * 4, 31); // 3 s and a bit, 16-bit stereo
  brimla::test::WriteFileBytes(alsa.Dir.File("t.wav"), WavFile(Pcm(16, 2, 44100), data));
  TMMWavePlayer p;
  int32_t dev = TAlsaPlayback::DeviceOf("brimlaplay", p.WaveOut().NumDevs());
  ASSERT_GE(dev, 0);
  p.SetDeviceID(dev);
  p.SetBufferSize(2048);
  p.SetNumBuffers(10);
  p.SetTimeFormat(TMMTimeFormats::tfMillisecond);
  p.SetFileName(alsa.Dir.File("t.wav"));
  int stops = 0, starts = 0;
  p.OnStart = [&](TMMDSPComponent*) { ++starts; };
  p.OnStop = [&](TMMDSPComponent*) { ++stops; };
  p.Play();
  ASSERT_TRUE(WaitClosed(p));
  MainThread::ProcessMessages();
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(stops, 1);
  std::string written = alsa.Written();
  EXPECT_EQ(written.size(), data.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print half a megabyte of samples; the
  // size check before it gives the useful numbers.
  EXPECT_TRUE(written == data);
  EXPECT_EQ(p.WaveOut().Underruns(), 0u);
}

TEST(WaveOutAlsa, LoopCountTwoWritesTheFileThreeTimes) {
  TAlsaPlayback alsa;
  std::string data = Pattern(44100 * 2 + 6, 32); // 8-bit mono, not whole buffers
  brimla::test::WriteFileBytes(alsa.Dir.File("l.wav"), WavFile(Pcm(8, 1, 22050), data));
  TMMWavePlayer p;
  int32_t dev = TAlsaPlayback::DeviceOf("brimlaplay", p.WaveOut().NumDevs());
  ASSERT_GE(dev, 0);
  p.SetDeviceID(dev);
  p.SetLooping(true);
  // Counts the repeats after the first pass: 2 gives three passes, 3 * 88206 = 264618 bytes, and
  // OnLooping twice.
  p.SetLoopCount(2);
  p.SetFileName(alsa.Dir.File("l.wav"));
  int loops = 0, stops = 0;
  p.WaveOut().OnLooping = [&](TMMDSPComponent*) { ++loops; };
  p.OnStop = [&](TMMDSPComponent*) { ++stops; };
  p.Play();
  ASSERT_TRUE(WaitClosed(p));
  MainThread::ProcessMessages();
  std::string written = alsa.Written();
  EXPECT_EQ(written.size(), 3 * data.size());
  EXPECT_TRUE(written == data + data + data);
  EXPECT_EQ(loops, 2);
  EXPECT_EQ(stops, 1);
}

TEST(WaveOutAlsaThreaded, TheWorkerThreadPlaysTheWavExactly) {
  TAlsaPlayback alsa;
  std::string data = Pattern(2 * 88200 + 10, 33); // 16-bit mono, 2 s and 5 frames
  brimla::test::WriteFileBytes(alsa.Dir.File("m.wav"), WavFile(Pcm(16, 1, 44100), data));
  TMMWavePlayer p;
  int32_t dev = TAlsaPlayback::DeviceOf("brimlaplay", p.WaveOut().NumDevs());
  ASSERT_GE(dev, 0);
  p.SetDeviceID(dev);
  p.SetCallBackMode(TMMCBMode::cmThread);
  p.SetBufferSize(1000);
  p.SetFileName(alsa.Dir.File("m.wav"));
  // Atomic because handlers can run on the worker while the main thread waits.
  std::atomic<int> stops{0};
  std::atomic<bool> dataOnMain{false};
  p.OnStop = [&](TMMDSPComponent*) { ++stops; };
  p.OnData = [&](TMMDSPComponent*, ChainHeader*) {
    if (MainThread::IsMainThread()) {
      dataOnMain = true;
    }
  };
  p.Play();
  ASSERT_TRUE(WaitClosed(p));
  MainThread::ProcessMessages();
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(dataOnMain);
  EXPECT_TRUE(alsa.Written() == data);
}

TEST(WaveOutAlsa, ASourceThatGivesNothingFailsTheStart) {
  TAlsaPlayback alsa;
  TMMWaveOut out;
  int32_t dev = TAlsaPlayback::DeviceOf("brimlaplay", out.NumDevs());
  ASSERT_GE(dev, 0);
  out.SetDeviceID(dev);
  WAVEFORMATEX f = Pcm(16, 2, 44100);
  out.SetWaveFormat(&f);
  int errors = 0;
  out.OnError = [&](TMMDSPComponent*) { ++errors; };
  out.OnBufferLoad = [](TMMDSPComponent*, ChainHeader* H, bool& More) {
    H->dwBytesRecorded = 0;
    More = false;
  };
  try {
    out.StartDevice();
    // Reached only if StartDevice returns normally; without it a missing exception would go
    // unnoticed here.
    ADD_FAILURE() << "started";
  } catch (const EMMWaveOutError& e) {
    EXPECT_STREQ(e.what(), "WaveOutStart:\n\rUnable to start device");
  }
  // The failure is told twice, through OnError and through the exception, and the device is closed
  // again by the time the caller catches it.
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(out.State(), wosClose);
  EXPECT_TRUE(alsa.Written().empty());
}

} // namespace
