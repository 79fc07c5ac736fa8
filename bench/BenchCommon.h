// What several benchmark programs need alike: CPU time of this process or its
// children and the median of runs, the deterministic music WAV they encode,
// the lame program's options matching an encoder record, and the ALSA file PCM
// they record from with arecord recording it for comparison.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "encoders/LameEncApi.h"
#include "formats/EncoderSettings.h"
#include "platform/WaveDriver.h"

extern char** environ;

namespace brimla::bench {

// User plus system CPU seconds of Who (RUSAGE_SELF, RUSAGE_CHILDREN,
// RUSAGE_THREAD); children count once they have been waited for.
inline double CpuSeconds(int Who) {
  rusage u{};
  getrusage(Who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The middle of the measured values (0 for none).
inline double Median(std::vector<double> V) {
  if (V.empty()) {
    return 0;
  }
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

inline void Put16(std::ofstream& F, uint16_t V) {
  const char b[2] = {static_cast<char>(V & 0xFF), static_cast<char>(V >> 8)};
  F.write(b, 2);
}

inline void Put32(std::ofstream& F, uint32_t V) {
  Put16(F, static_cast<uint16_t>(V & 0xFFFF));
  Put16(F, static_cast<uint16_t>(V >> 16));
}

// Seconds of 16-bit stereo at Rate: a chord of five partials whose levels
// swell and fade slowly, a little different in each channel, over quiet
// noise; each Index a semitone higher. Deterministic, so every run encodes the
// same material. False when the file cannot be written.
inline bool WriteMusicWav(const std::string& Path, int Index, int Seconds, int Rate) {
  const uint32_t frames = static_cast<uint32_t>(Rate) * static_cast<uint32_t>(Seconds);
  const uint32_t dataBytes = frames * 4;
  std::ofstream f(Path, std::ios::binary);
  f.write("RIFF", 4);
  Put32(f, 36 + dataBytes);
  f.write("WAVEfmt ", 8);
  Put32(f, 16);
  Put16(f, 1); // PCM
  Put16(f, 2);
  Put32(f, static_cast<uint32_t>(Rate));
  Put32(f, static_cast<uint32_t>(Rate) * 4);
  Put16(f, 4);
  Put16(f, 16);
  f.write("data", 4);
  Put32(f, dataBytes);

  constexpr double kTwoPi = 6.283185307179586;
  const double shift = std::pow(2.0, Index / 12.0);
  const double freq[] = {110.0, 220.0, 277.18, 329.63, 440.0};
  const double lfo[] = {0.11, 0.23, 0.17, 0.31, 0.07};
  uint32_t noise = 0x12345678u + static_cast<uint32_t>(Index);
  const size_t blockBytes = static_cast<size_t>(Rate) * 4;
  std::vector<char> block;
  block.reserve(blockBytes);
  for (uint32_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / Rate;
    double ch[2] = {0, 0};
    for (int k = 0; k < 5; ++k) {
      const double s = std::sin(kTwoPi * freq[k] * shift * t);
      const double envL = 0.5 + 0.5 * std::sin(kTwoPi * lfo[k] * t + k);
      const double envR = 0.5 + 0.5 * std::sin(kTwoPi * lfo[k] * t + k + 1.3);
      ch[0] += 0.14 * envL * s;
      ch[1] += 0.14 * envR * s;
    }
    for (double& c : ch) {
      noise = noise * 1664525u + 1013904223u;
      c += 0.01 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
      const auto v = static_cast<int16_t>(std::lround(std::clamp(c, -1.0, 1.0) * 32767.0));
      block.push_back(static_cast<char>(v & 0xFF));
      block.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    if (block.size() >= blockBytes) {
      f.write(block.data(), static_cast<std::streamsize>(block.size()));
      block.clear();
    }
  }
  f.write(block.data(), static_cast<std::streamsize>(block.size()));
  return static_cast<bool>(f);
}

// The lame options for what TMMLameEnc passes on from the record (mode,
// bitrate, nPreset, the four header flags; it always sends CBR without a VBR
// header and with the reserved bytes cleared). lame_enc's ApplyPreset turns the
// quality modes into lame_set_quality: LQP_NORMAL_QUALITY 5, LQP_LOW_QUALITY 7,
// LQP_HIGH_QUALITY 2, LQP_VERYHIGH_QUALITY 0, which is lame's -q. No Xing/Info
// frame and no ReplayGain analysis, which the library does not do either.
// Empty, with Why, when the lame program has no match for the record.
inline std::vector<std::string> LameFlagsFor(const formats::EncoderSettings& R, std::string& Why) {
  using namespace encoders;
  static const char* const kModes[] = {"s", "j", "d", "m"};
  if (R.nMode < 0 || R.nMode > 3) {
    Why = "the record's mode " + std::to_string(R.nMode) + " has no lame match";
    return {};
  }
  int quality = -1;
  switch (R.nPreset) {
  case LQP_NORMAL_QUALITY:
    quality = 5;
    break;
  case LQP_LOW_QUALITY:
    quality = 7;
    break;
  case LQP_HIGH_QUALITY:
    quality = 2;
    break;
  case LQP_VERYHIGH_QUALITY:
    quality = 0;
    break;
  default:
    Why = "the record's nPreset " + std::to_string(R.nPreset) + " is not a quality mode";
    return {};
  }
  if (R.bPrivate) {
    Why = "the record sets the private bit, which the lame program cannot set";
    return {};
  }
  std::vector<std::string> a = {"-m",
                                kModes[R.nMode],
                                "-b",
                                std::to_string(R.dwBitrate),
                                "--cbr",
                                "-q",
                                std::to_string(quality),
                                "-t",
                                "--noreplaygain"};
  if (R.bCRC) {
    a.push_back("-p");
  }
  if (R.bCopyright) {
    a.push_back("-c");
  }
  if (!R.bOriginal) {
    a.push_back("-o");
  }
  return a;
}

// The first of Mp3s that is missing or shorter than nine tenths of
// ExpectedBytes, said with its size; empty when all are there.
inline std::string BrokenMp3(const std::vector<std::string>& Mp3s, uint64_t ExpectedBytes) {
  for (const std::string& m : Mp3s) {
    std::error_code ec;
    const uint64_t size = std::filesystem::exists(m, ec) ? std::filesystem::file_size(m, ec) : 0;
    if (ec || size < ExpectedBytes * 9 / 10) {
      return m + " has " + std::to_string(size) + " bytes, expected about " +
             std::to_string(ExpectedBytes);
    }
  }
  return {};
}

// The capture PCM the recording benchmarks read: a file PCM that plays Raw
// (raw 44.1 kHz 16-bit stereo) over and over, faster than real time.
inline constexpr const char* kFilePcm = "brimlabench";

// Writes Dir/asound.conf naming kFilePcm over Raw and points ALSA at it; call
// before anything touches ALSA.
inline void UseFilePcm(const std::string& Dir, const std::string& Raw) {
  const std::string conf = Dir + "/asound.conf";
  std::ofstream(conf) << "pcm." << kFilePcm
                      << " {\n type file\n slave.pcm \"null\"\n file \"/dev/null\"\n"
                      << " infile \"" << Raw << "\"\n format \"raw\"\n"
                      << " hint { show on\n description \"Brimla bench capture\" }\n}\n";
  setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf).c_str(), 1);
}

// The wave-in device number of kFilePcm; -2 (no device) when ALSA does not list it.
inline int32_t BenchDevice() {
  for (int32_t i = 0; i < 64; ++i) {
    if (platform::AlsaWaveInPcmName(i) == kFilePcm) {
      return i;
    }
  }
  return -2;
}

// arecord recording Seconds of 44.1 kHz 16-bit stereo from kFilePcm into the
// WAV file Out: its CPU seconds, or -1 when arecord cannot be started.
inline double ArecordCpuSeconds(int64_t Seconds, const std::string& Out) {
  std::filesystem::remove(Out);
  std::string secs = std::to_string(Seconds);
  const char* argv[] = {"arecord", "-q",         "-D",        kFilePcm, "-f", "S16_LE",
                        "-c",      "2",          "-r",        "44100",  "-t", "wav",
                        "-d",      secs.c_str(), Out.c_str(), nullptr};
  double t0 = CpuSeconds(RUSAGE_CHILDREN);
  pid_t pid;
  if (posix_spawnp(&pid, "arecord", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return -1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return CpuSeconds(RUSAGE_CHILDREN) - t0;
}

// The arecord side of a recording benchmark: each iteration records Seconds
// into Out and adds arecord's CPU seconds to Cpus (the manual time).
inline void ArecordIterations(benchmark::State& State, int64_t Seconds, const std::string& Out,
                              std::vector<double>& Cpus) {
  for (auto _ : State) {
    double cpu = ArecordCpuSeconds(Seconds, Out);
    if (cpu < 0) {
      State.SkipWithError("arecord not found");
      return;
    }
    Cpus.push_back(cpu);
    State.SetIterationTime(cpu);
  }
}

} // namespace brimla::bench
