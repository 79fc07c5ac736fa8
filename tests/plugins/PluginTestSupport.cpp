/*
 * Provides the tools for judging an encoder library from outside: loading it, making a test
 * signal, splitting its output into frames and comparing a decoded copy with the source.
 * ExpectFaithful ties most of them together. It walks the frames to drop an empty first one, has
 * the lame program decode the rest to a WAV file, then aligns each channel to measure delay,
 * likeness and length.
 */
#include "PluginTestSupport.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace brimla::test {

TPluginLibrary::TPluginLibrary(const std::string& FileName) {
  const std::string path = std::string(BRIMLA_LIB_DIR) + "/" + FileName;
  // RTLD_NOW makes an unresolved symbol fail here instead of at the first call. RTLD_LOCAL keeps
  // the symbols of two libraries loaded together from satisfying each other's lookups.
  FHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!FHandle) {
    FError = dlerror();
  }
}

TPluginLibrary::~TPluginLibrary() {
  if (FHandle) {
    // Pointers obtained through Entry must not be called after this.
    dlclose(FHandle);
  }
}

std::vector<std::int16_t> MakeSweep(int Rate, int Channels, double Seconds) {
  const auto frames = static_cast<std::size_t>(Rate * Seconds);
  std::vector<std::int16_t> pcm(frames * Channels);
  for (int c = 0; c < Channels; ++c) {
    const double f0 = c == 0 ? 200 : 300, f1 = f0 * 10;
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / Rate;
      // Phase of a linear sweep from f0 to f1 over Seconds.
      const double phase = 2 * M_PI * (f0 * t + (f1 - f0) * t * t / (2 * Seconds));
      // The peak of 12000 is well inside the 16-bit range, so the cast cannot overflow and the
      // lossy copy has headroom before it clips.
      pcm[i * Channels + c] = static_cast<std::int16_t>(std::lround(12000 * std::sin(phase)));
    }
  }
  return pcm;
}

namespace {

// Needs four readable bytes at p. On false, F may already be partly overwritten. For FF FB 90 00
// it finds version 10, layer 3, no CRC, bit rate index 9 (128 kbit/s) and 44100 Hz.
bool ReadFrame(const std::uint8_t* p, TFrame& F) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) {
    return false;
  }
  static const int kVersion[] = {25, 0, 20, 10};
  F.Version = kVersion[(p[1] >> 3) & 3];
  F.Layer = 4 - ((p[1] >> 1) & 3);
  F.Protected = (p[1] & 1) == 0;
  const int bitrateIndex = p[2] >> 4, rateIndex = (p[2] >> 2) & 3;
  // Bit rate index 0 means free format, whose length the header does not give, and 15 is
  // forbidden. Refusing 15 and rate index 3 also keeps the table lookups below in bounds.
  if (F.Version == 0 || F.Layer != 3 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) {
    return false;
  }
  static const int kBitrate1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const int kBitrate2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static const int kRate1[] = {44100, 48000, 32000};
  F.Bitrate = F.Version == 10 ? kBitrate1[bitrateIndex] : kBitrate2[bitrateIndex];
  F.Rate = kRate1[rateIndex] / (F.Version == 10 ? 1 : F.Version == 20 ? 2 : 4);
  F.Padding = (p[2] >> 1) & 1;
  F.Private = p[2] & 1;
  F.Mode = p[3] >> 6;
  F.Copyright = (p[3] >> 3) & 1;
  F.Original = (p[3] >> 2) & 1;
  const int slots = F.Version == 10 ? 144 : 72;
  // The integer division drops the fraction: 144 * 128 * 1000 / 44100 gives 417 bytes, or 418 with
  // the padding byte.
  F.Length = static_cast<std::size_t>(slots * F.Bitrate * 1000 / F.Rate + (F.Padding ? 1 : 0));
  return true;
}

std::uint32_t LE32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

} // namespace

std::vector<TFrame> WalkFrames(const std::string& Bytes, std::size_t Start, std::size_t* End) {
  std::vector<TFrame> frames;
  std::size_t at = Start;
  const auto* data = reinterpret_cast<const std::uint8_t*>(Bytes.data());
  TFrame f;
  // The size check must come before ReadFrame, which reads four bytes unchecked. A last frame that
  // is cut short is not counted, and at then stays on its first byte.
  while (at + 4 <= Bytes.size() && ReadFrame(data + at, f) && at + f.Length <= Bytes.size()) {
    f.Offset = at;
    frames.push_back(f);
    at += f.Length;
  }
  if (End) {
    *End = at;
  }
  return frames;
}

bool DecodeWithLame(const std::string& Mp3Path, const std::string& WavPath, TPcm& Out) {
  std::string log;
  if (RunShell("lame --quiet --decode '" + Mp3Path + "' '" + WavPath + "' 2>&1", &log) != 0) {
    return false;
  }
  const std::string wav = ReadFileBytes(WavPath);
  if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) {
    return false;
  }
  Out = TPcm{};
  std::size_t at = 12;
  while (at + 8 <= wav.size()) {
    const std::uint32_t size = LE32(wav.data() + at + 4);
    const std::size_t body = at + 8;
    // lame writes the data size as it goes; trust what the file holds.
    const std::size_t avail = std::min<std::size_t>(size, wav.size() - body);
    if (wav.compare(at, 4, "fmt ") == 0 && avail >= 16) {
      std::uint16_t channels, bits;
      std::memcpy(&channels, wav.data() + body + 2, 2);
      std::memcpy(&bits, wav.data() + body + 14, 2);
      Out.Channels = channels;
      Out.Rate = static_cast<int>(LE32(wav.data() + body + 4));
      if (bits != 16) {
        return false;
      }
    } else if (wav.compare(at, 4, "data") == 0) {
      Out.Samples.resize(avail / 2);
      std::memcpy(Out.Samples.data(), wav.data() + body, Out.Samples.size() * 2);
      // Out was cleared above, so a channel count of 0 means that no format chunk came before the
      // data.
      return Out.Channels > 0;
    }
    // RIFF chunks are padded to an even length, so a chunk of 5 bytes is stepped over as 6.
    at = body + size + (size & 1);
  }
  return false;
}

namespace {

double SourceAt(const TPcm& S, std::size_t Frame, int Channel, bool Mix) {
  if (Mix && S.Channels == 2) {
    return (S.Samples[Frame * 2] + S.Samples[Frame * 2 + 1]) / 2.0;
  }
  return S.Samples[Frame * S.Channels + Channel];
}

// Compares source frame i with decoded frame i + Lag. The result lies between -1 and 1 whatever
// the volume, and is 0 if either side is silent. The sum stops where either stream ends, so
// missing audio does not lower it; ExpectFaithful checks the length separately.
double Correlate(const TPcm& S, const TPcm& D, int Channel, bool Mix, long Lag, std::size_t From,
                 std::size_t Count) {
  double sd = 0, ss = 0, dd = 0;
  for (std::size_t i = From; i < From + Count; ++i) {
    const std::size_t j = i + static_cast<std::size_t>(Lag);
    if (i >= S.Frames() || j >= D.Frames()) {
      break;
    }
    const double s = SourceAt(S, i, Channel, Mix);
    const double d = D.Samples[j * D.Channels + (D.Channels == 1 ? 0 : Channel)];
    sd += s * d;
    ss += s * s;
    dd += d * d;
  }
  return ss > 0 && dd > 0 ? sd / std::sqrt(ss * dd) : 0;
}

} // namespace

TMatch Align(const TPcm& Source, const TPcm& Decoded, int Channel, long MaxLag) {
  const bool mix = Decoded.Channels == 1 && Source.Channels == 2;
  // Search on a stretch from the middle, then measure over the whole source.
  const std::size_t n = Source.Frames();
  // A short stretch keeps the up to 3001 default lags cheap. For 110250 source frames it begins at
  // 55125 and spans 1024.
  const std::size_t from = n / 2, count = std::min<std::size_t>(1024, n / 4);
  TMatch best;
  // Below any possible correlation, so lag 0 is taken as the first candidate.
  best.Correlation = -2;
  for (long lag = 0; lag <= MaxLag; ++lag) {
    double c = Correlate(Source, Decoded, Channel, mix, lag, from, count);
    if (c > best.Correlation) {
      best.Correlation = c;
      best.Lag = lag;
    }
  }
  best.Correlation = Correlate(Source, Decoded, Channel, mix, best.Lag, 0, n);
  return best;
}

void ExpectFaithful(const TPcm& Source, const std::string& Mp3, const std::string& Folder, int Rate,
                    int Channels) {
  const std::string mp3 = Folder + "/check.mp3";
  // A first frame that only holds the place of the info frame (written into
  // the finished file by the caller) is not music: it is left out here.
  const std::vector<TFrame> frames = WalkFrames(Mp3);
  // Searches for a non-zero byte after the 4-byte header. If the first one lies at or past the end
  // of the frame, or there is none at all, the frame body is empty.
  const bool placeholder = !frames.empty() && Mp3.find_first_not_of('\0', 4) >= frames[0].Length;
  WriteFileBytes(mp3, placeholder ? Mp3.substr(frames[0].Length) : Mp3);
  TPcm decoded;
  ASSERT_TRUE(DecodeWithLame(mp3, Folder + "/check.wav", decoded));
  EXPECT_EQ(decoded.Rate, Rate);
  ASSERT_EQ(decoded.Channels, Channels);
  for (int ch = 0; ch < Channels; ++ch) {
    SCOPED_TRACE(testing::Message() << "channel " << ch);
    TMatch m = Align(Source, decoded, ch);
    EXPECT_GT(m.Correlation, 0.95);
    EXPECT_LT(m.Lag, 1152);
    // What remains after the delay and the source's length: 112000 decoded frames with a lag of
    // 1105 and 110250 source frames leave 645.
    const long tail =
        static_cast<long>(decoded.Frames()) - m.Lag - static_cast<long>(Source.Frames());
    EXPECT_GE(tail, 0) << "the end of the source is missing";
    EXPECT_LT(tail, 1152);
  }
}

} // namespace brimla::test
