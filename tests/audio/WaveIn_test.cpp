// Wave input over the test driver: properties, the device state machine,
// delivery and stop paths, errors with their texts, position wraps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/MMWavIn.h"
#include "platform/MainThread.h"
#include "platform/MessageBox.h"
#include "testdrivers/TestWaveIn.h"

using namespace brimla::audio;
using namespace brimla::platform;

namespace {

// The passive end of the chain: keeps what reaches it and the control calls.
class TSink : public TMMDSPComponent {
public:
  std::string Data;
  std::vector<uint32_t> Sizes;
  int Opens = 0, Closes = 0, Starts = 0, Stops = 0;
  void BufferReady(ChainHeader* H) override {
    Data.append(H->lpData, H->dwBytesRecorded);
    Sizes.push_back(H->dwBytesRecorded);
    TMMDSPComponent::BufferReady(H);
  }
  void Open() override {
    ++Opens;
    TMMDSPComponent::Open();
  }
  void Close() override {
    ++Closes;
    TMMDSPComponent::Close();
  }
  void Start() override {
    ++Starts;
    TMMDSPComponent::Start();
  }
  void Stop() override {
    ++Stops;
    TMMDSPComponent::Stop();
  }
};

std::string Text(MMRESULT Err) {
  std::string t;
  StandardErrorText(Err, t);
  return t;
}

class WaveIn : public ::testing::Test {
protected:
  WaveIn() : In(Drv.Table()) {
    In.SetOutput(&Sink);
    In.OnError = [this](TMMDSPComponent*) { ++Errors; };
    In.OnStop = [this](TMMDSPComponent*) { ++StopEvents; };
    In.OnClose = [this](TMMDSPComponent*) { ++CloseEvents; };
    Drv.KeepProduced(true);
    Drv.SetTone(440, 0.5);
  }
  ~WaveIn() override { MainThread::ProcessMessages(); }

  // 44.1 kHz 16-bit stereo, 8096-byte buffers as the recorder uses them.
  void CdFormat() {
    In.SetMode(TMMMode::mStereo);
    In.SetBitLength(TMMBits::b16Bit);
    In.SetSampleRate(44100);
    In.SetBufferSize(8096);
  }
  std::string ErrorOf(const std::function<void()>& F) {
    try {
      F();
    } catch (const EMMWaveInError& e) {
      return e.what();
    }
    return "<no error>";
  }

  TTestWaveIn Drv;
  TMMWaveIn In;
  TSink Sink;
  int Errors = 0, StopEvents = 0, CloseEvents = 0;
};

TEST_F(WaveIn, PropertiesClampAndRebuildTheFormat) {
  EXPECT_EQ(In.GetBufferSize(), 2048);
  EXPECT_EQ(In.GetNumBuffers(), 10);
  EXPECT_EQ(In.GetSampleRate(), 11025);
  EXPECT_EQ(In.State(), wisClose);
  EXPECT_EQ(In.GetProductName(), "Test capture");

  In.SetSampleRate(5000);
  EXPECT_EQ(In.GetSampleRate(), 8000);
  In.SetSampleRate(200000);
  EXPECT_EQ(In.GetSampleRate(), 100000);
  In.SetNumBuffers(1);
  EXPECT_EQ(In.GetNumBuffers(), 10);
  In.SetNumBuffers(1000);
  EXPECT_EQ(In.GetNumBuffers(), 500);
  In.SetMode(static_cast<TMMMode>(2));
  EXPECT_EQ(In.GetMode(), TMMMode::mMono);
  In.SetBufferSize(3);
  EXPECT_EQ(In.GetBufferSize(), 32);

  CdFormat();
  const WAVEFORMATEX* f = In.GetWaveFormat();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->nChannels, 2);
  EXPECT_EQ(f->wBitsPerSample, 16);
  EXPECT_EQ(f->nBlockAlign, 4);
  EXPECT_EQ(f->nAvgBytesPerSec, 176400u);
  // The sink took the format down the chain.
  ASSERT_NE(Sink.GetWaveFormat(), nullptr);
  EXPECT_EQ(Sink.GetWaveFormat()->nSamplesPerSec, 44100u);

  // A format set directly (valid PCM) is taken apart into the properties.
  WAVEFORMATEX g;
  MakePCMFormat(g, 8, 1, 5000);
  In.SetWaveFormat(&g);
  EXPECT_EQ(In.GetSampleRate(), 5000);
  EXPECT_EQ(In.GetBitLength(), TMMBits::b8Bit);
  EXPECT_EQ(In.GetMode(), TMMMode::mMono);

  // An unknown device reads the no-device text until a valid one is chosen.
  In.SetDeviceID(5);
  EXPECT_EQ(In.GetProductName(), "No wave audio recording device found");
  In.SetDeviceID(-1);
  EXPECT_EQ(In.GetProductName(), "Test default");
  EXPECT_EQ(In.DeviceProductName(0), "Test capture");
  EXPECT_EQ(In.DeviceProductName(1), "");
}

// The refusal's text reaches the caller, who shows it; the engine shows no box.
TEST_F(WaveIn, CallbackModeIsRefusedWithTheMessage) {
  std::vector<TMessageRequest> boxes;
  auto old = SetMessageHook([&](const TMessageRequest& R) {
    boxes.push_back(R);
    return TModalResult::mrOk;
  });
  In.SetCallBackMode(TMMCBMode::cmThread);
  EXPECT_EQ(ErrorOf([&] { In.SetCallBackMode(TMMCBMode::cmCallback); }),
            "\"CallBacks\" are called at interrupt time !\n\rThis is currently "
            "only supported under Windows 95");
  SetMessageHook(old);
  EXPECT_EQ(In.GetCallBackMode(), TMMCBMode::cmThread);
  EXPECT_TRUE(boxes.empty());
  EXPECT_STREQ(In.Kind(), "TMMWaveIn"); // the caption the box had
}

TEST_F(WaveIn, RecordsInOrderAndRequeuesEveryBuffer) {
  CdFormat();
  int opens = 0, starts = 0;
  In.OnOpen = [&](TMMDSPComponent*) { ++opens; };
  In.OnStart = [&](TMMDSPComponent*) { ++starts; };
  In.StartDevice();
  EXPECT_EQ(In.State(), wisOpen | wisRecord);
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(Sink.Opens, 1);
  EXPECT_EQ(Sink.Starts, 1);
  EXPECT_EQ(Drv.Queued(), 10u);

  for (int i = 0; i < 25; ++i) { // more than the ring holds: buffers come back
    EXPECT_EQ(Drv.Tick(), 8096u);
    MainThread::ProcessMessages();
  }
  EXPECT_EQ(Drv.Queued(), 10u);
  EXPECT_EQ(Sink.Data.size(), 25u * 8096);
  EXPECT_EQ(Sink.Data, Drv.Produced());
  In.SetTimeFormat(TMMTimeFormats::tfSample);
  EXPECT_EQ(In.Position(), 25 * 2024);

  // Pause and restart keep the state byte honest.
  In.PauseDevice();
  EXPECT_EQ(In.State(), wisOpen | wisRecord | wisPause);
  EXPECT_FALSE(Drv.Running());
  In.RestartDevice();
  EXPECT_EQ(In.State(), wisOpen | wisRecord);
  EXPECT_TRUE(Drv.Running());

  // A stop from outside drops the partly filled buffer.
  Drv.Tick(400);
  In.StopDevice();
  EXPECT_EQ(In.State(), wisOpen);
  EXPECT_EQ(StopEvents, 1);
  EXPECT_EQ(Sink.Stops, 1);
  EXPECT_EQ(Sink.Data.size(), 25u * 8096);
  EXPECT_EQ(Drv.Queued(), 0u);

  In.CloseDevice();
  EXPECT_EQ(In.State(), wisClose);
  EXPECT_EQ(CloseEvents, 1);
  EXPECT_EQ(Sink.Closes, 1);
  EXPECT_FALSE(Drv.IsOpen());
  EXPECT_EQ(Errors, 0);
  // Property writes are allowed again.
  EXPECT_NO_THROW(In.SetSampleRate(22050));
}

TEST_F(WaveIn, PropertyChangeWhileOpenIsRefused) {
  In.OpenDevice();
  const std::string text = "Change to property while device was open";
  EXPECT_EQ(ErrorOf([&] { In.SetSampleRate(22050); }), text);
  EXPECT_EQ(ErrorOf([&] { In.SetBufferSize(4096); }), text);
  EXPECT_EQ(ErrorOf([&] { In.SetNumBuffers(4); }), text);
  EXPECT_EQ(ErrorOf([&] { In.SetDeviceID(0); }), text);
  EXPECT_EQ(ErrorOf([&] { In.SetMode(TMMMode::mStereo); }), text);
  EXPECT_EQ(ErrorOf([&] { In.SetBitLength(TMMBits::b16Bit); }), text);
  EXPECT_EQ(ErrorOf([&] { In.SetCallBackMode(TMMCBMode::cmThread); }), text);
  EXPECT_EQ(Errors, 7);
  EXPECT_EQ(In.GetSampleRate(), 11025);
  EXPECT_EQ(In.State(), wisOpen);
}

TEST_F(WaveIn, MaxRecordTimeCutsAtTheExactByteAndStops) {
  CdFormat();
  In.SetTimeFormat(TMMTimeFormats::tfMillisecond);
  In.SetMaxRecordTime(1000);
  In.SetTimeFormat(TMMTimeFormats::tfByte);
  EXPECT_EQ(In.GetMaxRecordTime(), 176400); // re-expressed from the byte limit
  In.SetTimeFormat(TMMTimeFormats::tfMillisecond);
  EXPECT_EQ(In.GetMaxRecordTime(), 1000);

  In.StartDevice();
  for (int i = 0; i < 30 && (In.State() & wisRecord); ++i) {
    Drv.Tick();
    MainThread::ProcessMessages();
  }
  EXPECT_EQ(In.State(), wisOpen); // stopped by itself
  EXPECT_EQ(StopEvents, 1);
  EXPECT_EQ(Sink.Data.size(), 176400u);
  EXPECT_EQ(Sink.Data, Drv.Produced().substr(0, 176400));
  EXPECT_EQ(Sink.Sizes.back(), 176400u % 8096);
}

TEST_F(WaveIn, StopFromTheHandlerCompletesAfterItReturns) {
  CdFormat();
  bool insideHandler = false;
  bool stopSeenInside = false;
  int handled = 0;
  In.OnBufferReady = [&](TMMDSPComponent*, ChainHeader*) {
    if (++handled == 1) {
      insideHandler = true;
      In.StopDevice(); // returns at once
      stopSeenInside = StopEvents > 0;
      EXPECT_EQ(In.State() & wisRecord, wisRecord);
      insideHandler = false;
    }
  };
  In.OnStop = [&](TMMDSPComponent*) {
    EXPECT_FALSE(insideHandler);
    ++StopEvents;
  };
  In.StartDevice();
  Drv.Tick();    // first buffer: its handler stops
  Drv.Tick();    // a full buffer already on its way back
  Drv.Tick(800); // part of the next
  MainThread::ProcessMessages();
  EXPECT_FALSE(stopSeenInside);
  EXPECT_EQ(StopEvents, 1);
  EXPECT_EQ(In.State(), wisOpen);
  // Everything captured up to the stop reached the chain, nothing twice.
  EXPECT_EQ(Sink.Data, Drv.Produced());
  EXPECT_EQ(Sink.Data.size(), 2u * 8096 + 800);
  EXPECT_EQ(Drv.Queued(), 0u);
  EXPECT_EQ(Errors, 0);
}

TEST_F(WaveIn, ADeferredStopNeverStopsTheNextRecording) {
  CdFormat();
  int starts = 0;
  In.OnStart = [&](TMMDSPComponent*) { ++starts; };
  // Every buffer of the first recording asks for the stop, as a split at a
  // maximum length does while the stop completes; the next recording starts
  // as soon as the stop is reported.
  In.OnBufferReady = [&](TMMDSPComponent*, ChainHeader*) {
    if (starts == 1) {
      In.StopDevice();
    }
  };
  In.OnStop = [&](TMMDSPComponent*) {
    if (++StopEvents == 1) {
      In.StartDevice();
    }
  };
  In.StartDevice();
  Drv.Tick();
  Drv.Tick(); // on its way back while the first handler's stop is pending
  MainThread::ProcessMessages();
  EXPECT_EQ(StopEvents, 1);
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(In.State(), wisOpen | wisRecord);
  EXPECT_EQ(Drv.Queued(), 10u);
  Drv.Tick();
  MainThread::ProcessMessages();
  EXPECT_EQ(Sink.Data.size(), 3u * 8096);
  EXPECT_TRUE(Sink.Data == Drv.Produced());

  // A stop asked for by a handler, then Stop and Start from outside before
  // the posted stop has run: the new recording goes on.
  In.OnBufferReady = [&](TMMDSPComponent*, ChainHeader*) {
    if (starts == 2) {
      In.StopDevice();
    }
  };
  In.OnStop = [&](TMMDSPComponent*) { ++StopEvents; };
  Drv.Tick();
  MainThread::RunPosted(); // the handler runs and posts its stop
  In.StopDevice();
  In.StartDevice();
  MainThread::ProcessMessages();
  EXPECT_EQ(starts, 3);
  EXPECT_EQ(StopEvents, 2);
  EXPECT_EQ(In.State(), wisOpen | wisRecord);
  EXPECT_EQ(Errors, 0);
}

TEST_F(WaveIn, CloseFromTheHandlerWaitsForTheDeferredStop) {
  In.OnBufferReady = [&](TMMDSPComponent*, ChainHeader*) {
    In.StopDevice();
    In.CloseDevice(); // pending until the stop completes
    EXPECT_EQ(In.State() & wisOpen, wisOpen);
  };
  In.StartDevice();
  Drv.Tick();
  MainThread::ProcessMessages();
  EXPECT_EQ(In.State(), wisClose);
  EXPECT_EQ(StopEvents, 1);
  EXPECT_EQ(CloseEvents, 1);
  EXPECT_EQ(Sink.Closes, 1);
  EXPECT_FALSE(Drv.IsOpen());
}

TEST_F(WaveIn, OpeningErrorsCarryTheirTexts) {
  // Invalid device: refused before the driver is asked anything.
  TTestWaveIn none;
  none.SetDevices({});
  TMMWaveIn noDev(none.Table());
  EXPECT_EQ(ErrorOf([&] { noDev.OpenDevice(); }), "No wave audio recording device found");
  // The system's default device needs no listed device: the driver is asked.
  noDev.SetDeviceID(-1);
  const int asked = none.Calls("Query") + none.Calls("Open");
  EXPECT_NE(ErrorOf([&] { noDev.OpenDevice(); }), "No wave audio recording device found");
  EXPECT_GT(none.Calls("Query") + none.Calls("Open"), asked);
  noDev.CloseDevice();

  In.SetDeviceID(2); // one device: 2 is the count + 1
  int queriesBefore = Drv.Calls("Query") + Drv.Calls("Open");
  EXPECT_EQ(ErrorOf([&] { In.StartDevice(); }), "Invalid DeviceID");
  EXPECT_EQ(Drv.Calls("Query") + Drv.Calls("Open"), queriesBefore);
  EXPECT_EQ(Errors, 1);
  In.SetDeviceID(0);

  Drv.SetRefuseRate(11025);
  EXPECT_EQ(ErrorOf([&] { In.OpenDevice(); }),
            "WaveInOpen:\n\rThe actual device can't record this format");
  Drv.SetRefuseRate(0);
  // A device that is busy or gone says so, not that it refuses the format.
  for (auto [err, text] :
       {std::pair{MMSYSERR_ALLOCATED, "The device is in use by another program."},
        std::pair{MMSYSERR_NODRIVER, "The device is no longer present or has no driver."}}) {
    Drv.FailCall("Query", err);
    EXPECT_EQ(ErrorOf([&] { In.OpenDevice(); }), std::string("WaveInOpen:\n\r") + text);
    Drv.FailCall("Query", MMSYSERR_NOERROR, 0);
  }
  // The capability flags decide for the standard bands.
  Drv.SetCapsFormats(WAVE_FORMAT_1M08);
  EXPECT_TRUE(In.CanRecordFormat(0, In.GetWaveFormat()));
  In.SetSampleRate(22050);
  EXPECT_FALSE(In.CanRecordFormat(0, In.GetWaveFormat()));
  In.SetSampleRate(60000); // outside the bands: the query alone decides
  EXPECT_TRUE(In.CanRecordFormat(0, In.GetWaveFormat()));
  Drv.SetCapsFormats(0x0FFF);
  EXPECT_FALSE(In.CanRecordFormat(1, In.GetWaveFormat()));
  EXPECT_FALSE(In.CanRecordFormat(0, nullptr));

  Drv.SuppressOpenNotification(true);
  EXPECT_EQ(ErrorOf([&] { In.OpenDevice(); }), "WaveInOpen:\n\rUnable to open device");
  Drv.SuppressOpenNotification(false);
  EXPECT_EQ(In.State(), wisClose);
  EXPECT_FALSE(Drv.IsOpen()); // the half-open device was closed again
}

struct TDriverFault {
  const char* Call;
  const char* Prefix;
  bool Starting; // the failure happens in StartDevice (else in the named step)
};

TEST_F(WaveIn, DriverFailuresNameTheCallAndCloseTheDevice) {
  const TDriverFault cases[] = {
      {"Open", "WaveInOpen:", true},
      {"PrepareHeader", "WaveInPrepareHeader:", true},
      {"AddBuffer", "WaveInAddBuffer:", true},
      {"Start", "WaveInStart:", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Call);
    Errors = 0;
    Drv.FailCall(c.Call, MMSYSERR_NOMEM, 1);
    EXPECT_EQ(ErrorOf([&] { In.StartDevice(); }),
              std::string(c.Prefix) + "\n\r" + Text(MMSYSERR_NOMEM));
    EXPECT_EQ(Errors, 1);
    EXPECT_EQ(In.State(), wisClose);
    EXPECT_FALSE(Drv.IsOpen());
  }
  // A code the driver has no text for.
  Drv.FailCall("Open", 999, 1);
  EXPECT_EQ(ErrorOf([&] { In.OpenDevice(); }),
            "WaveInOpen:\n\rSpecified error number is out of range (unknown error)");

  // Pause, restart and stop failures.
  In.StartDevice();
  Drv.FailCall("Stop", MMSYSERR_ERROR, 1);
  EXPECT_EQ(ErrorOf([&] { In.PauseDevice(); }), "WaveInPause:\n\r" + Text(MMSYSERR_ERROR));
  EXPECT_EQ(In.State(), wisClose);
  In.StartDevice();
  In.PauseDevice();
  Drv.FailCall("Start", MMSYSERR_ERROR, 1);
  EXPECT_EQ(ErrorOf([&] { In.RestartDevice(); }), "WaveInRestart:\n\r" + Text(MMSYSERR_ERROR));
  EXPECT_EQ(In.State(), wisClose);
  In.StartDevice();
  Drv.FailCall("Reset", MMSYSERR_ERROR, 1);
  EXPECT_EQ(ErrorOf([&] { In.StopDevice(); }), "WaveInReset:\n\r" + Text(MMSYSERR_ERROR));
  EXPECT_EQ(In.State(), wisClose);
  EXPECT_FALSE(Drv.IsOpen());
}

TEST_F(WaveIn, CloseFailuresAreReportedNotRaisedAndTheChainStillCloses) {
  std::string last;
  In.OnError = [&](TMMDSPComponent*) { ++Errors; };
  In.StartDevice();
  Drv.SuppressCloseNotification(true);
  EXPECT_NO_THROW(In.CloseDevice());
  Drv.SuppressCloseNotification(false);
  EXPECT_EQ(Errors, 1);
  EXPECT_EQ(In.State(), wisClose);
  EXPECT_EQ(Sink.Closes, 1); // the file behind would be finalised
  EXPECT_EQ(CloseEvents, 1);

  In.StartDevice();
  Drv.FailCall("Close", MMSYSERR_ERROR, 1);
  EXPECT_NO_THROW(In.CloseDevice());
  EXPECT_EQ(Errors, 2);
  EXPECT_EQ(Sink.Closes, 2);
  EXPECT_EQ(In.State(), wisClose);
}

TEST_F(WaveIn, PositionCountsWrapsOfTheDeviceCounter) {
  In.SetTimeFormat(TMMTimeFormats::tfSample);
  In.StartDevice();
  const int64_t base = 200000 | 0xFFFFF;
  struct {
    uint32_t Reported;
    int64_t Expected;
  } steps[] = {
      {200000, 200000},
      {100000, base + 100000}, // fell back by 100000: a wrap
      {40000, base + 40000},   // fell back by 60000 only: no wrap
      {50000, base + 50000},
  };
  for (const auto& s : steps) {
    Drv.SetReportedPosition(s.Reported);
    Drv.Tick();
    MainThread::ProcessMessages();
    EXPECT_EQ(In.Position(), s.Expected) << s.Reported;
  }
  // The limit caps what Position says.
  In.StopDevice();
  In.SetMaxRecordTime(1000);
  In.StartDevice();
  Drv.SetReportedPosition(5000);
  EXPECT_EQ(In.Position(), 1000);
}

TEST_F(WaveIn, AVanishedDeviceEndsTheRecordingWithAnError) {
  In.StartDevice();
  Drv.Tick();
  Drv.Tick(1000);
  Drv.Disappear();
  MainThread::ProcessMessages();
  EXPECT_EQ(Errors, 1);
  EXPECT_EQ(StopEvents, 1);
  EXPECT_EQ(In.State(), wisOpen);
  // The buffers it returned were still delivered.
  EXPECT_EQ(Sink.Data, Drv.Produced());
  In.CloseDevice();
  EXPECT_EQ(In.State(), wisClose);
}

} // namespace
