// Real ALSA without a sound card: capture PCMs of type "file" read raw sample
// files the test writes, through a configuration of the test's own. ALSA
// reads its configuration again when ALSA_CONFIG_PATH names other files, so
// each test can point it at its own before it opens anything.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RecorderWav.h"
#include "audio/MMWRec.h"
#include "platform/MainThread.h"
#include "platform/WaveDriver.h"
#include "support/TestSupport.h"

using namespace brimla::audio;
using namespace brimla::platform;
using brimla::test::ReadWav;

namespace {

// 44100 frames of two 16-bit channels take 44100 * 2 * 2 = 176400 bytes, so the data sizes below
// can be written as multiples of a second.
constexpr uint32_t kSecond = 176400;

// Deterministic bytes from a linear congruential generator whose state wraps at 32 bits: the same
// seed gives the same string, so a test can compare recorded data with it byte for byte. Unlike a
// constant fill, varied bytes let a lost, doubled or swapped buffer show up as a mismatch.
std::string Pattern(size_t Bytes, uint32_t Seed) {
  std::string s(Bytes, '\0');
  uint32_t x = Seed;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    // Takes bits 23 to 30 of the state, the cast dropping bit 31. The low bits of such a generator
    // repeat after short periods, which could hide a shifted buffer.
    c = static_cast<char>(x >> 23);
  }
  return s;
}

// Two capture PCMs over raw files, and ALSA pointed at them.
class TAlsaPcms {
public:
  // The variable is set before the files exist, so nothing may open ALSA until the body has
  // written them. The stock configuration stays first in the list and the test's own file adds its
  // two PCMs to it.
  TAlsaPcms()
      : Source(Pattern(12 * kSecond, 7)), Conf(Dir.File("asound.conf")),
        Env("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + Conf) {
    brimla::test::WriteFileBytes(Dir.File("one.raw"), Source);
    brimla::test::WriteFileBytes(Dir.File("two.raw"), Pattern(kSecond, 9));
    std::string conf;
    // The "null" slave stands in for the hardware, "infile" supplies the captured bytes and
    // whatever is written goes to /dev/null. The hint block makes the PCM show up in the
    // enumeration, and its description is the product name the tests expect.
    for (auto [name, raw, desc] : {std::tuple{"brimlacap", "one.raw", "Brimla test capture"},
                                   std::tuple{"brimlacap2", "two.raw", "Brimla second capture"}}) {
      conf += std::string("pcm.") + name + " {\n  type file\n  slave.pcm \"null\"\n" +
              "  file \"/dev/null\"\n  infile \"" + Dir.File(raw) + "\"\n  format \"raw\"\n" +
              "  hint { show on\n description \"" + desc + "\" }\n}\n";
    }
    brimla::test::WriteFileBytes(Conf, conf);
  }
  // The device number of an ALSA PCM name, -2 when it is not listed.
  static int32_t DeviceOf(const std::string& Pcm, uint32_t NumDevs) {
    // Asks the driver for the name behind each number below NumDevs and returns the first match.
    for (uint32_t i = 0; i < NumDevs; ++i) {
      if (AlsaWaveInPcmName(static_cast<int32_t>(i)) == Pcm) {
        return static_cast<int32_t>(i);
      }
    }
    // Not -1, because that number is taken: the driver names it "default".
    return -2;
  }

  // The order of these members matters: Conf is built from Dir, and Env from Conf. Destruction
  // runs the other way, so Env goes before the directory its path points into.
  brimla::test::TempDir Dir;
  std::string Source;
  std::string Conf;
  brimla::test::ScopedEnv Env;
};

// CD format in small buffers: 8096 bytes are 2024 frames, about 46 ms, and ten of them hold a
// little under half a second. A test that wants a time limit sets it after this call, in
// milliseconds because of the time format chosen here.
void ConfigureCd(TMMWaveRecorder& Rec, int32_t Device, const std::string& File) {
  Rec.SetBufferSize(8096);
  Rec.SetNumBuffers(10);
  Rec.SetDeviceID(Device);
  Rec.SetTimeFormat(TMMTimeFormats::tfMillisecond);
  Rec.SetMaxRecordTime(-1);
  Rec.SetPCMFormat(TMMMode::mStereo, TMMBits::b16Bit, 44100);
  Rec.SetOverwriteExisting(true);
  Rec.Wave().SetFileMustExist(false);
  Rec.Wave().SetFileName(File);
}

// Stopping finishes asynchronously, so the tests read their WAV files after this has returned
// true. The state is a set of flags, hence the comparison with the whole value; after 30 seconds
// it gives up and returns false instead of hanging.
bool WaitClosed(TMMWaveRecorder& Rec) {
  return MainThread::WaitUntil([&] { return Rec.State() == wisClose; }, std::chrono::seconds(30));
}

TEST(WaveInAlsa, EnumerationListsTheTestPcmsAndChecksDeviceNumbers) {
  TAlsaPcms pcms;
  TMMWaveIn in;
  ASSERT_GE(in.NumDevs(), 2u);
  int32_t one = TAlsaPcms::DeviceOf("brimlacap", in.NumDevs());
  int32_t two = TAlsaPcms::DeviceOf("brimlacap2", in.NumDevs());
  ASSERT_GE(one, 0);
  ASSERT_GE(two, 0);
  EXPECT_LT(one, two); // hint order
  EXPECT_EQ(in.DeviceProductName(one), "Brimla test capture");
  EXPECT_EQ(in.DeviceProductName(two), "Brimla second capture");
  // PCMs that the configuration knows but the list leaves out give -2; "default" is reached
  // through device number -1 instead.
  EXPECT_EQ(TAlsaPcms::DeviceOf("null", in.NumDevs()), -2);
  EXPECT_EQ(TAlsaPcms::DeviceOf("default", in.NumDevs()), -2);
  EXPECT_EQ(AlsaWaveInPcmName(-1), "default");

  in.SetDeviceID(one);
  EXPECT_EQ(in.GetProductName(), "Brimla test capture");
  WAVEFORMATEX f;
  MakePCMFormat(f, 16, 2, 44100);
  EXPECT_TRUE(in.CanRecordFormat(one, &f));
  WAVEINCAPS caps;
  ASSERT_EQ(in.Driver().GetDevCaps(one, &caps), MMSYSERR_NOERROR);
  EXPECT_EQ(caps.dwFormats, 0x0FFFu); // the null slave takes every standard format
  // Numbers run from 0 to NumDevs - 1, so the count itself is the first invalid one.
  EXPECT_EQ(in.Driver().GetDevCaps(static_cast<int32_t>(in.NumDevs()), &caps),
            MMSYSERR_BADDEVICEID);

  // Setting a number out of range must not throw, since this call is outside the try block; the
  // error is expected from OpenDevice.
  in.SetDeviceID(static_cast<int32_t>(in.NumDevs()) + 1);
  try {
    in.OpenDevice();
    ADD_FAILURE() << "opened";
  } catch (const EMMWaveInError& e) {
    EXPECT_STREQ(e.what(), "Invalid DeviceID");
  }
}

TEST(RecorderAlsa, RecordsThePcmExactlyAndCutsAtTheLimit) {
  TAlsaPcms pcms;
  TMMWaveRecorder rec;
  int32_t dev = TAlsaPcms::DeviceOf("brimlacap", rec.WaveIn().NumDevs());
  ASSERT_GE(dev, 0);
  std::string file = pcms.Dir.File("Track001.wav");
  ConfigureCd(rec, dev, file);
  // Replaces the -1 from ConfigureCd: 2000 ms are 352800 bytes, which is not a whole number of
  // buffers, so the cut falls inside one.
  rec.SetMaxRecordTime(2000);
  int stops = 0, buffers = 0;
  int32_t peak = 0;
  rec.OnStop = [&](TMMDSPComponent*) { ++stops; };
  rec.OnData = [&](TMMDSPComponent*, ChainHeader* H) {
    ++buffers;
    auto* s = reinterpret_cast<const int16_t*>(H->lpData);
    for (uint32_t i = 0; i < H->dwBytesRecorded / 2; ++i) {
      // std::abs works on the sample promoted to int, so -32768 becomes 32768, which needs the
      // wider type of peak.
      peak = std::max<int32_t>(peak, std::abs(s[i]));
    }
  };
  rec.Start();
  ASSERT_TRUE(WaitClosed(rec));
  EXPECT_EQ(stops, 1);
  EXPECT_GT(peak, 0);
  // Rounds up: 352800 / 8096 is 43 full buffers and 4672 bytes of another, so 44 data events are
  // expected, the one that is cut included.
  EXPECT_EQ(buffers, static_cast<int>((2 * kSecond + 8095) / 8096));
  auto w = ReadWav(file);
  EXPECT_TRUE(w.Consistent());
  EXPECT_EQ(w.DataSize, 2 * kSecond);
  // Compared inside EXPECT_TRUE so that a mismatch does not print both strings of 352800 bytes.
  EXPECT_TRUE(w.Data == pcms.Source.substr(0, 2 * kSecond));
  EXPECT_EQ(rec.WaveIn().Overruns(), 0u);
  // A second opinion on the header from an independent reader, where it is installed: soxi -D
  // prints the duration in seconds.
  if (brimla::test::HaveProgram("soxi")) {
    std::string out;
    EXPECT_EQ(brimla::test::RunShell("soxi -D '" + file + "'", &out), 0);
    EXPECT_DOUBLE_EQ(std::stod(out), 2.0);
  }
}

TEST(RecorderAlsa, StopFromOnDataKeepsTheCurrentBufferAndStopsAfterwards) {
  TAlsaPcms pcms;
  TMMWaveRecorder rec;
  int32_t dev = TAlsaPcms::DeviceOf("brimlacap", rec.WaveIn().NumDevs());
  ASSERT_GE(dev, 0);
  std::string file = pcms.Dir.File("Track002.wav");
  ConfigureCd(rec, dev, file);
  int stops = 0, handled = 0;
  // True just while Stop runs inside the data event. OnStop checks it, so a stop that is reported
  // from within the handler's own call fails the test.
  bool inside = false;
  rec.OnStop = [&](TMMDSPComponent*) {
    EXPECT_FALSE(inside);
    ++stops;
  };
  rec.OnData = [&](TMMDSPComponent*, ChainHeader*) {
    // The count passes 5 once, so Stop is called a single time even if more buffers arrive before
    // the device has stopped.
    if (++handled == 5) {
      inside = true;
      rec.Stop();
      inside = false;
    }
  };
  rec.Start();
  ASSERT_TRUE(WaitClosed(rec));
  EXPECT_EQ(stops, 1);
  auto w = ReadWav(file);
  EXPECT_TRUE(w.Consistent());
  // The buffer being handled when Stop was called must be in the file as well, hence five buffers,
  // 40480 bytes, and not four.
  EXPECT_GE(w.DataSize, 5u * 8096);
  // Whatever came after the fifth buffer, nothing is missing or doubled.
  EXPECT_TRUE(w.Data == pcms.Source.substr(0, w.DataSize));
}

// Four switches spread the recording over five files: two at fixed buffers inside the data event,
// one from outside it, and one more inside. CurrentToNew decides whether the buffer in hand opens
// the new file or ends the old one. Joined in order, the files must equal both what the handler
// saw and the source.
TEST(RecorderAlsa, SwitchedFilesPutEndToEndEqualTheCapturedInput) {
  TAlsaPcms pcms;
  TMMWaveRecorder rec;
  int32_t dev = TAlsaPcms::DeviceOf("brimlacap", rec.WaveIn().NumDevs());
  ASSERT_GE(dev, 0);
  std::vector<std::string> files = {pcms.Dir.File("Track001.wav")};
  for (int i = 2; i <= 5; ++i) {
    files.push_back(pcms.Dir.File("Track00" + std::to_string(i) + ".wav"));
  }
  ConfigureCd(rec, dev, files[0]);
  size_t next = 1;
  int handled = 0, outsideAt = 0, lastAt = 0, changes = 0;
  std::string captured;
  auto switchTo = [&](bool CurrentToNew) {
    std::string error;
    // next moves on before SwitchFile is called, so files[next - 1] in OnFileChanged already names
    // the target, even if the event fires during the call.
    size_t to = next++;
    EXPECT_TRUE(rec.SwitchFile(files[to], CurrentToNew, &error)) << error;
  };
  rec.OnFileChanged = [&](TMMDSPComponent*) {
    ++changes;
    EXPECT_EQ(rec.Wave().FileName(), files[next - 1]);
  };
  rec.OnData = [&](TMMDSPComponent*, ChainHeader* H) {
    ++handled;
    if (handled == 5) {
      switchTo(true);
    } else if (handled == 11) {
      // With false, buffer 11 still goes to the old file. Buffer 5 opened that file, so it holds
      // 11 - 5 + 1 = 7 buffers.
      switchTo(false);
    } else if (outsideAt > 0 && lastAt == 0 && handled >= outsideAt + 5) {
      lastAt = handled;
      switchTo(true);
    } else if (lastAt > 0 && handled == lastAt + 10) {
      rec.Stop();
    }
    // Runs after the switch or stop above, so the buffer that triggered it is counted too; the
    // joined files must contain it exactly once.
    captured.append(H->lpData, H->dwBytesRecorded);
  };
  rec.Start();
  ASSERT_TRUE(MainThread::WaitUntil([&] { return handled >= 20; }, std::chrono::seconds(30)));
  // Both fixed switches must be done by now, otherwise the outside switch would take the wrong
  // file.
  ASSERT_EQ(next, 3u);
  switchTo(false); // from outside the data event
  outsideAt = handled;
  ASSERT_TRUE(WaitClosed(rec));
  EXPECT_EQ(next, files.size());
  EXPECT_EQ(changes, 4);
  std::string joined;
  for (const auto& f : files) {
    auto w = ReadWav(f);
    EXPECT_TRUE(w.Consistent()) << f;
    EXPECT_GT(w.DataSize, 0u) << f;
    joined += w.Data;
  }
  EXPECT_EQ(ReadWav(files[1]).DataSize, 7u * 8096); // buffers 5 to 11
  ASSERT_EQ(joined.size(), captured.size());
  EXPECT_TRUE(joined == captured);
  // The PCM reads its file over and over.
  std::string source = pcms.Source;
  // The source is 2116800 bytes, about 261 buffers, so it is repeated just when the recording ran
  // longer than that.
  while (source.size() < joined.size()) {
    source += pcms.Source;
  }
  EXPECT_TRUE(joined == source.substr(0, joined.size()));
}

TEST(RecorderAlsaThreaded, ThreadModeRecordsAndStopsFromTheMainThread) {
  TAlsaPcms pcms;
  TMMWaveRecorder rec;
  int32_t dev = TAlsaPcms::DeviceOf("brimlacap", rec.WaveIn().NumDevs());
  ASSERT_GE(dev, 0);
  std::string file = pcms.Dir.File("Track003.wav");
  ConfigureCd(rec, dev, file);
  rec.SetCallBackMode(TMMCBMode::cmThread);
  // Atomic because the handler runs on the capture thread while the main thread polls the count.
  std::atomic<int> handled{0};
  // Starts true and can only be cleared, so a single call on the main thread is remembered. The
  // wait for 20 buffers makes sure that the handler did run.
  std::atomic<bool> onWorker{true};
  rec.OnData = [&](TMMDSPComponent*, ChainHeader*) {
    if (MainThread::IsMainThread()) {
      onWorker = false;
    }
    ++handled;
  };
  int stops = 0;
  rec.OnStop = [&](TMMDSPComponent*) { ++stops; };
  rec.Start();
  ASSERT_TRUE(
      MainThread::WaitUntil([&] { return handled.load() >= 20; }, std::chrono::seconds(30)));
  rec.Stop(); // while the capture thread runs at full speed
  ASSERT_TRUE(WaitClosed(rec));
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(onWorker);
  auto w = ReadWav(file);
  EXPECT_TRUE(w.Consistent());
  EXPECT_GE(w.DataSize, 20u * 8096);
  EXPECT_TRUE(w.Data == pcms.Source.substr(0, w.DataSize));
}

// What the driver's callback was sent, and from which thread.
struct TDelivered {
  // Guards Data, which is filled from whichever thread the driver calls back on: its capture
  // thread or the one inside AddBuffer.
  std::mutex Lock;
  std::vector<std::pair<ChainHeader*, std::thread::id>> Data;
  size_t Count() {
    std::lock_guard<std::mutex> g(Lock);
    return Data.size();
  }
  // Instance carries the address of the TDelivered object given to Open, which therefore has to
  // outlive the open device. Messages other than WIM_DATA are ignored.
  static void Proc(HWAVEIN, UINT Msg, uintptr_t Instance, uintptr_t Param1, uintptr_t) {
    if (Msg == WIM_DATA) {
      auto* self = reinterpret_cast<TDelivered*>(Instance);
      std::lock_guard<std::mutex> g(self->Lock);
      self->Data.emplace_back(reinterpret_cast<ChainHeader*>(Param1), std::this_thread::get_id());
    }
  }
};

TEST(WaveInAlsaThreaded, ABufferHandedBackWhileTheDeviceHoldsDataComesBackFilledAtOnce) {
  TAlsaPcms pcms;
  TWaveInDriver drv = AlsaWaveInDriver();
  int32_t dev = TAlsaPcms::DeviceOf("brimlacap", drv.GetNumDevs());
  ASSERT_GE(dev, 0);
  WAVEFORMATEX f;
  MakePCMFormat(f, 16, 2, 44100);
  TDelivered got;
  HWAVEIN h = nullptr;
  ASSERT_EQ(drv.Open(&h, dev, &f, &TDelivered::Proc, reinterpret_cast<uintptr_t>(&got),
                     CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  // The headers keep raw pointers into these strings and the driver is given the headers'
  // addresses, so neither vector may be resized while the device is open.
  std::vector<std::string> mem(2, std::string(4096, '\0'));
  std::vector<ChainHeader> hdr(2);
  for (size_t i = 0; i < hdr.size(); ++i) {
    hdr[i].lpData = mem[i].data();
    hdr[i].dwBufferLength = 4096;
    ASSERT_EQ(drv.PrepareHeader(h, &hdr[i]), MMSYSERR_NOERROR);
    ASSERT_EQ(drv.AddBuffer(h, &hdr[i]), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(drv.Start(h), MMSYSERR_NOERROR);
  // The file PCM runs ahead of real time: both come back and the capture
  // thread, out of buffers, waits with data in hand.
  for (int i = 0; i < 3000 && got.Count() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(got.Count(), 2u);
  std::string data = mem[0] + mem[1];
  // Until the capture thread has gone from handing them back to waiting, a
  // buffer handed back is queued and comes back from that thread: each such
  // one is taken in turn until one comes back at once on ours.
  size_t next = 0;
  bool atOnce = false;
  for (int attempt = 0; attempt < 1000 && !atOnce; ++attempt) {
    // The two headers take turns. The wait at the end of each pass makes sure that the one reused
    // here has come back.
    ChainHeader* b = &hdr[next++ % 2];
    const size_t before = got.Count();
    // Must be called without holding got.Lock: the driver may call Proc on this very thread before
    // returning, and locking the same std::mutex twice would deadlock.
    ASSERT_EQ(drv.AddBuffer(h, b), MMSYSERR_NOERROR);
    {
      std::lock_guard<std::mutex> g(got.Lock);
      // The count alone would not do, since the capture thread could return the buffer before the
      // lock is taken; the thread id tells the two cases apart.
      atOnce =
          got.Data.size() == before + 1 && got.Data.back().second == std::this_thread::get_id();
    }
    for (int i = 0; i < 3000 && got.Count() == before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(got.Count(), before + 1);
    ASSERT_EQ(b->dwBytesRecorded, 4096u);
    // Copied now, because the memory is overwritten when this header is queued again.
    data.append(b->lpData, b->dwBytesRecorded);
    if (!atOnce) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the next look
    }
  }
  ASSERT_TRUE(atOnce);
  const size_t settled = got.Count();
  for (int round = 0; round < 20; ++round) {
    ChainHeader* b = &hdr[next++ % 2];
    ASSERT_EQ(drv.AddBuffer(h, b), MMSYSERR_NOERROR);
    std::lock_guard<std::mutex> g(got.Lock);
    // One more than before in each round, checked straight after AddBuffer without waiting: a
    // buffer that was merely queued would leave the count short.
    ASSERT_EQ(got.Data.size(), settled + 1u + static_cast<size_t>(round)) << round;
    EXPECT_EQ(got.Data.back().first, b);
    EXPECT_EQ(got.Data.back().second, std::this_thread::get_id());
    EXPECT_TRUE(b->dwFlags & WHDR_DONE);
    ASSERT_EQ(b->dwBytesRecorded, 4096u);
    data.append(b->lpData, b->dwBytesRecorded);
  }
  // In order, nothing lost or doubled across the hand-over.
  EXPECT_TRUE(data == pcms.Source.substr(0, data.size()));
  ASSERT_EQ(drv.Reset(h), MMSYSERR_NOERROR);
  for (auto& x : hdr) {
    drv.UnprepareHeader(h, &x);
  }
  EXPECT_EQ(drv.Close(h), MMSYSERR_NOERROR);
}

// With a batch the filled buffers go back together: when the first comes
// back the next one is full already; without, the first goes back as soon
// as it is, the next partly filled. Either way in order, nothing lost.
TEST(WaveInAlsaThreaded, ABatchOfBuffersGoesBackTogether) {
  TAlsaPcms pcms;
  TWaveInDriver drv = AlsaWaveInDriver();
  // The table entry can be empty, so it is checked before the call further down.
  ASSERT_TRUE(drv.SetBatch);
  int32_t dev = TAlsaPcms::DeviceOf("brimlacap", drv.GetNumDevs());
  ASSERT_GE(dev, 0);
  // 17640 bytes. The six buffers used below hold 600 ms, and a batch of 200 ms spans two of them.
  constexpr uint32_t kBuffer = kSecond / 10; // 100 ms
  struct TSeen {
    std::mutex Lock;
    std::vector<ChainHeader*> Order;
    std::vector<ChainHeader>* Headers = nullptr;
    uint32_t NextHeldAtFirst = 0; // what the second buffer held when the first came back
    static void Proc(HWAVEIN, UINT Msg, uintptr_t Instance, uintptr_t Param1, uintptr_t) {
      if (Msg == WIM_DATA) {
        auto* self = reinterpret_cast<TSeen*>(Instance);
        std::lock_guard<std::mutex> g(self->Lock);
        if (self->Order.empty()) {
          // Read inside the first callback, at the moment that tells the modes apart: the second
          // buffer is either full already or still filling. Later it would be full in both.
          self->NextHeldAtFirst = (*self->Headers)[1].dwBytesRecorded;
        }
        self->Order.push_back(reinterpret_cast<ChainHeader*>(Param1));
      }
    }
  };
  for (uint32_t batchMs : {0u, 200u}) {
    SCOPED_TRACE(batchMs);
    WAVEFORMATEX f;
    MakePCMFormat(f, 16, 2, 44100);
    std::vector<std::string> mem(6, std::string(kBuffer, '\0'));
    std::vector<ChainHeader> hdr(mem.size());
    // New for each batch length, so Order is empty again and the first callback of this round is
    // the one that gets measured.
    TSeen seen;
    seen.Headers = &hdr;
    HWAVEIN h = nullptr;
    ASSERT_EQ(
        drv.Open(&h, dev, &f, &TSeen::Proc, reinterpret_cast<uintptr_t>(&seen), CALLBACK_FUNCTION),
        MMSYSERR_NOERROR);
    // Needs the handle, so it follows Open, and it is set before Start so that it applies from the
    // first buffer.
    ASSERT_EQ(drv.SetBatch(h, batchMs), MMSYSERR_NOERROR);
    for (size_t i = 0; i < hdr.size(); ++i) {
      hdr[i].lpData = mem[i].data();
      hdr[i].dwBufferLength = kBuffer;
      ASSERT_EQ(drv.PrepareHeader(h, &hdr[i]), MMSYSERR_NOERROR);
      ASSERT_EQ(drv.AddBuffer(h, &hdr[i]), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(drv.Start(h), MMSYSERR_NOERROR);
    auto count = [&] {
      std::lock_guard<std::mutex> g(seen.Lock);
      return seen.Order.size();
    };
    for (int i = 0; i < 3000 && count() < hdr.size(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(drv.Stop(h), MMSYSERR_NOERROR);
    // Held until the end of the round, through Reset and Close. Proc locks for WIM_DATA alone, and
    // with all six buffers back there is none left to deliver.
    std::lock_guard<std::mutex> g(seen.Lock);
    ASSERT_EQ(seen.Order.size(), hdr.size());
    if (batchMs > 0) {
      EXPECT_EQ(seen.NextHeldAtFirst, kBuffer);
    } else {
      EXPECT_LT(seen.NextHeldAtFirst, kBuffer);
    }
    std::string data;
    for (size_t i = 0; i < hdr.size(); ++i) {
      EXPECT_EQ(seen.Order[i], &hdr[i]);
      data.append(hdr[i].lpData, hdr[i].dwBytesRecorded);
    }
    EXPECT_TRUE(data == pcms.Source.substr(0, hdr.size() * kBuffer));
    ASSERT_EQ(drv.Reset(h), MMSYSERR_NOERROR);
    for (auto& x : hdr) {
      drv.UnprepareHeader(h, &x);
    }
    EXPECT_EQ(drv.Close(h), MMSYSERR_NOERROR);
  }
}

TEST(WaveInAlsaThreaded, RepeatedStartStopAndPauseWakeTheCaptureThread) {
  TAlsaPcms pcms;
  TMMWaveIn in;
  int32_t dev = TAlsaPcms::DeviceOf("brimlacap", in.NumDevs());
  ASSERT_GE(dev, 0);
  in.SetDeviceID(dev);
  in.SetMode(TMMMode::mStereo);
  in.SetBitLength(TMMBits::b16Bit);
  in.SetSampleRate(44100);
  in.SetCallBackMode(TMMCBMode::cmThread);
  // The handler appends on the worker thread while the main thread polls the size, so both take
  // this lock.
  std::mutex lock;
  std::string got;
  in.OnBufferReady = [&](TMMDSPComponent*, ChainHeader* H) {
    std::lock_guard<std::mutex> g(lock);
    got.append(H->lpData, H->dwBytesRecorded);
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      std::lock_guard<std::mutex> g(lock);
      got.clear();
    }
    in.StartDevice(); // opens the PCM again: the file starts over
    auto size = [&] {
      std::lock_guard<std::mutex> g(lock);
      return got.size();
    };
    // Waits for 40000 bytes, about 227 ms of sound, so that the comparison at the end of the round
    // has its full length.
    ASSERT_TRUE(MainThread::WaitUntil([&] { return size() >= 40000; }, std::chrono::seconds(30)));
    in.PauseDevice();
    // Pausing adds a flag and leaves the open and record flags set.
    EXPECT_EQ(in.State(), wisOpen | wisRecord | wisPause);
    in.RestartDevice();
    // A handler running on the worker defers the stop and the close to the
    // main thread's messages.
    in.StopDevice();
    in.CloseDevice();
    // The wait comes before the lock is taken: a handler still running needs it, and the device
    // could not finish closing while that handler was blocked.
    ASSERT_TRUE(
        MainThread::WaitUntil([&] { return in.State() == wisClose; }, std::chrono::seconds(10)));
    std::lock_guard<std::mutex> g(lock);
    // Paused and restarted: the data stays in order, the gap of the pause
    // is just not there.
    EXPECT_EQ(got.substr(0, 40000), pcms.Source.substr(0, 40000));
  }
}

} // namespace
