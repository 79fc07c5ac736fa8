// The wave output over the test driver's manual clock, in window mode: the
// done handlers run when the test processes the main thread's messages.
#include <gtest/gtest.h>

#include "WaveOutTestUtil.h"
#include "audio/MMWaveFile.h"
#include "testdrivers/TestWaveOut.h"

using namespace brimla::audio;
using namespace brimla::platform;
using namespace brimla::test::waveout;
using brimla::test::wave::Pattern;
using brimla::test::wave::Pcm;

namespace {

// Fixture for one output in its default callback mode: 16-bit stereo at 44.1 kHz is 4 bytes a
// sample, so each of the four 1000-byte buffers holds 250 samples. Playing on the driver only
// marks buffers as done. Their handlers, which push the data on and refill from Src, run when the
// test calls ProcessMessages, so each test decides exactly how far playback gets.
class WaveOut : public ::testing::Test {
protected:
  WaveOut() : Out(Drv.Table()) {
    WAVEFORMATEX f = Pcm(16, 2, 44100);
    Out.SetWaveFormat(&f);
    Out.SetBufferSize(1000);
    Out.SetNumBuffers(4);
    Src.Attach(Out);
    Out.OnStart = [this](TMMDSPComponent*) { ++Starts; };
    Out.OnStop = [this](TMMDSPComponent*) { ++Stops; };
    Out.OnPause = [this](TMMDSPComponent*) { ++Pauses; };
    Out.OnRestart = [this](TMMDSPComponent*) { ++Restarts; };
    Out.OnError = [this](TMMDSPComponent*) { ++Errors; };
    Out.OnBufferReady = [this](TMMDSPComponent*, ChainHeader* H) {
      Ready.append(H->lpData, H->dwBytesRecorded);
    };
  }
  // Runs what is still posted while the output, the source and the counters that the handlers
  // write to all exist.
  ~WaveOut() override { MainThread::ProcessMessages(); }

  // Plays and handles until the output stops playing (or nothing moves).
  void PlayOut() {
    // Each round needs both halves: the driver plays what is queued, then the done handlers refill
    // it. The round limit keeps a run that never stops from hanging the test.
    for (int i = 0; i < 10000 && (Out.State() & wosPlay); ++i) {
      int played = Drv.PlayAll();
      int handled = MainThread::ProcessMessages();
      // The state alone can't end the loop, because wosPlay stays set while the output is paused.
      if (played == 0 && handled == 0) {
        break;
      }
    }
  }
  // Plays one buffer and handles its return.
  void PlayOne() {
    Drv.Play();
    MainThread::ProcessMessages();
  }
  // Catches EMMWaveOutError alone; another exception type escapes and fails the test. The fixed
  // text for "nothing thrown" makes a missing error show up as a text mismatch.
  std::string ErrorOf(const std::function<void()>& F) {
    try {
      F();
    } catch (const EMMWaveOutError& e) {
      return e.what();
    }
    return "(no error)";
  }

  // Drv comes before Out because Out is built from its table, and so it is also destroyed after
  // Out.
  TTestWaveOut Drv;
  TMMWaveOut Out;
  TSource Src;
  std::string Ready;
  int Starts = 0, Stops = 0, Pauses = 0, Restarts = 0, Errors = 0;
};

TEST_F(WaveOut, PlaysEverythingInOrderAndStopsByItselfAfterTheLastBuffer) {
  Src.Data = Pattern(10500, 3);
  int filled = 0;
  Out.OnBufferFilled = [&](TMMDSPComponent*, ChainHeader* H) {
    ++filled;
    // Holds for the short last buffer too: its length has been cut from 1000 to the 500 bytes
    // loaded by the time this event fires.
    EXPECT_EQ(H->dwBufferLength, H->dwBytesRecorded);
  };
  Out.StartDevice();
  EXPECT_EQ(Out.State(), wosOpen | wosPlay);
  EXPECT_EQ(Starts, 1);
  EXPECT_EQ(Drv.Queued(), 4u); // all buffers queued before anything plays
  EXPECT_FALSE(Drv.Paused());
  PlayOut();
  MainThread::ProcessMessages();
  EXPECT_TRUE(Drv.Played() == Src.Data);
  EXPECT_TRUE(Ready == Src.Data); // pushed on exactly as played
  // 10500 bytes make ten full buffers and one of 500.
  EXPECT_EQ(filled, 11);
  EXPECT_EQ(Stops, 1);
  EXPECT_EQ(Errors, 0);
  EXPECT_EQ(Out.State(), wosOpen); // a stop leaves the device open
  EXPECT_EQ(Out.PlayedBytes(), 0); // the counters go with the stop
  Out.CloseDevice();
  EXPECT_EQ(Out.State(), wosClose);
  EXPECT_FALSE(Drv.IsOpen());
}

TEST_F(WaveOut, ASourceEndingWithAnEmptyLoadStillEndsCleanly) {
  // The last load says "more" and the next one gives nothing and no more:
  // that is the end of the data, not a failure.
  Src.Data = Pattern(4000, 4);
  // Replaces the handler Src.Attach set; Src now only holds the data and the place. The 4000 bytes
  // go out in four full loads that all say "more", and the fifth gives 0 bytes and ends it.
  Out.OnBufferLoad = [&](TMMDSPComponent*, ChainHeader* H, bool& More) {
    size_t n = std::min<size_t>(H->dwBufferLength, Src.Data.size() - Src.Pos);
    std::memcpy(H->lpData, Src.Data.data() + Src.Pos, n);
    Src.Pos += n;
    H->dwBytesRecorded = static_cast<uint32_t>(n);
    More = n > 0;
  };
  // The start takes loads one and two, so the empty fifth load comes from a refill during
  // playback, not from the first fill.
  Out.SetNumBuffers(2);
  Out.StartDevice();
  PlayOut();
  MainThread::ProcessMessages();
  EXPECT_TRUE(Drv.Played() == Src.Data);
  EXPECT_EQ(Stops, 1);
  EXPECT_EQ(Errors, 0);
}

TEST_F(WaveOut, ASourceThatStallsIsAnErrorThatClosesTheDevice) {
  Src.Data = Pattern(8000, 5);
  TBoxCatcher boxes;
  int loads = 0;
  Out.OnBufferLoad = [&](TMMDSPComponent*, ChainHeader* H, bool& More) {
    ++loads;
    // Loads one and two fill both buffers and let the start succeed. The third, made when the
    // first buffer comes back, is the one that stalls. The bytes themselves don't matter here, so
    // none are written.
    H->dwBytesRecorded = loads <= 2 ? H->dwBufferLength : 0; // then nothing, yet "more"
    More = true;
  };
  // No caller hears of it: OnError tells the owner, who shows the text.
  std::vector<std::pair<std::string, bool>> reported;
  Out.OnError = [&](TMMDSPComponent*) {
    ++Errors;
    reported.emplace_back(Out.ErrorText(), Out.ErrorRaised());
  };
  Out.SetNumBuffers(2);
  Out.StartDevice();
  PlayOne();
  MainThread::ProcessMessages();
  EXPECT_EQ(Errors, 1);
  EXPECT_EQ(Out.State(), wosClose);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].first, "Error filling wave buffer");
  // False because the failure arose in a done handler, where no StartDevice call was left to throw
  // to.
  EXPECT_FALSE(reported[0].second);
  EXPECT_TRUE(boxes.Boxes.empty());
}

TEST_F(WaveOut, NothingOnTheFirstFillFailsTheStartAndClosesTheDevice) {
  Src.Data.clear();
  EXPECT_EQ(ErrorOf([&] { Out.StartDevice(); }), "WaveOutStart:\n\rUnable to start device");
  EXPECT_EQ(Out.State(), wosClose);
  EXPECT_FALSE(Drv.IsOpen());
  // A failed start is reported twice over, by the exception and by OnError. Playback never began,
  // so neither OnStart nor OnStop fires.
  EXPECT_EQ(Errors, 1);
  EXPECT_EQ(Starts, 0);
  EXPECT_EQ(Stops, 0);
}

TEST_F(WaveOut, OpenAndDriverFailuresCarryTheirTexts) {
  std::string badFormat;
  StandardErrorText(WAVERR_BADFORMAT, badFormat);
  std::string allocated;
  StandardErrorText(MMSYSERR_ALLOCATED, allocated);
  // Setup runs on a fully configured output just before StartDevice, so it can spoil either the
  // driver or the output.
  struct TCase {
    const char* Name;
    std::function<void(TTestWaveOut&, TMMWaveOut&)> Setup;
    std::string Expected;
  };
  const std::vector<TCase> cases = {
      {"no device",
       [](TTestWaveOut& D, TMMWaveOut& O) {
         D.SetDevices({});
         // The table is set again after the device list was emptied, and the product name must
         // show the change before any open.
         O.SetDriver(D.Table());
         EXPECT_EQ(O.GetProductName(), "No wave audio playing device found");
       },
       "No wave audio playing device found"},
      {"device out of range", [](TTestWaveOut&, TMMWaveOut& O) { O.SetDeviceID(1); },
       "Invalid DeviceID"},
      {"no format", [](TTestWaveOut&, TMMWaveOut& O) { O.SetWaveFormat(nullptr); },
       "WaveOutOpen:\n\rInvalid wave format"},
      {"format refused", [](TTestWaveOut& D, TMMWaveOut&) { D.SetRefuseRate(44100); },
       "WaveOutOpen:\n\rThe actual device can't play this format"},
      {"driver open fails",
       [](TTestWaveOut& D, TMMWaveOut&) { D.FailCall("Open", MMSYSERR_ALLOCATED, 1); },
       "WaveOutOpen:\n\r" + allocated},
      {"no open notification",
       [](TTestWaveOut& D, TMMWaveOut&) { D.SuppressOpenNotification(true); },
       "WaveOutOpen:\n\rUnable to open device"},
      {"write fails",
       [](TTestWaveOut& D, TMMWaveOut&) { D.FailCall("Write", WAVERR_BADFORMAT, 1); },
       "WaveOutWrite:\n\r" + badFormat},
      {"restart fails",
       [](TTestWaveOut& D, TMMWaveOut&) { D.FailCall("Restart", WAVERR_BADFORMAT, 1); },
       "WaveOutRestart:\n\r" + badFormat},
  };
  // A fresh driver and output for each case keep an armed failure from reaching the next one. The
  // write and restart cases fail after the device has opened, so they also check that a half-done
  // start closes it again.
  for (const auto& c : cases) {
    TTestWaveOut drv;
    TMMWaveOut out(drv.Table());
    WAVEFORMATEX f = Pcm(16, 2, 44100);
    out.SetWaveFormat(&f);
    TSource src;
    src.Data = Pattern(5000, 6);
    src.Attach(out);
    int errors = 0;
    out.OnError = [&](TMMDSPComponent*) { ++errors; };
    c.Setup(drv, out);
    EXPECT_EQ(ErrorOf([&] { out.StartDevice(); }), c.Expected) << c.Name;
    EXPECT_EQ(errors, 1) << c.Name;
    EXPECT_EQ(out.State(), wosClose) << c.Name;
    EXPECT_FALSE(drv.IsOpen()) << c.Name;
    // Handles leftover messages while this case's driver, output and source still exist.
    MainThread::ProcessMessages();
  }
}

TEST_F(WaveOut, PropertiesClampAndTheCallbackModeIsRefusedWithAMessage) {
  Out.SetNumBuffers(501);
  EXPECT_EQ(Out.GetNumBuffers(), 500);
  // Too low a count is ignored and the old value stays, whereas too high a count is cut to 500 and
  // a small buffer size is raised to 32.
  Out.SetNumBuffers(1);
  EXPECT_EQ(Out.GetNumBuffers(), 500);
  Out.SetBufferSize(10);
  EXPECT_EQ(Out.GetBufferSize(), 32);
  EXPECT_EQ(Out.GetProductName(), "Test playback");
  Out.SetDeviceID(-1);
  EXPECT_EQ(Out.GetProductName(), "Test default");
  Out.SetDeviceID(0);

  TBoxCatcher boxes;
  // Sets a mode other than the window mode used below, so that the check after the refusal proves
  // the earlier choice was kept.
  Out.SetCallBackMode(TMMCBMode::cmThread);
  EXPECT_EQ(ErrorOf([&] { Out.SetCallBackMode(TMMCBMode::cmCallback); }),
            "\"CallBacks\" are called at interrupt time !\n\rThis is "
            "currently only supported under Windows 95");
  EXPECT_EQ(Out.GetCallBackMode(), TMMCBMode::cmThread);
  EXPECT_TRUE(boxes.Boxes.empty()); // the caller shows the text
  EXPECT_STREQ(Out.Kind(), "TMMWaveOut");

  Src.Data = Pattern(8000, 7);
  // Back to window mode while the device is still closed; once it is open, property changes are
  // refused.
  Out.SetCallBackMode(TMMCBMode::cmWindow);
  Out.StartDevice();
  EXPECT_EQ(ErrorOf([&] { Out.SetNumBuffers(3); }), "Change to property while device was open");
  EXPECT_EQ(ErrorOf([&] { Out.SetBufferSize(64); }), "Change to property while device was open");
  Out.StopDevice();
  Out.CloseDevice();
}

TEST_F(WaveOut, PauseHoldsPlaybackAndPositionRestartContinues) {
  Src.Data = Pattern(20000, 8);
  Out.SetTimeFormat(TMMTimeFormats::tfByte);
  Out.StartDevice();
  PlayOne();
  PlayOne();
  // Two buffers of 1000 bytes have played. At 4 bytes a sample that is 500 samples, and 500 * 1000
  // / 44100 gives 11.3 ms.
  EXPECT_EQ(Out.Position64(), 2000);
  Out.SetTimeFormat(TMMTimeFormats::tfSample);
  EXPECT_EQ(Out.Position64(), 500);
  Out.SetTimeFormat(TMMTimeFormats::tfMillisecond);
  EXPECT_EQ(Out.Position64(), 11); // 500 samples at 44.1 kHz, truncated
  Out.SetTimeFormat(TMMTimeFormats::tfByte);

  Out.PauseDevice();
  // Pause is added to the play flag and does not replace it.
  EXPECT_EQ(Out.State(), wosOpen | wosPlay | wosPause);
  EXPECT_EQ(Drv.Play(), 0u);
  EXPECT_EQ(Out.Position64(), 2000);
  Out.PauseDevice(); // already paused: nothing
  EXPECT_EQ(Pauses, 1);
  Out.RestartDevice();
  EXPECT_EQ(Restarts, 1);
  EXPECT_EQ(Out.State(), wosOpen | wosPlay);
  PlayOut();
  EXPECT_TRUE(Drv.Played() == Src.Data);
  EXPECT_EQ(Stops, 1);
}

TEST_F(WaveOut, StopFromOutsideDropsWhatIsQueuedAndStartsAgainFromTheSource) {
  Src.Data = Pattern(20000, 9);
  Out.StartDevice();
  PlayOne();
  Out.StopDevice();
  EXPECT_EQ(Stops, 1);
  EXPECT_EQ(Out.State(), wosOpen);
  EXPECT_EQ(Drv.Queued(), 0u);
  MainThread::ProcessMessages(); // returned buffers: their handlers do nothing
  // Only the buffer that really played was pushed on; the four dropped by the stop are not.
  EXPECT_TRUE(Ready == Src.Data.substr(0, 1000));
  EXPECT_EQ(Out.Position64(), 0);
  // A new start pulls on from where the source is.
  size_t at = Src.Pos;
  // Leaves only the second run in Played. The source stands at 5000 by now, from four loads at the
  // start and one refill, so the bytes from 1000 to 4999 were loaded but are not heard.
  Drv.ClearPlayed();
  Out.StartDevice();
  PlayOut();
  EXPECT_TRUE(Drv.Played() == Src.Data.substr(at));
  EXPECT_EQ(Stops, 2);
}

TEST_F(WaveOut, AStopAndCloseAskedInsideAHandlerWaitUntilItEnds) {
  Src.Data = Pattern(20000, 12);
  int seen = 0;
  // Replaces the fixture's handler, so it has to collect Ready itself.
  Out.OnBufferReady = [&](TMMDSPComponent*, ChainHeader* H) {
    Ready.append(H->lpData, H->dwBytesRecorded);
    if (++seen == 2) {
      Out.StopDevice();
      Out.CloseDevice();
      // Both calls return at once: the stop waits for the handler to end, and the close waits for
      // the stop.
      EXPECT_EQ(Stops, 0); // not while the handler runs
      EXPECT_TRUE(Out.State() & wosOpen);
    }
  };
  Out.StartDevice();
  PlayOne();
  PlayOne();
  MainThread::ProcessMessages(); // the posted stop
  EXPECT_EQ(Stops, 1);
  EXPECT_EQ(Out.State(), wosClose);
  EXPECT_FALSE(Drv.IsOpen());
  EXPECT_TRUE(Ready == Src.Data.substr(0, 2000));
  EXPECT_EQ(Errors, 0);
}

TEST_F(WaveOut, FlushPlaysFromTheSourcesNewPosition) {
  Src.Data = Pattern(30000, 10);
  Out.StartDevice();
  PlayOne();
  Out.PauseDevice();
  // Bytes 1000 to 4999 are queued at this point. The source is moved under pause, then Flush drops
  // those buffers and fills all four from 20000.
  Src.Pos = 20000;
  Out.Flush();
  EXPECT_EQ(Out.Position64(), 0);
  MainThread::ProcessMessages(); // stale done notifications are dropped
  // Still four: the notifications of the dropped buffers must not trigger a second refill.
  EXPECT_EQ(Drv.Queued(), 4u);
  Out.RestartDevice();
  PlayOut();
  EXPECT_TRUE(Drv.Played() == Src.Data.substr(0, 1000) + Src.Data.substr(20000));
  EXPECT_EQ(Stops, 1);
  EXPECT_EQ(Errors, 0);
}

TEST_F(WaveOut, LoopingOverAFileSourcePlaysItAgainAndAgain) {
  brimla::test::TempDir dir;
  WAVEFORMATEX f = Pcm(16, 2, 44100);
  std::string data = Pattern(2600, 11); // not a whole number of buffers
  brimla::test::WriteFileBytes(dir.File("a.wav"), WavFile(f, data));
  TMMWaveFile file;
  file.Wave().SetFileName(dir.File("a.wav"));
  // Without a load handler the output pulls its data from the component given to SetInput.
  Out.OnBufferLoad = nullptr;
  Out.SetInput(&file);
  int fileLoops = 0, outLoops = 0;
  file.OnLooping = [&](TMMDSPComponent*) { ++fileLoops; };
  Out.OnLooping = [&](TMMDSPComponent*) { ++outLoops; };
  Out.SetLooping(true);
  // The count is of repeats after the first pass, so the file is heard three times. At 2600 bytes,
  // each pass ends inside a buffer, and the next must follow without a gap.
  Out.SetLoopCount(2);
  Out.StartDevice();
  PlayOut();
  MainThread::ProcessMessages();
  EXPECT_TRUE(Drv.Played() == data + data + data);
  EXPECT_EQ(fileLoops, 2);
  EXPECT_EQ(outLoops, 2);
  EXPECT_EQ(Stops, 1);
  Out.CloseDevice();
  EXPECT_FALSE(file.FileOpened()); // the chain closed with the device
  // The file is local to this test and is destroyed before the fixture's output, so the link is
  // cut first.
  Out.SetInput(nullptr);
}

} // namespace
