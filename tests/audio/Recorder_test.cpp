// The wave recorder over the test driver: its inner chain, events, stop
// paths, the header kept current while recording, and recordings that end
// because the disk is full or a write fails.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "RecorderWav.h"
#include "audio/MMWRec.h"
#include "platform/MainThread.h"
#include "platform/MessageBox.h"
#include "support/TestSupport.h"
#include "testdrivers/TestWaveIn.h"

using namespace brimla::audio;
using namespace brimla::platform;
using brimla::test::ReadWav;
using brimla::test::TempDir;

namespace {

constexpr uint32_t kBuf = 8096;
constexpr uint32_t kSecond = 176400;

// Deterministic, never-silent bytes: a file that matches them is no accident.
std::string Pattern(size_t Bytes) {
  std::string s(Bytes, '\0');
  uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  return s;
}

// Configures a recorder the way the recorder window does, over Drv.
void Configure(TMMWaveRecorder& Rec, TTestWaveIn& Drv, const std::string& File) {
  Rec.WaveIn().SetDriver(Drv.Table());
  Rec.SetBufferSize(8096);
  Rec.SetNumBuffers(10);
  Rec.SetDeviceID(0);
  Rec.SetTimeFormat(TMMTimeFormats::tfMillisecond);
  Rec.SetCallBackMode(TMMCBMode::cmWindow);
  Rec.SetMaxRecordTime(-1);
  Rec.SetPCMFormat(TMMMode::mStereo, TMMBits::b16Bit, 44100);
  Rec.SetOverwriteExisting(true);
  Rec.Wave().SetFileMustExist(false);
  Rec.Wave().SetFileName(File);
}

// Ticks the driver until the recorder closes or Max buffers went by.
int TickUntilClosed(TMMWaveRecorder& Rec, TTestWaveIn& Drv, int Max) {
  int n = 0;
  while (n < Max && Rec.State() != wisClose) {
    Drv.Tick();
    MainThread::ProcessMessages();
    ++n;
  }
  return n;
}

// Runs Body in a forked child (its limits and mounts stay there); returns its exit code.
int InChild(const std::function<int()>& Body) {
  pid_t pid = fork();
  if (pid == 0) {
    int rc = 99;
    try {
      rc = Body();
    } catch (...) {
      rc = 98;
    }
    _exit(rc);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

class Recorder : public ::testing::Test {
protected:
  Recorder() {
    Configure(Rec, Drv, File);
    Rec.OnStart = [this](TMMDSPComponent*) { ++Starts; };
    Rec.OnStop = [this](TMMDSPComponent*) {
      ++Stops;
      StateAtStop = Rec.State();
    };
    Drv.KeepProduced(true);
    Drv.SetSamples(Pattern(40 * kSecond), false);
  }
  ~Recorder() override { MainThread::ProcessMessages(); }

  TempDir Dir;
  std::string File = Dir.File("Track001.wav");
  TTestWaveIn Drv;
  TMMWaveRecorder Rec;
  int Starts = 0, Stops = 0;
  uint8_t StateAtStop = 0;
};

TEST_F(Recorder, StartNeedsAFileNameAndRunsOnlyOnce) {
  Rec.Wave().SetFileName("");
  Rec.Start();
  EXPECT_EQ(Rec.State(), wisClose);
  EXPECT_EQ(Drv.Calls("Open"), 0);

  Rec.Wave().SetFileName(File);
  Rec.Start();
  EXPECT_EQ(Rec.State(), wisOpen | wisRecord);
  EXPECT_EQ(Starts, 1);
  for (int i = 0; i < 3; ++i) {
    Drv.Tick();
    MainThread::ProcessMessages();
  }
  int64_t pos = Rec.Position();
  Rec.Start(); // nothing: no second file, no reset
  EXPECT_EQ(Drv.Calls("Open"), 1);
  EXPECT_EQ(Starts, 1);
  EXPECT_EQ(Rec.Position(), pos);
  EXPECT_EQ(pos, 3 * 2024 * 1000 / 44100);
}

TEST_F(Recorder, RecordsEveryDeliveredByteIntoAFinishedFile) {
  std::vector<uint32_t> seen;
  Rec.OnData = [&](TMMDSPComponent* Sender, ChainHeader* H) {
    EXPECT_EQ(Sender, &Rec);
    EXPECT_TRUE(MainThread::IsMainThread());
    seen.push_back(H->dwBytesRecorded);
  };
  Rec.Start();
  for (int i = 0; i < 40; ++i) {
    Drv.Tick();
    MainThread::ProcessMessages();
  }
  Rec.Stop();
  EXPECT_EQ(Rec.State(), wisClose);
  EXPECT_EQ(Stops, 1);
  EXPECT_EQ(StateAtStop, wisClose); // the file was finalised before OnStop
  EXPECT_EQ(seen.size(), 40u);

  auto w = ReadWav(File);
  EXPECT_TRUE(w.Consistent());
  EXPECT_EQ(w.Tag, 1);
  EXPECT_EQ(w.Channels, 2);
  EXPECT_EQ(w.Rate, 44100u);
  EXPECT_EQ(w.Bits, 16);
  EXPECT_EQ(w.DataSize, 40u * kBuf);
  EXPECT_TRUE(w.Data == Drv.Produced());
  EXPECT_TRUE(w.HaveFact);
  EXPECT_EQ(w.FactSamples, 40u * kBuf / 4);
  if (brimla::test::HaveProgram("soxi")) {
    std::string out;
    EXPECT_EQ(brimla::test::RunShell("soxi -s '" + File + "'", &out), 0);
    EXPECT_EQ(std::stoul(out), 40u * kBuf / 4);
  }
}

TEST_F(Recorder, TheFileGetsWhatTheHandlerLeaves) {
  int n = 0;
  std::string expected;
  Rec.OnData = [&](TMMDSPComponent*, ChainHeader* H) {
    ++n;
    if (n % 3 == 0) {
      H->dwBytesRecorded = 0; // dropped
    } else if (n % 3 == 1) {
      std::memset(H->lpData, 0, H->dwBytesRecorded); // muted
    } else {
      H->dwBytesRecorded = 100; // cut
    }
    expected.append(H->lpData, H->dwBytesRecorded);
  };
  Rec.Start();
  for (int i = 0; i < 9; ++i) {
    Drv.Tick();
    MainThread::ProcessMessages();
  }
  Rec.Stop();
  auto w = ReadWav(File);
  EXPECT_TRUE(w.Consistent());
  EXPECT_EQ(w.DataSize, 3u * (kBuf + 100));
  EXPECT_TRUE(w.Data == expected);
}

TEST_F(Recorder, StopFromOnDataStillWritesAndStopsAfterwards) {
  bool inHandler = false;
  int handled = 0;
  Rec.OnData = [&](TMMDSPComponent*, ChainHeader*) {
    if (++handled == 2) {
      inHandler = true;
      Rec.Stop();
      EXPECT_EQ(Stops, 0);
      inHandler = false;
    }
  };
  Rec.OnStop = [&](TMMDSPComponent*) {
    EXPECT_FALSE(inHandler);
    ++Stops;
  };
  Rec.Start();
  Drv.Tick();
  Drv.Tick();     // its handler stops
  Drv.Tick();     // already on its way back
  Drv.Tick(1000); // partly filled when the device is reset
  MainThread::ProcessMessages();
  EXPECT_EQ(Stops, 1);
  EXPECT_EQ(Rec.State(), wisClose);
  auto w = ReadWav(File);
  EXPECT_TRUE(w.Consistent());
  EXPECT_EQ(w.DataSize, 3u * kBuf + 1000);
  EXPECT_TRUE(w.Data == Drv.Produced());
}

TEST_F(Recorder, MaxRecordTimeEndsTheRecordingByItself) {
  Rec.SetMaxRecordTime(60000);
  Rec.Start();
  int64_t maxPos = 0;
  int ticks = 0;
  while (ticks < 2000 && Rec.State() != wisClose) {
    Drv.Tick();
    MainThread::ProcessMessages();
    maxPos = std::max(maxPos, Rec.Position());
    ++ticks;
  }
  EXPECT_EQ(Rec.State(), wisClose);
  EXPECT_EQ(Stops, 1);
  EXPECT_LE(maxPos, 60000);
  auto w = ReadWav(File);
  EXPECT_TRUE(w.Consistent());
  EXPECT_EQ(w.DataSize, 60u * kSecond);
  EXPECT_TRUE(w.Data == Drv.Produced().substr(0, 60u * kSecond));
}

TEST_F(Recorder, AWaitEndsWhileBuffersKeepComing) {
  // An input faster than its handler (a file, or a backlog after a stall):
  // every handled buffer brings the next. A wait on the main thread still
  // looks at its condition between rounds instead of handling them all.
  int handled = 0, ticks = 0;
  Rec.OnData = [&](TMMDSPComponent*, ChainHeader*) {
    ++handled;
    if (ticks < 300) {
      ++ticks;
      Drv.Tick();
    }
  };
  Rec.Start();
  Drv.Tick();
  ASSERT_TRUE(MainThread::WaitUntil([&] { return handled >= 5; }, std::chrono::seconds(10)));
  EXPECT_LT(handled, 20) << "the wait ran on past its condition";
  Rec.Stop();
  EXPECT_EQ(Rec.State(), wisClose);
  auto w = ReadWav(File);
  EXPECT_TRUE(w.Consistent());
  EXPECT_TRUE(w.Data == Drv.Produced().substr(0, w.Data.size()));
}

TEST_F(Recorder, TheHeaderFollowsTheDataWhileRecording) {
  Rec.Start();
  uint64_t written = 0;
  for (int i = 0; i < 100; ++i) { // about 4.6 s
    Drv.Tick();
    MainThread::ProcessMessages();
    written += kBuf;
    if (i % 10 == 9) {
      // What another program sees now: sizes that describe data on disk,
      // at most one second behind.
      auto w = ReadWav(File);
      ASSERT_TRUE(w.Riff);
      ASSERT_TRUE(w.HaveFormat);
      EXPECT_LE(written - w.DataSize, kSecond) << i;
      EXPECT_EQ(w.Data.size(), w.DataSize) << i;
      EXPECT_EQ(w.Data, Drv.Produced().substr(0, w.DataSize));
      EXPECT_EQ(w.RiffSize + 8ull, w.DataOffset + w.DataSize) << i;
    }
  }
  Rec.Stop();
  EXPECT_TRUE(ReadWav(File).Consistent());
}

TEST_F(Recorder, FormatsAndTheReadOnlyInputFormat) {
  Rec.SetPCMFormat(TMMMode::mMono, TMMBits::b8Bit, 22050);
  Rec.SetPCMFormat(TMMMode::mStereo, TMMBits::b16Bit, 44100);
  const WAVEFORMATEX* f = Rec.WaveIn().GetWaveFormat();
  EXPECT_EQ(f->nChannels, 2);
  EXPECT_EQ(f->wBitsPerSample, 16);
  EXPECT_EQ(f->nBlockAlign, 4);
  EXPECT_EQ(f->nAvgBytesPerSec, 176400u);
  // It travelled down the inner chain and came back to the recorder.
  ASSERT_NE(Rec.WaveFile().GetWaveFormat(), nullptr);
  ASSERT_NE(Rec.GetWaveFormat(), nullptr);
  EXPECT_TRUE(SameFormat(Rec.GetWaveFormat(), f));
  EXPECT_EQ(Rec.GetInputFormat(), "PCM 44.100 kHz, 16 Bit, Stereo");
  EXPECT_FALSE(Rec.StoresWaveFormatEx());

  std::vector<TMessageRequest> boxes;
  auto old = SetMessageHook([&](const TMessageRequest& R) {
    boxes.push_back(R);
    return TModalResult::mrOk;
  });
  // The text reaches the caller, who shows it.
  try {
    Rec.SetInputFormat("anything");
    ADD_FAILURE() << "no error";
  } catch (const EMMWaveInError& e) {
    EXPECT_STREQ(e.what(), "This is a read-only property, please use SelectFormat.");
  }
  SetMessageHook(old);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(Rec.GetInputFormat(), "PCM 44.100 kHz, 16 Bit, Stereo");

  Rec.Start();
  try {
    Rec.SetSampleRate(22050);
    ADD_FAILURE() << "no error";
  } catch (const EMMWaveInError& e) {
    EXPECT_STREQ(e.what(), "Change to property while device was open");
  }
  EXPECT_EQ(Rec.State(), wisOpen | wisRecord);
  Rec.Stop();
}

TEST_F(Recorder, DeviceErrorsPropagateFromStartAndLeaveItClosed) {
  Drv.FailCall("Start", MMSYSERR_ERROR, 1);
  EXPECT_THROW(Rec.Start(), EMMWaveInError);
  EXPECT_EQ(Rec.State(), wisClose);
  Rec.SetDeviceID(7);
  EXPECT_THROW(Rec.Start(), EMMWaveInError);
  EXPECT_EQ(Drv.Calls("Open"), 1);
}

TEST_F(Recorder, AFailedWriteEndsWithAFinishedFile) {
  // The child may write no more than this; the signal is ignored so the
  // write fails with EFBIG as on a full disk, and so does the trailer.
  const rlim_t limit = 300000;
  int rc = InChild([&] {
    rlimit r{limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
    signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> errors;
    Rec.OnError = [&](TMMDSPComponent*) { errors.push_back(Rec.ErrorText()); };
    Rec.Start();
    int ticks = TickUntilClosed(Rec, Drv, 400);
    if (Rec.State() != wisClose) {
      return 1;
    }
    if (Stops != 1) {
      return 2;
    }
    // The failed write and the failed finalisation both reach the owner.
    if (errors.size() != 2 || errors[0] != "Error writing wave file: " + File ||
        errors[1] != errors[0]) {
      return 4;
    }
    return ticks < 400 ? 0 : 3;
  });
  ASSERT_EQ(rc, 0);
  auto w = ReadWav(File);
  EXPECT_TRUE(w.Consistent()) << w.RiffSize << " " << w.FileSize;
  EXPECT_LE(w.FileSize, limit);
  EXPECT_GT(w.DataSize, limit / 2);
  EXPECT_TRUE(w.Data == Pattern(w.DataSize));
  if (brimla::test::HaveProgram("soxi")) {
    std::string out;
    EXPECT_EQ(brimla::test::RunShell("soxi -s '" + File + "'", &out), 0);
    EXPECT_EQ(std::stoul(out), w.DataSize / 4);
  }
}

TEST_F(Recorder, AFullDiskEndsWithAFinishedFile) {
  // A small file system of the child's own: a tmpfs in a private mount namespace.
  std::string mnt = Dir.File("small");
  std::string copy = Dir.File("copy.wav");
  std::filesystem::create_directory(mnt);
  int rc = InChild([&] {
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (uid == 0 ? unshare(CLONE_NEWNS) != 0 : unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return 77;
    }
    if (uid != 0) {
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=400k") != 0) {
      return 77;
    }
    Rec.Wave().SetFileName(mnt + "/Track001.wav");
    int errors = 0;
    Rec.OnError = [&](TMMDSPComponent*) { ++errors; };
    Rec.Start();
    TickUntilClosed(Rec, Drv, 400);
    if (Rec.State() != wisClose || Stops != 1) {
      return 1;
    }
    if (errors != 1 || Rec.ErrorText().rfind("Not enough free disk space", 0) != 0) {
      return 2;
    }
    std::filesystem::copy_file(mnt + "/Track001.wav", copy);
    return 0;
  });
  if (rc == 77) {
    GTEST_SKIP() << "no private tmpfs here (user or mount namespaces refused)";
  }
  ASSERT_EQ(rc, 0);
  auto w = ReadWav(copy);
  EXPECT_TRUE(w.Consistent());
  EXPECT_LE(w.FileSize, 400u * 1024);
  // Stopped by the free-space check, with its margin still free.
  EXPECT_GT(w.DataSize, 200u * 1024);
  EXPECT_TRUE(w.Data == Pattern(w.DataSize));
}

TEST_F(Recorder, ANewFileNameWhileRecordingKeepsTheBuffersInFlight) {
  Rec.Start();
  for (int i = 0; i < 4; ++i) {
    Drv.Tick();
    MainThread::ProcessMessages();
  }
  Drv.Tick(); // captured, their data messages not handled yet
  Drv.Tick();
  Rec.Wave().SetFileName(Dir.File("Track002.wav"));
  MainThread::ProcessMessages();
  EXPECT_EQ(Rec.State(), wisClose);
  EXPECT_EQ(Stops, 1);
  auto w = ReadWav(File);
  EXPECT_TRUE(w.Consistent());
  EXPECT_EQ(w.DataSize, 6u * kBuf);
  EXPECT_TRUE(w.Data == Drv.Produced());
}

// A recording moved to a new file four times: from the data event with the
// current buffer going to either file, and from outside it.
TEST_F(Recorder, SwitchedFilesPutEndToEndEqualTheInput) {
  struct TStep {
    int Buffer;        // switch while handling this buffer (1-based), 0: none
    bool CurrentToNew; // ... or, with Buffer < 0, from outside after -Buffer buffers
  };
  const std::vector<TStep> steps = {{3, true}, {7, false}, {-10, false}, {14, true}};
  std::vector<std::string> names;
  for (int i = 2; i <= 5; ++i) {
    names.push_back(Dir.File("Track00" + std::to_string(i) + ".wav"));
  }
  int handled = 0;
  size_t next = 0;
  std::string expected;
  std::vector<std::string> changedTo;
  std::vector<int64_t> positionAtChange;
  Rec.OnFileChanged = [&](TMMDSPComponent* Sender) {
    EXPECT_EQ(Sender, &Rec);
    changedTo.push_back(Rec.Wave().FileName());
    positionAtChange.push_back(Rec.Position());
  };
  Rec.OnData = [&](TMMDSPComponent*, ChainHeader* H) {
    ++handled;
    if (next < steps.size() && steps[next].Buffer == handled) {
      std::string error;
      EXPECT_TRUE(Rec.SwitchFile(names[next], steps[next].CurrentToNew, &error)) << error;
      ++next;
    }
    if (handled == 12) {
      H->dwBytesRecorded = 0; // dropped: stays dropped
    }
    expected.append(H->lpData, H->dwBytesRecorded);
  };
  Rec.Start();
  for (int i = 1; i <= 18; ++i) {
    Drv.Tick();
    MainThread::ProcessMessages();
    if (next < steps.size() && steps[next].Buffer == -i) {
      EXPECT_TRUE(Rec.SwitchFile(names[next], steps[next].CurrentToNew));
      ++next;
      EXPECT_EQ(Rec.Position(), 0); // counts from the switch
      Drv.Tick();
      MainThread::ProcessMessages();
      ++i;
      // Milliseconds of the device less those before the switch: one may round apart.
      EXPECT_NEAR(Rec.Position(), 2024 * 1000 / 44100, 1);
    }
  }
  Rec.Stop();
  ASSERT_EQ(next, steps.size());
  EXPECT_EQ(changedTo, names);
  ASSERT_EQ(positionAtChange.size(), 4u);
  for (int64_t p : positionAtChange) {
    // Nothing of the new file recorded yet, or only the buffer that starts it.
    EXPECT_LE(p, 2024 * 1000 / 44100 + 1);
  }

  // Buffers per file: 1-2 | 3-7 | 8-10 | 11-13 (12 dropped) | 14-18.
  const std::vector<uint32_t> sizes = {2 * kBuf, 5 * kBuf, 3 * kBuf, 2 * kBuf, 5 * kBuf};
  std::vector<std::string> files = {File};
  files.insert(files.end(), names.begin(), names.end());
  std::string joined;
  for (size_t i = 0; i < files.size(); ++i) {
    auto w = ReadWav(files[i]);
    EXPECT_TRUE(w.Consistent()) << files[i];
    EXPECT_EQ(w.DataSize, sizes[i]) << files[i];
    joined += w.Data;
  }
  std::string produced = Drv.Produced();
  EXPECT_EQ(joined.size(), expected.size());
  EXPECT_TRUE(joined == expected);
  EXPECT_TRUE(joined == produced.substr(0, 11 * kBuf) + produced.substr(12 * kBuf));
}

TEST_F(Recorder, AFailedSwitchIsReportedAndRecordingGoesOn) {
  std::vector<std::string> errors;
  int changes = 0;
  Rec.OnError = [&](TMMDSPComponent*) { errors.push_back(Rec.ErrorText()); };
  Rec.OnFileChanged = [&](TMMDSPComponent*) { ++changes; };
  std::string error;
  EXPECT_FALSE(Rec.SwitchFile(Dir.File("Track002.wav"), true, &error)); // not recording
  EXPECT_EQ(error, "No recording to switch");

  Rec.Start();
  Drv.Tick();
  MainThread::ProcessMessages();
  error.clear();
  EXPECT_FALSE(Rec.SwitchFile(Dir.File("missing/Track002.wav"), true, &error));
  EXPECT_EQ(error, "Unable to create wave file");
  EXPECT_FALSE(Rec.SwitchFile(File, false, &error)); // the file being written
  Drv.Tick();
  MainThread::ProcessMessages();
  Rec.Stop();
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(errors,
            (std::vector<std::string>{"No recording to switch", "Unable to create wave file",
                                      "Unable to create wave file"}));
  auto w = ReadWav(File);
  EXPECT_TRUE(w.Consistent());
  EXPECT_TRUE(w.Data == Drv.Produced());
  EXPECT_EQ(w.DataSize, 2u * kBuf);
}

} // namespace
