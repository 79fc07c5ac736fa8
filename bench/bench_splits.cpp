// How well the recorder's split logic finds the pauses between pieces, at file
// speed over a corpus made here with its ground truth known: ten "records"
// of five to eight music-like pieces (tones with vibrato and decay, noise
// bursts, quiet intros, fade-outs down to -50 dBFS, a quiet passage of 2 s
// inside a piece) over a surface-crackle floor at -60 dBFS, pauses of 1.5 to
// 4 s. The recorder controller records each record over the test driver in
// every split setting; the table gives, per setting:
//  - boundaries found within 100 ms of the true pause (goal 100 %),
//  - false splits inside pieces (goal 0),
//  - onset lost per track, mean and worst (goal 0 ms),
//  - lead-in error against the set lead-in, worst (goal within one buffer, 46 ms),
//  - recordings that Auto Track's equal-sizes rule ended before the last piece did,
//  - CPU time per hour of audio.
// Gates as the recorder's noise-floor measurement proposes them from 5 s of
// the floor alone.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchCommon.h"
#include "platform/MainThread.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "recorder/AudioRecorderMain.h"
#include "recorder/RecorderLevels.h"
#include "testdrivers/TestWaveIn.h"
#include "testdrivers/TestWaveOut.h"
#include <fstream>
#include <iterator>

using namespace brimla;
using namespace brimla::recorder;

namespace {

constexpr int kRate = 44100;
constexpr uint32_t kBuf = 8096;
constexpr double kBufMs = 2024.0 * 1000.0 / kRate;

struct TRng {
  uint32_t X;
  uint32_t Next() { return X = X * 1664525u + 1013904223u; }
  double Uniform() { return (Next() >> 8) / 16777216.0; } // 0..1
  double Signed() { return 2.0 * Uniform() - 1.0; }       // -1..1
};

double Db(double D) {
  return std::pow(10.0, D / 20.0);
}

struct TRecord {
  std::vector<float> Mono;                         // before the floor
  std::vector<std::pair<int64_t, int64_t>> Pieces; // frames [begin, end)
  // Each piece as heard over the floor: from its first sample above -50 dBFS
  // (a fade-in begins lower) to just after its last (a fade-out's tail sinks
  // under the crackle before the piece's last sample).
  std::vector<int64_t> Onsets, Ends;
  std::vector<bool> FadeIn; // the piece fades in from -50 dBFS
  std::string Bytes;        // 16-bit stereo with the floor
};

// One piece of kind K, Seconds long, into Out from frame At.
void Piece(int K, double Seconds, TRng& R, std::vector<float>& Out) {
  const int64_t n = static_cast<int64_t>(Seconds * kRate);
  const int64_t at = static_cast<int64_t>(Out.size());
  Out.resize(static_cast<size_t>(at + n), 0.0f);
  // Notes of 0.3 to 0.8 s: a sharp attack, exponential decay, 5 Hz vibrato.
  int64_t i = 0;
  while (i < n) {
    const int64_t len = static_cast<int64_t>((0.3 + 0.5 * R.Uniform()) * kRate);
    const double f = 150.0 + 650.0 * R.Uniform();
    const double amp = 0.15 + 0.25 * R.Uniform();
    const bool burst = K == 1 && R.Uniform() < 0.6;
    double ph = 0;
    for (int64_t j = 0; j < len && i + j < n; ++j) {
      const double t = static_cast<double>(j) / kRate;
      const double env = std::min(1.0, t / 0.005) * std::exp(-t / (burst ? 0.08 : 0.35));
      ph += 2 * M_PI * f * (1.0 + 0.004 * std::sin(2 * M_PI * 5.0 * t)) / kRate;
      double v = burst ? R.Signed() * amp * env : std::sin(ph) * amp * env;
      // A low drone keeps a piece sounding between its notes (-30 dBFS).
      v += 0.03 * std::sin(2 * M_PI * 110.0 * static_cast<double>(i + j) / kRate);
      Out[static_cast<size_t>(at + i + j)] = static_cast<float>(v);
    }
    i += len;
  }
  auto scale = [&](int64_t From, int64_t To, auto Gain) {
    for (int64_t j = std::max<int64_t>(From, 0); j < std::min(To, n); ++j) {
      Out[static_cast<size_t>(at + j)] *= static_cast<float>(Gain(j));
    }
  };
  // Quiet parts are the music 20 dB down: the drone at -50 dBFS, notes of
  // -28 to -19 dBFS decaying towards it.
  if (K == 2) { // a quiet intro of 1.5 s
    scale(0, static_cast<int64_t>(1.5 * kRate), [](int64_t) { return Db(-20); });
  } else if (K == 3) { // a fade-out over the last 3 s down to -50 dBFS
    const int64_t from = n - 3 * kRate;
    scale(from, n,
          [&](int64_t j) { return Db(-35.0 * static_cast<double>(j - from) / (3 * kRate)); });
  } else if (K == 4) { // a quiet passage of 2 s inside the piece
    const int64_t from = n / 2 - kRate;
    scale(from, from + 2 * kRate, [](int64_t) { return Db(-20); });
  } else if (K == 0) { // a fade-in over 1 s from -50 dBFS
    scale(0, kRate, [](int64_t j) { return Db(-50.0 + 50.0 * static_cast<double>(j) / kRate); });
  }
}

// The floor: white noise at -60 dBFS RMS with clicks up to -40 dBFS.
float Floor(TRng& R) {
  double v = R.Signed() * Db(-60) * std::sqrt(3.0);
  if (R.Next() % 4000 == 0) {
    v += R.Signed() * Db(-40);
  }
  return static_cast<float>(v);
}

std::string ToBytes(const std::vector<float>& Mono, TRng& R) {
  std::string s(Mono.size() * 4, '\0');
  for (size_t i = 0; i < Mono.size(); ++i) {
    const double l = Mono[i] + Floor(R);
    const double r = 0.9 * Mono[i] + Floor(R);
    auto q = [](double v) {
      return static_cast<int16_t>(std::clamp(std::lround(v * 32767.0), -32768L, 32767L));
    };
    const int16_t a = q(l), b = q(r);
    std::memcpy(&s[4 * i], &a, 2);
    std::memcpy(&s[4 * i + 2], &b, 2);
  }
  s.resize((s.size() + kBuf - 1) / kBuf * kBuf, '\0');
  return s;
}

TRecord MakeRecord(int Index, int Seed) {
  TRng r{static_cast<uint32_t>(977 + 31 * Index + Seed)};
  TRecord rec;
  rec.Mono.assign(kRate, 0.0f); // a second of floor before the needle meets the music
  const int pieces = 5 + Index % 4;
  for (int p = 0; p < pieces; ++p) {
    const int64_t begin = static_cast<int64_t>(rec.Mono.size());
    Piece((Index + p) % 5, 6.0 + 5.0 * r.Uniform(), r, rec.Mono);
    rec.Pieces.push_back({begin, static_cast<int64_t>(rec.Mono.size())});
    int64_t onset = begin;
    while (onset < static_cast<int64_t>(rec.Mono.size()) &&
           std::fabs(rec.Mono[static_cast<size_t>(onset)]) <= Db(-50)) {
      ++onset;
    }
    rec.Onsets.push_back(onset);
    int64_t end = static_cast<int64_t>(rec.Mono.size());
    while (end > onset && std::fabs(rec.Mono[static_cast<size_t>(end - 1)]) <= Db(-50)) {
      --end;
    }
    rec.Ends.push_back(end);
    rec.FadeIn.push_back((Index + p) % 5 == 0);
    const double pause = p + 1 < pieces ? 1.5 + 2.5 * r.Uniform() : 2.0;
    rec.Mono.resize(rec.Mono.size() + static_cast<size_t>(pause * kRate), 0.0f);
  }
  rec.Bytes = ToBytes(rec.Mono, r);
  return rec;
}

// The gates the noise-floor measurement proposes after 5 s of the floor alone.
void ProposedGates(int& Gate, int& N) {
  TRng r{4242};
  std::vector<float> none(TNoiseFloorMeter::kSeconds * kRate, 0.0f);
  std::string floor = ToBytes(none, r);
  TNoiseFloorMeter m;
  m.Start(static_cast<int64_t>(none.size()));
  for (size_t at = 0; at + kBuf <= floor.size(); at += kBuf) {
    TBufferLevels lv = MeasureLevels(reinterpret_cast<const uint8_t*>(floor.data() + at), kBuf, {});
    m.Add(lv.Left, lv.Right, kBuf / 4);
  }
  Gate = m.ProposedNoiseGate();
  N = TNoiseFloorMeter::ProposedTimeGate();
}

// The data chunk of a WAVE file the recorder wrote.
std::string DataOf(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t pos = 12;
  while (pos + 8 <= s.size()) {
    uint32_t size = 0;
    std::memcpy(&size, &s[pos + 4], 4);
    if (s.compare(pos, 4, "data") == 0) {
      return s.substr(pos + 8, std::min<size_t>(size, s.size() - pos - 8));
    }
    pos += 8 + size + (size & 1);
  }
  return {};
}

struct TSetting {
  const char* Name;
  bool AutoStart;
  int Placement; // TPausePlacement
  int LeadMs;    // Auto Start: the lead-in (whole seconds); Auto Track: the pause's lead-in
};

struct TResult {
  int Pauses = 0, Found = 0, False = 0, Tracks = 0, Ended = 0;
  double LostSum = 0, LostMax = 0, LeadErrMax = 0, LeadErrFadeMax = 0;
  double Cpu = 0, AudioSeconds = 0;
};

// Track starts (in bytes of the source) of one recording of Rec.
std::vector<int64_t> Run(const TRecord& Rec, const TSetting& S, int Gate, int N,
                         const std::string& Dir, double& Cpu, bool& EndedEarly) {
  platform::TTestWaveIn in;
  platform::TTestWaveOut out;
  TFormAudioRecorderMain c(TRecorderDrivers{in.Table(), out.Table()});
  c.FormCreate();
  c.SetOutputFolder(Dir);
  c.Options.LeadInSec = S.AutoStart ? S.LeadMs / 1000 : 0;
  c.Options.SplitPauses = S.Placement;
  c.Options.PauseLeadInMs = S.AutoStart ? 0 : S.LeadMs;
  c.SetNoiseGate(std::clamp(Gate, c.NoiseGate.Min, c.NoiseGate.Max));
  c.SetWhideGate(N);
  c.SetMinSec(2);
  c.SetAutoStart(S.AutoStart);
  c.SetAutoTrack(!S.AutoStart);
  in.SetSamples(Rec.Bytes, false);
  const double t0 = bench::CpuSeconds(RUSAGE_SELF);
  c.sbRecordClick();
  size_t i = 0;
  for (; i < Rec.Bytes.size() / kBuf && c.WaveRecorder.State() != audio::wisClose; ++i) {
    in.Tick();
    platform::MainThread::ProcessMessages();
  }
  // Auto Track's equal sizes (two tracks in the same ten-kB step) end the
  // recording: the pauses after it are missed, as a user would miss them.
  EndedEarly = static_cast<int64_t>(i * kBuf) < Rec.Ends.back() * 4;
  c.sbStopClick();
  platform::MainThread::ProcessMessages();
  Cpu = bench::CpuSeconds(RUSAGE_SELF) - t0;
  // Each track found in the source at a buffer boundary, in order.
  std::vector<int64_t> starts;
  size_t from = 0;
  for (const auto& row : c.Tracks) {
    const std::string data = DataOf(row.FilePath);
    std::filesystem::remove(row.FilePath);
    if (data.size() <= 4) {
      continue; // an empty recording's one block
    }
    for (size_t at = from; at + data.size() <= Rec.Bytes.size(); at += kBuf) {
      if (std::memcmp(Rec.Bytes.data() + at, data.data(), data.size()) == 0) {
        starts.push_back(static_cast<int64_t>(at));
        from = at + data.size();
        break;
      }
    }
  }
  return starts;
}

} // namespace

int main() {
  platform::MainThread::SetCurrentAsMain();
  char tmpl[] = "/tmp/brimla-bench-splits-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  setenv("BRIMLA_REGISTRY", (dir + "/registry.reg").c_str(), 1);
  platform::Registry::Reset();
  platform::Registry::CurrentUser().WriteBool(kMainKey, "Installed", true);
  platform::SetMessageHook([](const platform::TMessageRequest& R) {
    std::fprintf(stderr, "message: %s\n", R.Text.c_str());
    return platform::TModalResult::mrOk;
  });

  // BENCH_SEED makes another corpus of the same kind (0: the one measured so far).
  const int seed = std::getenv("BENCH_SEED") ? std::atoi(std::getenv("BENCH_SEED")) : 0;
  std::vector<TRecord> corpus;
  double audio = 0;
  for (int i = 0; i < 10; ++i) {
    corpus.push_back(MakeRecord(i, seed));
    audio += static_cast<double>(corpus.back().Bytes.size()) / 4 / kRate;
  }
  int gate = 0, N = 0;
  ProposedGates(gate, N);
  const TSetting settings[] = {
      {"Auto Track, cut when the pause is found", false, 0, 0},
      {"Auto Track, cut in the middle of the pause", false, 1, 0},
      {"Auto Track, cut before the next sound, 500 ms", false, 2, 500},
      {"Auto Start, no lead-in", true, 0, 0},
      {"Auto Start, lead-in 1 s", true, 0, 1000},
  };
  std::printf("Corpus %d: 10 records, %.0f s of audio; Noise Gate %d (proposed), Time Gate %d "
              "(%.0f ms), Min Track Length 2 s\n\n",
              seed, audio, gate, N, N * kBufMs);
  std::printf("%-48s %9s %7s %16s %16s %6s %11s\n", "setting", "found", "false", "onset lost ms",
              "lead err ms (46)", "ended", "CPU s/hour");
  std::printf("%-48s %9s %7s %16s %16s %6s %11s\n", "", "(100 %)", "(0)", "mean / worst (0)",
              "sharp / fade", "early", "");
  for (const auto& s : settings) {
    TResult res;
    for (size_t r = 0; r < corpus.size(); ++r) {
      const TRecord& rec = corpus[r];
      double cpu = 0;
      bool early = false;
      std::vector<int64_t> starts = Run(rec, s, gate, N, dir, cpu, early);
      res.Cpu += cpu;
      res.Ended += early ? 1 : 0;
      if (early && std::getenv("BENCH_VERBOSE")) {
        std::printf("  %s: record %zu: the recording ended by itself\n", s.Name, r);
      }
      res.AudioSeconds += static_cast<double>(rec.Bytes.size()) / 4 / kRate;
      const auto& p = rec.Pieces;
      const int64_t tol = kRate / 10 * 4; // 100 ms in bytes
      // Each pause between two pieces: a track starts within 100 ms of it.
      for (size_t i = 0; i + 1 < p.size(); ++i) {
        ++res.Pauses;
        const int64_t a = rec.Ends[i] * 4 - tol, b = rec.Onsets[i + 1] * 4 + tol;
        if (std::any_of(starts.begin(), starts.end(),
                        [&](int64_t x) { return x >= a && x <= b; })) {
          ++res.Found;
        } else if (std::getenv("BENCH_VERBOSE")) {
          std::printf("  %s: record %zu: no track begins in the pause %.3f..%.3f s\n", s.Name, r,
                      rec.Ends[i] / 44100.0, rec.Onsets[i + 1] / 44100.0);
        }
      }
      for (size_t k = 0; k < starts.size(); ++k) {
        const int64_t x = starts[k];
        // The piece this track's start belongs to: the one it lies inside,
        // else the next one.
        size_t i = 0;
        while (i < p.size() && rec.Ends[i] * 4 - tol <= x) {
          ++i;
        }
        if (i >= p.size()) {
          continue; // after the last piece
        }
        if (x > rec.Onsets[i] * 4 + tol) {
          if (k > 0 || s.AutoStart) {
            ++res.False; // inside a piece
            if (std::getenv("BENCH_VERBOSE")) {
              std::printf("  %s: record %zu: false split at %.3f s in piece %.3f..%.3f s\n", s.Name,
                          r, x / 176400.0, rec.Onsets[i] / 44100.0, rec.Ends[i] / 44100.0);
            }
          }
          continue;
        }
        if (k == 0 && !s.AutoStart) {
          continue; // Auto Track's first track starts at Record
        }
        ++res.Tracks;
        const int64_t onset = rec.Onsets[i] * 4;
        const double lost = std::max<double>(0, static_cast<double>(x - onset)) / 176.4;
        res.LostSum += lost;
        if (std::getenv("BENCH_VERBOSE") && lost > 0) {
          std::printf("  %s: onset at %.3f s (piece %d), track at %.3f s: %.0f ms lost\n", s.Name,
                      onset / 176400.0, static_cast<int>(i), x / 176400.0, lost);
        }
        res.LostMax = std::max(res.LostMax, lost);
        const double lead = static_cast<double>(onset - x) / 176.4;
        const bool leadSet = s.LeadMs > 0;
        if (leadSet) {
          double& worst = rec.FadeIn[i] ? res.LeadErrFadeMax : res.LeadErrMax;
          worst = std::max(worst, std::fabs(lead - s.LeadMs));
          if (std::getenv("BENCH_VERBOSE") && std::fabs(lead - s.LeadMs) > 46) {
            std::printf("  %s: onset at %.3f s (piece %d), track at %.3f s\n", s.Name,
                        onset / 176400.0, static_cast<int>(i), x / 176400.0);
          }
        }
      }
    }
    char lead[32] = "-";
    if (s.LeadMs > 0) {
      std::snprintf(lead, sizeof lead, "%.0f / %.0f", res.LeadErrMax, res.LeadErrFadeMax);
    }
    char found[32], lost[48];
    std::snprintf(found, sizeof found, "%d/%d", res.Found, res.Pauses);
    std::snprintf(lost, sizeof lost, "%.1f / %.0f", res.Tracks ? res.LostSum / res.Tracks : 0.0,
                  res.LostMax);
    std::printf("%-48s %9s %7d %16s %16s %6d %11.2f\n", s.Name, found, res.False, lost, lead,
                res.Ended, res.Cpu / res.AudioSeconds * 3600.0);
  }
  std::printf(
      "\nfound: a track begins within 100 ms of the pause; a piece sounds from its first "
      "sample above -50 dBFS (its onset) to its last; onset lost: a track that begins after "
      "it; lead err: |onset - track start - lead-in|; ended early: recordings Auto Track's "
      "equal sizes stopped before the last piece ended.\n");
  if (!std::getenv("BENCH_KEEP")) {
    std::filesystem::remove_all(dir);
  }
  return 0;
}
