// TMMWave and the wave file component: names, errors, positions, recording
// by push and by pull, playback with looping, and ending a recording when
// the disk or the RIFF size runs out.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <sys/mount.h>
#include <unistd.h>

#include "WaveFixtures.h"
#include "audio/MMWaveFile.h"
#include "platform/MainThread.h"
#include "support/TestSupport.h"

using namespace brimla::audio;
using namespace brimla::test;
using namespace brimla::test::wave;
using brimla::platform::TFreeSpaceCheck;

namespace {

// A buffer header with its data behind it, as the device components lend them.
struct TBuffer {
  explicit TBuffer(size_t Size) : Data(Size) {
    H.lpData = Data.data();
    H.dwBufferLength = static_cast<uint32_t>(Size);
  }
  ChainHeader H{};
  std::vector<char> Data;
};

// A wave file fed by a plain upstream component that only carries a format.
struct TRecording {
  TRecording(const WAVEFORMATEX& Format, const std::string& Path) {
    Source.SetWaveFormat(&Format);
    File.Wave().SetFileMustExist(false);
    File.Wave().SetFileName(Path);
    File.SetInput(&Source);
    File.OnOpen = [this](TMMDSPComponent*) { ++Opens; };
    File.OnClose = [this](TMMDSPComponent*) { ++Closes; };
  }
  void Begin() {
    File.Open();
    File.Start();
  }
  // Pushes Bytes of Data in buffers of Chunk bytes; false once the file closed.
  bool Push(const std::string& Data, size_t Chunk = 8096) {
    TBuffer b(Chunk);
    for (size_t at = 0; at < Data.size(); at += Chunk) {
      size_t n = std::min(Chunk, Data.size() - at);
      std::memcpy(b.Data.data(), Data.data() + at, n);
      b.H.dwBytesRecorded = static_cast<uint32_t>(n);
      File.BufferReady(&b.H);
      if (!File.FileOpened()) {
        return false;
      }
    }
    return true;
  }
  TMMDSPComponent Source;
  TMMWaveFile File;
  int Opens = 0;
  int Closes = 0;
};

std::string Soxi(const std::string& Option, const std::string& Path) {
  std::string out;
  EXPECT_EQ(RunShell("soxi " + Option + " '" + Path + "' 2>&1", &out), 0) << out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
    out.pop_back();
  }
  return out;
}

std::string SoxRaw(const std::string& Path) {
  std::string out;
  EXPECT_EQ(RunShell("sox '" + Path + "' -t raw -", &out), 0);
  return out;
}

std::string WaveFile(const std::string& Fmt, const std::string& Data) {
  return Riff(Chunk("fmt ", Fmt) + Chunk("data", Data));
}

} // namespace

TEST(Wave, PropertiesWithoutAFile) {
  TMMWave w;
  EXPECT_EQ(w.FormatString(), "Unknown");
  EXPECT_EQ(w.SampleRate(), 11025u);
  EXPECT_EQ(w.BitLength(), 0);
  EXPECT_EQ(w.FormatTag(), 0);
  EXPECT_EQ(w.Mode(), TMMMode::mMono);
  EXPECT_EQ(w.DataSize(), 0);
  EXPECT_EQ(w.Position(), -1);
  EXPECT_TRUE(w.FileMustExist());
  EXPECT_EQ(w.TimeFormat(), TMMTimeFormats::tfSample);
  EXPECT_EQ(w.IOBufferSize(), 32768);
  w.SetIOBufferSize(4096);
  EXPECT_EQ(w.IOBufferSize(), 8192);
  EXPECT_EQ(w.ReadData(nullptr, 10), -1);
  EXPECT_EQ(w.WriteData("x", 1), -1);
}

TEST(Wave, NamesFilesAndRaisesTheReadErrors) {
  TempDir dir;
  std::string good = dir.File("good.wav"), bad = dir.File("bad.wav");
  WriteFileBytes(good, WaveFile(FmtBody(1, 2, 22050, 16), Pattern(4 * 2205)));
  WriteFileBytes(bad, "RIFF\4\0\0\0AVI ");
  TMMWave w;
  int notified = 0;
  int id = w.AddObserver([&](TMMWave*) { ++notified; });

  // A relative name is made absolute.
  std::string cwd = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  w.SetFileName("good.wav");
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_EQ(w.FileName(), good);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(w.Mode(), TMMMode::mStereo);
  EXPECT_EQ(w.FormatString(), "PCM");
  EXPECT_EQ(w.SampleRate(), 22050u);
  EXPECT_EQ(w.DataSize(), 2205);
  EXPECT_EQ(w.FileSize(), 44 + 4 * 2205);
  w.SetTimeFormat(TMMTimeFormats::tfMillisecond);
  EXPECT_EQ(w.DataSize(), 100);
  w.SetTimeFormat(TMMTimeFormats::tfByte);
  EXPECT_EQ(w.DataSize(), 4 * 2205);
  w.SetFileName(good); // unchanged on disk: nothing happens
  EXPECT_EQ(notified, 1);

  struct TCase {
    std::string Name;
    bool MustExist;
    const char* Error;
  };
  // With a valid file named before, a bad file reads as a reading error.
  for (const TCase& c : {TCase{bad, true, "Error reading wave file"},
                         TCase{dir.File("none.wav"), true, "Error reading wave file"},
                         TCase{dir.Path(), true, "Error reading wave file"}}) {
    SCOPED_TRACE(c.Name);
    w.SetFileMustExist(c.MustExist);
    try {
      w.SetFileName(c.Name);
      ADD_FAILURE() << "no error";
    } catch (const EMMWaveError& e) {
      EXPECT_STREQ(e.what(), c.Error);
    }
    EXPECT_EQ(w.FileName(), good);
  }
  // Without one, it is an invalid file.
  TMMWave fresh;
  try {
    fresh.SetFileName(bad);
    ADD_FAILURE() << "no error";
  } catch (const EMMWaveError& e) {
    EXPECT_STREQ(e.what(), "Invalid wave file...");
  }
  // A new file need not exist.
  w.SetFileMustExist(false);
  w.SetFileName(dir.File("new.wav"));
  EXPECT_EQ(w.DataSize(), 0);
  EXPECT_EQ(w.FileName(), dir.File("new.wav"));
  EXPECT_EQ(notified, 2);
  w.SetFileName("");
  EXPECT_EQ(w.FileName(), "");
  EXPECT_EQ(notified, 3);
  w.RemoveObserver(id);
  w.SetFileName(good);
  EXPECT_EQ(notified, 3);

  TMMWave copy;
  copy.SetTimeFormat(TMMTimeFormats::tfByte);
  w.SetTimeFormat(TMMTimeFormats::tfMillisecond);
  copy.Assign(w);
  EXPECT_EQ(copy.FileName(), good);
  EXPECT_EQ(copy.TimeFormat(), TMMTimeFormats::tfMillisecond);
  EXPECT_FALSE(copy.FileMustExist());
}

TEST(Wave, ReadsFromAPositionInEveryTimeFormat) {
  TempDir dir;
  std::string path = dir.File("p.wav"), data = Pattern(4 * 8000);
  WriteFileBytes(path, WaveFile(FmtBody(1, 2, 8000, 16), data));
  TMMWave w;
  w.SetFileName(path);
  w.OpenFile();
  struct TCase {
    TMMTimeFormats Format;
    int64_t Pos;
    int64_t Sample;
  };
  for (const TCase& c : {TCase{TMMTimeFormats::tfSample, 1234, 1234},
                         TCase{TMMTimeFormats::tfMillisecond, 250, 2000},
                         TCase{TMMTimeFormats::tfByte, 4002, 1001}, // rounds to the nearer
                         TCase{TMMTimeFormats::tfSample, 99999, 8000}}) {
    w.SetTimeFormat(c.Format);
    w.SetPosition(c.Pos);
    w.SetTimeFormat(TMMTimeFormats::tfSample);
    EXPECT_EQ(w.Position(), c.Sample);
    EXPECT_EQ(w.BytesLeft(), 4 * (8000 - c.Sample));
    char buf[8];
    int64_t n = w.ReadData(buf, 8);
    if (c.Sample < 8000) {
      ASSERT_EQ(n, 8);
      EXPECT_EQ(std::string(buf, 8), data.substr(static_cast<size_t>(4 * c.Sample), 8));
      EXPECT_EQ(w.Position(), c.Sample + 2);
    } else {
      EXPECT_EQ(n, -1); // nothing left to read
    }
  }
  w.CloseFile();
  EXPECT_EQ(w.Position(), 0);
  EXPECT_FALSE(w.Opened());
}

// One second of CD audio: header, data, "fact", read back by sox.
TEST(WaveFile, RecordsPushedBuffersIntoAFileSoxReads) {
  TempDir dir;
  std::string path = dir.File("Track001.wav");
  std::string data = Pattern(176400, 11);
  TRecording r(Pcm(16, 2, 44100), path);
  int passedOn = 0;
  r.File.OnBufferReady = [&](TMMDSPComponent*, ChainHeader*) { ++passedOn; };
  r.Begin();
  EXPECT_EQ(r.Opens, 1);
  ASSERT_TRUE(r.Push(data.substr(0, 80960)));
  r.File.Wave().SetFileName(path); // the same name while writing changes nothing
  ASSERT_TRUE(r.Push(data.substr(80960)));
  r.File.Close();
  EXPECT_EQ(r.Closes, 1);
  EXPECT_EQ(passedOn, (176400 + 8095) / 8096);

  std::string f = ReadFileBytes(path);
  ASSERT_EQ(f.size(), 46u + 176400 + 12);
  EXPECT_EQ(f.substr(0, 4), "RIFF");
  EXPECT_EQ(U32At(f, 4), f.size() - 8);
  EXPECT_EQ(f.substr(12, 8), "fmt " + LE32(18));
  EXPECT_EQ(f.substr(38, 8), "data" + LE32(176400));
  EXPECT_EQ(f.substr(46, 176400), data);
  EXPECT_EQ(f.substr(46 + 176400, 8), "fact" + LE32(4));
  EXPECT_EQ(U32At(f, 46 + 176400 + 8), 44100u);
  EXPECT_EQ(r.File.Wave().DataSize(), 44100);
  if (HaveProgram("sox")) {
    EXPECT_EQ(Soxi("-r", path), "44100");
    EXPECT_EQ(Soxi("-c", path), "2");
    EXPECT_EQ(Soxi("-b", path), "16");
    EXPECT_EQ(Soxi("-s", path), "44100");
    EXPECT_EQ(SoxRaw(path), data);
  }
}

TEST(WaveFile, EmptyRecordingHoldsOneBlockOfZeros) {
  TempDir dir;
  std::string path = dir.File("empty.wav");
  TRecording r(Pcm(16, 2, 44100), path);
  r.Begin();
  r.File.Close();
  std::string f = ReadFileBytes(path);
  EXPECT_EQ(f.substr(38), "data" + LE32(4) + std::string(4, '\0') + "fact" + LE32(4) + LE32(1));
  EXPECT_EQ(U32At(f, 4), f.size() - 8);

  // A recording of less than a millisecond is not empty.
  std::string shortPath = dir.File("short.wav");
  TRecording s(Pcm(16, 2, 44100), shortPath);
  s.File.Wave().SetTimeFormat(TMMTimeFormats::tfMillisecond);
  s.Begin();
  ASSERT_TRUE(s.Push(Pattern(8)));
  EXPECT_EQ(s.File.Wave().DataSize(), 0);
  s.File.Close();
  EXPECT_EQ(U32At(ReadFileBytes(shortPath), 42), 8u);
}

TEST(WaveFile, RecordsPulledBuffersOnlyWhileStartedAndEnabled) {
  TempDir dir;
  std::string path = dir.File("pulled.wav");
  TRecording r(Pcm(8, 1, 8000), path);
  std::string produced;
  uint32_t seed = 0;
  r.Source.OnBufferLoad = [&](TMMDSPComponent*, ChainHeader* H, bool& More) {
    std::string chunk = Pattern(H->dwBufferLength, ++seed);
    std::memcpy(H->lpData, chunk.data(), chunk.size());
    H->dwBytesRecorded = H->dwBufferLength;
    produced += chunk;
    More = true;
  };
  TBuffer b(1000);
  bool more = false;
  r.File.Open();
  r.File.BufferLoad(&b.H, more); // opened, not started: pulled, not written
  r.File.Start();
  for (int i = 0; i < 3; ++i) {
    b.H.dwBytesRecorded = 0;
    r.File.BufferLoad(&b.H, more);
  }
  r.File.SetEnabled(false);
  r.File.BufferLoad(&b.H, more);
  r.File.Close();
  EXPECT_TRUE(more);
  ASSERT_EQ(produced.size(), 5000u);
  TMMWave check;
  check.SetFileName(path);
  EXPECT_EQ(check.LengthBytes(), 3000);
  if (HaveProgram("sox")) {
    EXPECT_EQ(SoxRaw(path), produced.substr(1000, 3000));
  }
}

TEST(WaveFile, PlaysByPullAndLoops) {
  TempDir dir;
  std::string path = dir.File("loop.wav"), data = Pattern(700, 3);
  WriteFileBytes(path, WaveFile(FmtBody(1, 1, 8000, 8), data));
  TMMWaveFile file;
  file.Wave().SetFileName(path);
  EXPECT_EQ(file.GetWaveFormat()->nSamplesPerSec, 8000u); // taken from the wave
  EXPECT_EQ(file.SilenceByte(), 128);
  int loops = 0;
  file.OnLooping = [&](TMMDSPComponent*) { ++loops; };

  TBuffer b(300);
  bool more = false;
  file.Open();
  file.BufferLoad(&b.H, more); // not started: silence
  EXPECT_EQ(b.H.dwBytesRecorded, 300u);
  EXPECT_EQ(std::string(b.Data.data(), 300), std::string(300, '\x80'));
  EXPECT_TRUE(more);

  file.Start();
  b.H.Looping = -1;
  b.H.LoopCount = 2;
  b.H.LoopsRemaining = 2;
  std::string played;
  int marked = 0;
  for (int i = 0; i < 20; ++i) {
    more = false;
    b.H.dwBytesRecorded = 0;
    b.H.LoopedMarker = 0;
    file.BufferLoad(&b.H, more);
    played.append(b.Data.data(), b.H.dwBytesRecorded);
    marked += b.H.LoopedMarker == -1;
    if (!more) {
      break;
    }
  }
  EXPECT_EQ(played, data + data + data);
  EXPECT_EQ(loops, 2);
  EXPECT_EQ(marked, 2);
  file.Close();

  // Without looping the data ends once; a wave without data yields nothing.
  file.Open();
  file.Start();
  b.H.Looping = 0;
  played.clear();
  do {
    more = false;
    file.BufferLoad(&b.H, more);
    played.append(b.Data.data(), b.H.dwBytesRecorded);
  } while (more);
  EXPECT_EQ(played, data);
  file.Close();
  TMMWaveFile none;
  none.Wave().SetFileMustExist(false);
  none.Wave().SetFileName(dir.File("none.wav"));
  none.Open();
  none.Start();
  b.H.dwBytesRecorded = 99;
  none.BufferLoad(&b.H, more);
  EXPECT_EQ(b.H.dwBytesRecorded, 0u);
  EXPECT_FALSE(none.FileOpened());
}

TEST(WaveFile, ContinuesAnExistingFileWhenNotOverwriting) {
  TempDir dir;
  std::string path = dir.File("cont.wav");
  WriteFileBytes(path, WaveFile(FmtBody(1, 1, 8000, 16), Pattern(2000, 1)));
  TRecording r(Pcm(16, 1, 8000), path);
  r.File.SetOverwriteExisting(false);
  r.File.Wave().SetPosition(500);
  r.Begin();
  ASSERT_TRUE(r.Push(Pattern(3000, 2)));
  r.File.Close();
  TMMWave check;
  check.SetFileName(path);
  EXPECT_EQ(check.LengthBytes(), 1000 + 3000);
  std::string f = ReadFileBytes(path);
  EXPECT_EQ(f.substr(44, 4000), Pattern(2000, 1).substr(0, 1000) + Pattern(3000, 2));
}

// The recorder keeps the file readable while it grows.
TEST(WaveFile, OpenRecordingShowsItsLengthAfterUpdateSizes) {
  if (!HaveProgram("soxi")) {
    GTEST_SKIP() << "sox is not installed";
  }
  TempDir dir;
  std::string path = dir.File("live.wav");
  TRecording r(Pcm(16, 2, 44100), path);
  r.Begin();
  for (int second = 1; second <= 3; ++second) {
    ASSERT_TRUE(r.Push(Pattern(176400, static_cast<uint32_t>(second))));
    ASSERT_TRUE(r.File.Wave().UpdateSizes());
    EXPECT_EQ(Soxi("-s", path), std::to_string(44100 * second));
  }
  r.File.Close();
  EXPECT_EQ(Soxi("-s", path), "132300");
}

// Reaching what a RIFF header can describe ends the recording like a full
// disk: the file is closed, finished and valid. The limit is lowered here.
TEST(WaveFile, RecordingEndsAtTheRiffSizeLimit) {
  TempDir dir;
  std::string path = dir.File("limit.wav");
  const int64_t limit = 300000;
  wioSetFileSizeLimit(limit);
  TRecording r(Pcm(16, 2, 44100), path);
  r.Begin();
  std::string data = Pattern(400000, 4);
  bool stillOpen = r.Push(data);
  wioSetFileSizeLimit(0);
  EXPECT_FALSE(stillOpen);
  EXPECT_EQ(r.Closes, 1);
  std::string f = ReadFileBytes(path);
  EXPECT_LE(static_cast<int64_t>(f.size()), limit);
  EXPECT_EQ(U32At(f, 4), f.size() - 8);
  uint32_t bytes = U32At(f, 42);
  EXPECT_EQ(bytes % 8096, 0u); // whole buffers; the one that did not fit is left out
  EXPECT_GT(bytes + 46 + 12 + 8096, limit);
  EXPECT_EQ(f.substr(46, bytes), data.substr(0, bytes));
  // Later buffers change nothing.
  r.Push(Pattern(8096));
  EXPECT_EQ(ReadFileBytes(path), f);
  if (HaveProgram("soxi")) {
    EXPECT_EQ(Soxi("-s", path), std::to_string(bytes / 4));
  }
}

// A real small disk: the free-space check ends the recording while the
// trailer still fits. Needs the right to mount a tmpfs.
TEST(WaveFile, RecordingEndsBeforeTheDiskIsFull) {
  TempDir dir;
  std::string mnt = dir.File("disk");
  std::filesystem::create_directory(mnt);
  if (geteuid() != 0 || mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=512k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  std::string path = mnt + "/full.wav";
  {
    TRecording r(Pcm(16, 2, 44100), path);
    r.Begin();
    std::string data = Pattern(1 << 20, 5);
    EXPECT_FALSE(r.Push(data));
    EXPECT_EQ(r.Closes, 1);
    std::string f = ReadFileBytes(path);
    uint32_t bytes = U32At(f, 42);
    EXPECT_GT(bytes, 256u * 1024);
    EXPECT_EQ(U32At(f, 4), f.size() - 8);
    EXPECT_EQ(f.substr(46, bytes), data.substr(0, bytes));
    EXPECT_EQ(f.substr(46 + bytes, 8), "fact" + LE32(4));
  }
  umount(mnt.c_str());
}

// The volume is asked again once a slice was written since its last answer:
// a folder that goes away ends the recording by then at the latest.
TEST(WaveFile, RecordingEndsWhenTheFreeSpaceCannotBeRead) {
  TempDir dir;
  std::string folder = dir.File("gone");
  std::filesystem::create_directory(folder);
  TRecording r(Pcm(16, 2, 44100), folder + "/t.wav");
  r.Begin();
  ASSERT_TRUE(r.Push(Pattern(8096)));
  std::filesystem::remove_all(folder);
  EXPECT_FALSE(r.Push(Pattern(TFreeSpaceCheck::kSlice + 8096)));
  EXPECT_EQ(r.Closes, 1);
}

namespace {
// A volume of a set size that holds only the file being recorded.
std::string gVolumeFile;
int64_t gVolumeSize = 0;
int gVolumeQueries = 0;
int64_t VolumeFree(const std::string&) {
  ++gVolumeQueries;
  std::error_code ec;
  auto used = std::filesystem::file_size(gVolumeFile, ec);
  return gVolumeSize - (ec ? 0 : static_cast<int64_t>(used));
}
} // namespace

// A roomy volume is asked once per slice written; near its end before every
// write, and nothing is ever written past the free space less the margin.
TEST(WaveFile, FreeSpaceIsAskedOncePerSliceAndBeforeEveryWriteNearTheEnd) {
  TempDir dir;
  gVolumeFile = dir.File("vol.wav");
  gVolumeSize = 6 * TFreeSpaceCheck::kSlice;
  gVolumeQueries = 0;
  TRecording r(Pcm(16, 2, 44100), gVolumeFile);
  r.File.SetFreeSpaceQuery(VolumeFree);
  r.Begin();
  std::string data = Pattern(8 * TFreeSpaceCheck::kSlice, 3);
  EXPECT_FALSE(r.Push(data));
  EXPECT_EQ(r.Closes, 1);
  std::string f = ReadFileBytes(gVolumeFile);
  uint32_t bytes = U32At(f, 42);
  EXPECT_EQ(f.substr(46, bytes), data.substr(0, bytes));
  EXPECT_EQ(U32At(f, 4), f.size() - 8);
  const int64_t reserve = r.File.Wave().IOBufferSize() + TMMCustomWaveFile::kFreeSpaceMargin;
  // The data never reached into the margin ...
  EXPECT_LE(46 + static_cast<int64_t>(bytes) + TMMCustomWaveFile::kFreeSpaceMargin, gVolumeSize);
  // ... and the buffer that did not fit would have crossed the reserve.
  EXPECT_GT(46 + static_cast<int64_t>(bytes) + 8096 + reserve, gVolumeSize);
  // A few roomy slices, then one query per buffer of the last slice and the reserve
  // (asking before every write would be about 780 queries).
  const int64_t nearEnd = (TFreeSpaceCheck::kSlice + reserve) / 8096;
  EXPECT_LE(gVolumeQueries, nearEnd + 10);
  EXPECT_GE(gVolumeQueries, nearEnd - 10);
}

namespace {
class TDeviceThread : public TMMDSPThread {
public:
  TDeviceThread(std::function<void()> Work) : TMMDSPThread(nullptr), FWork(std::move(Work)) {}

protected:
  void Execute() override { FWork(); }

private:
  std::function<void()> FWork;
};
} // namespace

// Opened and closed on a device thread, the events still run on the main thread.
TEST(WaveFileThreaded, OpenAndCloseEventsRunOnTheMainThread) {
  TempDir dir;
  TRecording r(Pcm(16, 2, 44100), dir.File("t.wav"));
  std::atomic<int> onMain{0};
  r.File.OnOpen = [&](TMMDSPComponent*) { onMain += brimla::platform::MainThread::IsMainThread(); };
  r.File.OnClose = r.File.OnOpen;
  TDeviceThread t([&] {
    r.Begin();
    r.Push(Pattern(8096 * 3));
    r.File.Close();
  });
  t.Resume();
  t.WaitFor();
  EXPECT_EQ(onMain, 2);
  EXPECT_EQ(U32At(ReadFileBytes(dir.File("t.wav")), 42), 8096u * 3);
}
