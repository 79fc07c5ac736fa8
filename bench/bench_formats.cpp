// Formats: MPEG info and tag of a 100 MB MP3 whose first frame follows 1 MB of
// junk, against plainly reading bytes of the same file; and a 10,000-track
// playlist saved and loaded, against plainly reading and writing its bytes.
#include "BenchRatios.h"

#include "formats/M3UListBox.h"
#include "formats/MPGTools.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace brimla::formats;

namespace {

constexpr std::size_t kJunk = 1u << 20;
constexpr std::size_t kFileSize = 100u << 20;
// 144 * 128000 / 44100 is 417.96, cut to 417 for a frame without the padding byte.
constexpr std::size_t kFrameLen = 417; // MPEG-1 layer 3, 128 kbit/s, 44100 Hz
constexpr int kTracks = 10000;

struct TFiles {
  std::string Dir, Mp3, Playlist, Scratch;
  TFiles() {
    char Tmpl[] = "/tmp/bench_formats_XXXXXX";
    Dir = ::mkdtemp(Tmpl);
    Mp3 = Dir + "/big.mp3";
    Playlist = Dir + "/list.m3u";
    Scratch = Dir + "/copy.m3u";

    // Random junk (it holds sync-like bytes every few KB), then frames with
    // random payloads, then a tag.
    std::mt19937 Rng(42);
    std::string Bytes(kFileSize, '\0');
    for (std::size_t I = 0; I < kFileSize; ++I)
      Bytes[I] = static_cast<char>(Rng() & 0xFF);
    // Only the four header bytes are overwritten; the other 413 of each frame stay random. The
    // explicit length is needed because the header ends in a zero byte, where a C string would
    // stop. The condition keeps whole frames clear of the last 128 bytes: 248942 fit, with 82
    // random bytes left before the tag.
    for (std::size_t At = kJunk; At + kFrameLen <= kFileSize - 128; At += kFrameLen)
      Bytes.replace(At, 4, "\xFF\xFB\x90\x00", 4);
    // Only the three marker letters are set; the remaining 125 bytes of the tag stay random.
    Bytes.replace(kFileSize - 128, 3, "TAG");
    FILE* F = std::fopen(Mp3.c_str(), "wb");
    std::fwrite(Bytes.data(), 1, Bytes.size(), F);
    std::fclose(F);

    TM3uListBox Box;
    for (int I = 0; I < kTracks; ++I) {
      const std::string Name = "/home/user/Music/recordings/Track" + std::to_string(I) + ".wav";
      Box.Add(Name,
              TM3UData("Some Artist", "Some Album", "/home/user/Music/mp3", "", false, "2003",
                       "44100 Hz - Stereo - 128 kbps", "Lame MP3 Encoder", "Rock", Name, false));
    }
    // The list is written by the same class that BM_PlaylistLoad reads it with, so the two must
    // agree on the format.
    Box.SaveToFile(Playlist);
  }
  ~TFiles() { std::filesystem::remove_all(Dir); }
};

// The files are built on the first call and removed when the static is destroyed at normal program
// exit.
TFiles& Files() {
  static TFiles F;
  return F;
}

std::size_t PlainRead(const std::string& Name, off_t From, std::size_t Count) {
  // The buffer is kept between calls, so only the first one pays for allocating it. The junk plus
  // two frames take at least nine reads: eight full ones of 128 KB and one of 834 bytes.
  static std::vector<char> Buf(128 * 1024);
  const int Fd = ::open(Name.c_str(), O_RDONLY);
  std::size_t Total = 0;
  while (Total < Count) {
    const ssize_t N = ::pread(Fd, Buf.data(), std::min(Buf.size(), Count - Total),
                              From + static_cast<off_t>(Total));
    // End of file or an error ends the loop early, and the caller gets the count read so far.
    if (N <= 0)
      break;
    Total += static_cast<std::size_t>(N);
  }
  ::close(Fd);
  return Total;
}

void BM_Mp3InfoAndTag(benchmark::State& State) {
  TMPEGAudio A;
  for (auto _ : State) {
    // The first frame must be found at exactly 1048576, so a sync-like match inside the junk fails
    // the run instead of giving a flattering time.
    if (A.SetFileName(Files().Mp3) != 0 || A.FirstFrame() != static_cast<std::int64_t>(kJunk) ||
        A.Header() != "TAG") {
      State.SkipWithError("stream or tag not found where it was put");
      break;
    }
  }
}
BENCHMARK(BM_Mp3InfoAndTag)->Unit(benchmark::kMillisecond);

// The bytes the search cannot avoid: the junk, two frames and the tag.
void BM_PlainReadSearchedBytes(benchmark::State& State) {
  for (auto _ : State) {
    benchmark::DoNotOptimize(PlainRead(Files().Mp3, 0, kJunk + 2 * kFrameLen));
    benchmark::DoNotOptimize(PlainRead(Files().Mp3, kFileSize - 128, 128));
  }
}
BENCHMARK(BM_PlainReadSearchedBytes)->Unit(benchmark::kMillisecond);

void BM_PlainReadWholeFile(benchmark::State& State) {
  for (auto _ : State)
    benchmark::DoNotOptimize(PlainRead(Files().Mp3, 0, kFileSize));
}
BENCHMARK(BM_PlainReadWholeFile)->Unit(benchmark::kMillisecond);

void BM_PlaylistLoad(benchmark::State& State) {
  TM3uListBox Box;
  for (auto _ : State) {
    Box.LoadFromFile(Files().Playlist);
    // Box is reused by each iteration, so this also catches a load that appends to the old list:
    // the second pass would then count 20000.
    if (Box.Count() != kTracks) {
      State.SkipWithError("wrong track count");
      break;
    }
  }
}
BENCHMARK(BM_PlaylistLoad)->Unit(benchmark::kMillisecond);

void BM_PlaylistSave(benchmark::State& State) {
  TM3uListBox Box;
  // Loading happens before the loop, so only the saving is timed.
  Box.LoadFromFile(Files().Playlist);
  for (auto _ : State)
    Box.SaveToFile(Files().Scratch);
}
BENCHMARK(BM_PlaylistSave)->Unit(benchmark::kMillisecond);

// Baseline for both: the playlist's bytes read once and written once.
void BM_PlainPlaylistBytes(benchmark::State& State) {
  const std::size_t Size = std::filesystem::file_size(Files().Playlist);
  std::string Bytes(Size, '\0');
  for (auto _ : State) {
    const int In = ::open(Files().Playlist.c_str(), O_RDONLY);
    benchmark::DoNotOptimize(::read(In, Bytes.data(), Size));
    ::close(In);
    // Truncating makes each iteration write the file from empty, and opening and closing are part
    // of the measured time.
    const int Out = ::open(Files().Scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    benchmark::DoNotOptimize(::write(Out, Bytes.data(), Size));
    ::close(Out);
  }
}
BENCHMARK(BM_PlainPlaylistBytes)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  // Builds the test files before the benchmarks start, otherwise the first one to call Files()
  // would have the setup in its time.
  Files();
  brimla::bench::TRatioReporter R;
  if (int Rc = brimla::bench::RunWithRatios(argc, argv, R))
    return Rc;
  const double Info = R.Real("BM_Mp3InfoAndTag");
  const double Searched = R.Real("BM_PlainReadSearchedBytes");
  const double Whole = R.Real("BM_PlainReadWholeFile");
  std::printf("\nMP3 info and tag, 100 MB file, first frame after 1 MB of junk: %.3f ms\n", Info);
  // Real gives 0 for a benchmark that a command-line filter left out, hence the guards against
  // dividing by zero here and below.
  std::printf("  ratio to plainly reading the bytes searched (1 MB + 2 frames + tag): %.2f "
              "(goal <= 2)\n",
              Searched > 0 ? Info / Searched : 0.0);
  std::printf("  ratio to plainly reading the whole file once: %.3f\n",
              Whole > 0 ? Info / Whole : 0.0);
  const double Load = R.Real("BM_PlaylistLoad");
  const double Save = R.Real("BM_PlaylistSave");
  const double Plain = R.Real("BM_PlainPlaylistBytes");
  // The times are in milliseconds, as set at registration, so * 1000 makes microseconds: a load of
  // 20 ms gives 20 * 1000 / 10000 = 2.00 us per track.
  std::printf("playlist of %d tracks: load %.2f us/track, save %.2f us/track\n", kTracks,
              Load * 1000 / kTracks, Save * 1000 / kTracks);
  // Load and save are added because the baseline does one read and one write in each iteration.
  std::printf("  ratio (load + save) to plainly reading and writing its bytes: %.2f\n",
              Plain > 0 ? (Load + Save) / Plain : 0.0);
  return 0;
}
