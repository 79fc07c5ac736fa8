/*
 * Makes a test signal, sends it as a WAV file through a pump into an encoder, and measures the MP3
 * that comes out. The rig's reader supplies the WAV and the pump pushes it on in fixed-size
 * buffers. The MP3 is then judged in two ways: by walking its frame headers, and by decoding it
 * with the lame program and correlating the result with the source. PCM samples are interleaved
 * 16-bit values throughout.
 */
#include "EncoderTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/MainThread.h"
#include "support/TestSupport.h"

namespace brimla::test {

// The phase is the integral of a frequency rising linearly from f0 to ten times f0. Channel 0
// sweeps 200 to 2000 Hz and a second one 300 to 3000 Hz, so swapped channels correlate badly.
TPcm MakeSweep(int Rate, int Channels, double Seconds) {
  TPcm p;
  p.Rate = Rate;
  p.Channels = Channels;
  const auto frames = static_cast<std::size_t>(Rate * Seconds);
  p.Samples.resize(frames * Channels);
  for (int c = 0; c < Channels; ++c) {
    const double f0 = c == 0 ? 200 : 300, f1 = f0 * 10;
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / Rate;
      const double phase = 2 * M_PI * (f0 * t + (f1 - f0) * t * t / (2 * Seconds));
      p.Samples[i * Channels + c] = static_cast<std::int16_t>(std::lround(12000 * std::sin(phase)));
    }
  }
  return p;
}

namespace {
// Copies the bytes in host order, which matches WAV's little-endian fields only on a little-endian
// machine.
void Put16(std::string& S, std::uint16_t V) {
  S.append(reinterpret_cast<const char*>(&V), 2);
}
void Put32(std::string& S, std::uint32_t V) {
  S.append(reinterpret_cast<const char*>(&V), 4);
}
std::uint32_t LE32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
} // namespace

void WriteWav(const std::string& Path, const TPcm& Pcm) {
  const auto data = static_cast<std::uint32_t>(Pcm.Samples.size() * 2);
  std::string w = "RIFF";
  // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk and 8
  // for the data header make 36.
  Put32(w, 36 + data);
  w += "WAVEfmt ";
  Put32(w, 16);
  Put16(w, 1);
  Put16(w, static_cast<std::uint16_t>(Pcm.Channels));
  Put32(w, static_cast<std::uint32_t>(Pcm.Rate));
  Put32(w, static_cast<std::uint32_t>(Pcm.Rate * Pcm.Channels * 2));
  Put16(w, static_cast<std::uint16_t>(Pcm.Channels * 2));
  Put16(w, 16);
  w += "data";
  Put32(w, data);
  w.append(reinterpret_cast<const char*>(Pcm.Samples.data()), data);
  WriteFileBytes(Path, w);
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
    // A chunk size larger than the rest of the file is cut to the bytes present; the loop
    // condition keeps the subtraction from wrapping.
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
      return Out.Channels > 0;
    }
    // Chunks are padded to an even length: a body at 20 with size 5 puts the next header at 26.
    at = body + size + (size & 1);
  }
  return false;
}

namespace {

// One channel as doubles (the mix of both when Mix is set).
std::vector<double> ChannelOf(const TPcm& P, int Channel, bool Mix) {
  std::vector<double> out(P.Frames());
  // Asking a mono signal for channel 1 gives channel 0. Mix reads two samples per frame, so it
  // needs a stereo P.
  const int ch = std::min(Channel, P.Channels - 1);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = Mix ? (P.Samples[i * 2] + P.Samples[i * 2 + 1]) / 2.0
                 : P.Samples[i * P.Channels + static_cast<std::size_t>(ch)];
  }
  return out;
}

// Compares S[i] with D[i + Lag], normalised so that a change of volume doesn't matter. Silence or
// an empty range gives 0.
double Correlate(const std::vector<double>& S, const std::vector<double>& D, long Lag,
                 std::size_t From, std::size_t Count) {
  const std::size_t lag = static_cast<std::size_t>(Lag);
  if (D.size() <= lag) {
    return 0;
  }
  const std::size_t end = std::min({From + Count, S.size(), D.size() - lag});
  const double* s = S.data();
  const double* d = D.data() + lag;
  double sd = 0, ss = 0, dd = 0;
  for (std::size_t i = From; i < end; ++i) {
    sd += s[i] * d[i];
    ss += s[i] * s[i];
    dd += d[i] * d[i];
  }
  return ss > 0 && dd > 0 ? sd / std::sqrt(ss * dd) : 0;
}

} // namespace

// Finds the lag on a short window from the middle of the source, which keeps the search cheap,
// then scores that lag over the whole overlap. Only delays of the decoded signal are tried. A mono
// decode of a stereo source is compared with the average of both channels.
TMatch Align(const TPcm& Source, const TPcm& Decoded, int Channel, long MaxLag) {
  const bool mix = Decoded.Channels == 1 && Source.Channels == 2;
  const std::vector<double> s = ChannelOf(Source, Channel, mix);
  const std::vector<double> d = ChannelOf(Decoded, Channel, false);
  const std::size_t n = s.size();
  const std::size_t from = n / 2, count = std::min<std::size_t>(1024, n / 4);
  TMatch best;
  // Below any possible correlation, so lag 0 is always accepted first; on a tie the smaller lag
  // stays.
  best.Correlation = -2;
  for (long lag = 0; lag <= MaxLag; ++lag) {
    const double c = Correlate(s, d, lag, from, count);
    if (c > best.Correlation) {
      best.Correlation = c;
      best.Lag = lag;
    }
  }
  best.Correlation = Correlate(s, d, best.Lag, 0, n);
  return best;
}

// From counts frames, not samples. A start at or past the end gives 0.
double TailRms(const TPcm& Decoded, std::size_t From) {
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = From * Decoded.Channels; i < Decoded.Samples.size(); ++i) {
    const double v = Decoded.Samples[i];
    sum += v * v;
    ++count;
  }
  return count ? std::sqrt(sum / count) : 0;
}

double Rms(const TPcm& Pcm) {
  return TailRms(Pcm, 0);
}

TFrameWalk WalkFrames(const std::string& Bytes) {
  TFrameWalk w;
  std::size_t at = 0;
  const auto* d = reinterpret_cast<const std::uint8_t*>(Bytes.data());
  static const int kBitrate[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const int kRate[] = {44100, 48000, 32000};
  // An ID3v2 tag in front: its size is four 7-bit bytes, a footer adds ten.
  if (Bytes.size() >= 10 && Bytes.compare(0, 3, "ID3") == 0) {
    // Ten header bytes plus the size: size bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so the frames
    // start at 267.
    at = 10 + ((std::size_t(d[6] & 0x7F) << 21) | (std::size_t(d[7] & 0x7F) << 14) |
               (std::size_t(d[8] & 0x7F) << 7) | std::size_t(d[9] & 0x7F));
    at += (d[5] & 0x10) ? 10 : 0;
  }
  while (at + 4 <= Bytes.size()) {
    const std::uint8_t* p = d + at;
    // MPEG-1 layer 3 only: what these encoders write at 32, 44.1 and 48 kHz.
    if (p[0] != 0xFF || (p[1] & 0xFE) != 0xFA) {
      break;
    }
    const int bi = p[2] >> 4, ri = (p[2] >> 2) & 3;
    if (bi == 0 || bi == 15 || ri == 3) {
      break;
    }
    // At 128 kbit/s and 44100 Hz the integer division gives 417 bytes, or 418 with the padding bit
    // set.
    const std::size_t len = 144 * kBitrate[bi] * 1000 / kRate[ri] + ((p[2] >> 1) & 1);
    if (at + len > Bytes.size()) {
      // A cut-off last frame isn't counted, so End stays at its start and Exact becomes false.
      break;
    }
    if (w.Frames == 0) {
      // Taken from the first frame only; later frames may differ unnoticed.
      w.Rate = kRate[ri];
      w.Bitrate = kBitrate[bi];
      w.Mode = p[3] >> 6;
    }
    ++w.Frames;
    at += len;
  }
  w.End = at;
  w.Exact = w.Frames > 0 && at == Bytes.size();
  return w;
}

TChainRig::TChainRig(encoders::TMMEncoderFrame* Encoder, const std::string& Source) {
  Reader.Wave().SetFileName(Source);
  Pump.SetInput(&Reader);
  // In bytes: 576 stereo or 1152 mono frames of 16-bit samples.
  Pump.SetBufferSize(2304);
  Pump.SetOutput(Encoder);
  Pump.OnStart = [this](audio::TMMDSPComponent*) { Events.push_back("start"); };
  Pump.OnStop = [this](audio::TMMDSPComponent*) {
    // Recorded before Close, so "stop" precedes "close" even if closing reports at once.
    Events.push_back("stop");
    Pump.Close(); // as the shell does
  };
  Pump.OnClose = [this](audio::TMMDSPComponent*) { Events.push_back("close"); };
}

// Returns false if the pump is still open after 60 seconds. It relies on the handler above to
// close the pump once it stops.
bool TChainRig::WaitClosed() {
  return platform::MainThread::WaitUntil([&] { return !Pump.IsOpened(); },
                                         std::chrono::seconds(60));
}

bool TChainRig::Run() {
  Pump.Start();
  return WaitClosed();
}

} // namespace brimla::test
