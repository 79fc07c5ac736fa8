// The wave player over the test driver's manual clock, in window mode.
#include <gtest/gtest.h>

#include "WaveOutTestUtil.h"
#include "audio/MMWPlay.h"
#include "testdrivers/TestWaveOut.h"

using namespace brimla::audio;
using namespace brimla::platform;
using namespace brimla::test::waveout;
using brimla::test::wave::Pattern;
using brimla::test::wave::Pcm;

namespace {

// Nothing plays until a test moves the driver, and the player reacts when the main thread's
// messages are processed. A test therefore alternates the two through PlayOne or PlayOut and then
// compares Events, Heard and what the driver played.
class Player : public ::testing::Test {
protected:
  Player() : P(Drv.Table()) {
    // 10000 bytes are ten buffers of 1000, and with positions counted in bytes each played buffer
    // moves the position by 1000.
    Data = Pattern(10000, 21);
    brimla::test::WriteFileBytes(Dir.File("t.wav"), WavFile(Pcm(16, 2, 44100), Data));
    P.SetBufferSize(1000);
    P.SetNumBuffers(4);
    P.SetTimeFormat(TMMTimeFormats::tfByte);
    P.SetFileName(Dir.File("t.wav"));
    P.OnStart = [this](TMMDSPComponent*) { Events += "start "; };
    P.OnStop = [this](TMMDSPComponent*) { Events += "stop "; };
    P.OnPause = [this](TMMDSPComponent*) { Events += "pause "; };
    P.OnRestart = [this](TMMDSPComponent*) { Events += "restart "; };
    P.OnData = [this](TMMDSPComponent* S, ChainHeader* H) {
      EXPECT_EQ(S, &P);
      Heard.append(H->lpData, H->dwBytesRecorded);
    };
  }
  // Handles messages still waiting while P and Drv exist, since the members are destroyed after
  // this body.
  ~Player() override { MainThread::ProcessMessages(); }

  void PlayOut() {
    // Ends when the player has closed the device or when a round neither plays nor handles
    // anything. A stalled player thus fails the checks that follow instead of looping.
    for (int i = 0; i < 10000 && (P.State() & wosOpen); ++i) {
      int played = Drv.PlayAll();
      int handled = MainThread::ProcessMessages();
      if (played == 0 && handled == 0) {
        break;
      }
    }
  }
  void PlayOne() {
    Drv.Play();
    MainThread::ProcessMessages();
  }

  brimla::test::TempDir Dir;
  std::string Data;
  // Declared before P, which is built from its table and must be destroyed first.
  TTestWaveOut Drv;
  TMMWavePlayer P;
  std::string Events, Heard;
};

TEST_F(Player, PlaysTheFileToItsEndAndClosesTheDevice) {
  EXPECT_EQ(P.State(), wosClose);
  P.Play();
  EXPECT_EQ(P.State(), wosOpen | wosPlay);
  EXPECT_EQ(Events, "start ");
  PlayOut();
  EXPECT_TRUE(Drv.Played() == Data);
  // OnData saw the same bytes as the device, so no buffer was reported twice or left out.
  EXPECT_TRUE(Heard == Data);
  EXPECT_EQ(Events, "start stop ");
  EXPECT_EQ(P.State(), wosClose);
  EXPECT_FALSE(Drv.IsOpen());
  EXPECT_FALSE(P.WaveFile().FileOpened());
  EXPECT_FALSE(P.Converter().ConversionNeeded()); // PCM passes unchanged
}

TEST_F(Player, PlayAtTheEndStartsFromTheBeginning) {
  P.SetResetPosition(false); // keeps the position the playback ended at
  P.Play();
  PlayOut();
  EXPECT_EQ(P.Position(), 10000);
  // Empties the driver's record, so the comparison below covers the second run alone.
  Drv.ClearPlayed();
  P.Play();
  PlayOut();
  EXPECT_TRUE(Drv.Played() == Data);
  EXPECT_EQ(Events, "start stop start stop ");
}

TEST_F(Player, StopWithoutResetPositionContinuesWhereItStopped) {
  P.SetResetPosition(false);
  P.Play();
  PlayOne();
  PlayOne();
  PlayOne();
  // Counts what was played, not what was read ahead into the four buffers.
  EXPECT_EQ(P.Position(), 3000);
  P.Stop();
  EXPECT_EQ(P.State(), wosClose);
  EXPECT_EQ(Events, "start stop ");
  EXPECT_EQ(P.Position(), 3000);
  Drv.ClearPlayed();
  P.Play();
  PlayOut();
  // The buffers still queued at the stop were not heard, so their data is played now. Going on
  // from the read position would leave a gap.
  EXPECT_TRUE(Drv.Played() == Data.substr(3000));
  EXPECT_EQ(Events, "start stop start stop ");
}

TEST_F(Player, SetPositionWhilePlayingMovesOnWithoutPauseEvents) {
  P.Play();
  PlayOne();
  P.SetPosition(6000);
  EXPECT_EQ(P.State(), wosOpen | wosPlay);
  EXPECT_EQ(P.Position(), 6000);
  PlayOne();
  EXPECT_EQ(P.Position(), 7000);
  PlayOut();
  // The buffers queued behind the first one are dropped: 1000 bytes, then the last 4000. The
  // device stays open, so no stop or start is reported.
  EXPECT_TRUE(Drv.Played() == Data.substr(0, 1000) + Data.substr(6000));
  EXPECT_EQ(Events, "start stop ");

  // While closed it only moves the file.
  P.SetPosition(2000);
  EXPECT_EQ(P.Position(), 2000);
  EXPECT_EQ(P.State(), wosClose);
}

TEST_F(Player, SetPositionWhilePausedStaysPaused) {
  P.Play();
  // Paused before the first buffer is played, so nothing from before position 4000 may be heard.
  P.WaveOut().PauseDevice();
  P.SetPosition(4000);
  EXPECT_EQ(P.State(), wosOpen | wosPlay | wosPause);
  // The manual clock plays nothing while the device is paused, which shows that the jump did not
  // restart it.
  EXPECT_EQ(Drv.Play(), 0u);
  P.WaveOut().RestartDevice();
  PlayOut();
  EXPECT_TRUE(Drv.Played() == Data.substr(4000));
  EXPECT_EQ(Events, "start pause restart stop ");
}

TEST_F(Player, AutoConvertTurnsWidePcmIntoSixteenBits) {
  // 24-bit samples: the player converts them to 16 bits unless told not to.
  std::string d24 = Pattern(3 * 2 * 2000, 22);
  WAVEFORMATEX f{};
  MakePCMFormat(f, 24, 2, 44100);
  brimla::test::WriteFileBytes(Dir.File("w24.wav"), WavFile(f, d24));
  P.SetFileName(Dir.File("w24.wav"));
  ASSERT_TRUE(P.WaveOut().GetWaveFormat());
  EXPECT_EQ(P.WaveOut().GetWaveFormat()->wBitsPerSample, 16);
  P.Play();
  // Refused while the device is open. The second attempt is made to check the text.
  EXPECT_THROW(P.SetAutoConvert(false), EMMWaveOutError);
  try {
    P.SetAutoConvert(false);
  } catch (const EMMWaveOutError& e) {
    EXPECT_STREQ(e.what(), "Change to property while device was open");
  }
  PlayOut();
  // Every 24-bit sample reduced to 16 bits (rounded, so within one step).
  std::string played = Drv.Played();
  ASSERT_EQ(played.size(), d24.size() / 3 * 2);
  int far = 0;
  for (size_t i = 0, j = 0; i < d24.size(); i += 3, j += 2) {
    // The upper two bytes of a little-endian 24-bit sample, which is the value cut off, not
    // rounded. 0x123480 gives 0x1234 here and may be played as 0x1235, hence the tolerance of one.
    auto top = static_cast<int16_t>(static_cast<uint8_t>(d24[i + 1]) |
                                    (static_cast<uint8_t>(d24[i + 2]) << 8));
    auto got = static_cast<int16_t>(static_cast<uint8_t>(played[j]) |
                                    (static_cast<uint8_t>(played[j + 1]) << 8));
    if (std::abs(top - got) > 1) {
      ++far;
    }
  }
  EXPECT_EQ(far, 0);

  // Closed again by now, so the same call is accepted and the 24-bit format goes to the device.
  P.SetAutoConvert(false);
  EXPECT_EQ(P.WaveOut().GetWaveFormat()->wBitsPerSample, 24);
  EXPECT_FALSE(P.ADPCMStage().Enabled());
}

TEST_F(Player, ChangingTheFileStopsPlayback) {
  int changes = 0;
  P.OnChange = [&](TMMDSPComponent*) { ++changes; };
  P.Play();
  PlayOne();
  brimla::test::WriteFileBytes(Dir.File("u.wav"), WavFile(Pcm(8, 1, 22050), Pattern(500, 23)));
  P.SetFileName(Dir.File("u.wav"));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(P.State(), wosClose);
  EXPECT_EQ(Events, "start stop ");
  Drv.ClearPlayed();
  P.Play();
  PlayOut();
  // 500 bytes do not fill a buffer; they come out without padding and without anything left from
  // the first file.
  EXPECT_TRUE(Drv.Played() == Pattern(500, 23));
}

TEST_F(Player, APlayerWithoutDataDoesNothing) {
  TMMWavePlayer empty(Drv.Table());
  empty.Play();
  EXPECT_EQ(empty.State(), wosClose);
  // The driver is shared with P, which this test does not play, so a single Open would come from
  // the empty player.
  EXPECT_EQ(Drv.Calls("Open"), 0);
}

} // namespace
