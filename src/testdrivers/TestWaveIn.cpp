/*
 * Simulates a capture device that fills queued buffers with a chosen signal. AddBuffer queues the
 * headers, and once Start has run, ClockStep has Fill write into the head of the queue and returns
 * a full header with WIM_DATA. Tick and the base's clock thread both go through ClockStep, so
 * manual and real-time runs share one path. Stop, Reset and Disappear halt the device before they
 * give buffers back: Stop only a partly filled one, the other two the whole queue.
 */
#include "testdrivers/TestWaveIn.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace brimla::platform {

TTestWaveIn::TTestWaveIn() : TTestWaveDriver("Test capture") {}

TTestWaveIn::~TTestWaveIn() {
  // Once this destructor has ended, ClockRuns and ClockStep are pure virtual again, and a
  // std::thread destroyed while still joinable terminates the program.
  SetRealTime(false);
}

TWaveInDriver TTestWaveIn::Table() {
  TWaveInDriver t;
  FillTable<TWaveInDriver, WAVEINCAPS>(t);
  t.Open = [this](HWAVEIN* D, int32_t Id, const WAVEFORMATEX* F, TWaveInProc Cb, uintptr_t Inst,
                  uint32_t Flags) { return Open(D, Id, F, Cb, Inst, Flags); };
  t.Close = [this](HWAVEIN D) { return Close(D); };
  t.AddBuffer = [this](HWAVEIN D, ChainHeader* H) { return AddBuffer(D, H); };
  t.Start = [this](HWAVEIN D) { return Start(D); };
  t.Stop = [this](HWAVEIN D) { return Stop(D); };
  t.Reset = [this](HWAVEIN D) { return Reset(D); };
  t.GetPosition = [this](HWAVEIN D, MMTIME* T) { return GetPosition(D, T); };
  return t;
}

void TTestWaveIn::SetSilence() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FSignal = TSignal::Silence;
}

void TTestWaveIn::SetTone(double Hz, double Amplitude) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FSignal = TSignal::Tone;
  FHz = Hz;
  FAmplitude = Amplitude;
}

void TTestWaveIn::SetNoise(uint32_t Seed, double Amplitude) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FSignal = TSignal::Noise;
  // The shifts and XORs in Fill can never leave a state of 0, so a seed of 0 becomes 1.
  FNoiseState = Seed ? Seed : 1;
  FAmplitude = Amplitude;
}

void TTestWaveIn::SetSamples(std::string Bytes, bool Loop) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // FSignalPos is not reset: bytes set when a recording has produced 1000 bytes are read from
  // index 1000 on, not from their start.
  FSignal = TSignal::Samples;
  FSamples = std::move(Bytes);
  FLoop = Loop;
}

void TTestWaveIn::SetReportedPosition(std::optional<uint32_t> Samples) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FReportedPosition = Samples;
}

bool TTestWaveIn::Running() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FRunning;
}

uint64_t TTestWaveIn::FramesCaptured() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FFrames;
}

std::string TTestWaveIn::Produced() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FProduced;
}

void TTestWaveIn::Fill(char* Dst, uint32_t Bytes) {
  const uint32_t bits = FFormat.wBitsPerSample;
  // The fallbacks to 1 here and below keep the divisions in Fill defined when a format field is 0
  // or has fewer than 8 bits.
  const uint32_t bytesPerSample = bits / 8 ? bits / 8 : 1;
  const uint32_t channels = FFormat.nChannels ? FFormat.nChannels : 1;
  const double rate = FFormat.nSamplesPerSec ? FFormat.nSamplesPerSec : 1;
  for (uint32_t i = 0; i < Bytes; ++i) {
    uint64_t pos = FSignalPos + i;
    uint8_t out = 0;
    switch (FSignal) {
    case TSignal::Samples:
      // With 10 bytes and pos 12, a loop reads byte 2; without it the output is silence. The test
      // for empty also guards the modulo.
      if (!FSamples.empty() && (FLoop || pos < FSamples.size())) {
        out = static_cast<uint8_t>(FSamples[pos % FSamples.size()]);
      } else {
        out = bits == 8 ? 0x80 : 0;
      }
      break;
    case TSignal::Silence:
      // 8-bit PCM is unsigned with its middle at 0x80; wider samples are signed and silent at 0.
      out = bits == 8 ? 0x80 : 0;
      break;
    case TSignal::Tone:
    case TSignal::Noise: {
      // Whole samples are computed at their first byte and kept for the rest.
      uint64_t sampleIndex = pos / bytesPerSample;
      uint32_t byteInSample = static_cast<uint32_t>(pos % bytesPerSample);
      double v;
      if (FSignal == TSignal::Tone) {
        // Dividing by channels gives the channels of a frame the same time, hence the same tone.
        // In 16-bit stereo, pos 6 is sample 3, which belongs to frame 1.
        double t = static_cast<double>(sampleIndex / channels) / rate;
        v = FAmplitude * std::sin(2 * M_PI * FHz * t);
      } else {
        if (byteInSample == 0) {
          FNoiseState ^= FNoiseState << 13;
          FNoiseState ^= FNoiseState >> 17;
          FNoiseState ^= FNoiseState << 5;
        }
        // Maps the 32-bit state to about -1..1 before scaling: 2147483648 gives 0.
        v = FAmplitude * (static_cast<double>(FNoiseState) / 2147483648.0 - 1.0);
      }
      if (bits == 8) {
        // For v within -1..1 the result stays within 1..255; 0.5 gives 192.
        out = static_cast<uint8_t>(std::lround(128 + v * 127));
      } else {
        auto s = static_cast<int16_t>(std::lround(v * 32767));
        auto u = static_cast<uint16_t>(s);
        // Low byte first: v = 0.5 gives 16384, or 0x4000, written as 00 and then 40.
        out = static_cast<uint8_t>(byteInSample == 0 ? (u & 0xFF) : (u >> 8));
      }
      break;
    }
    }
    Dst[i] = static_cast<char>(out);
  }
  if (FKeepProduced) {
    FProduced.append(Dst, Bytes);
  }
  FSignalPos += Bytes;
}

uint32_t TTestWaveIn::Tick(uint32_t Bytes) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return ClockStep(Bytes);
}

uint32_t TTestWaveIn::ClockStep(uint32_t Bytes) {
  if (!FOpen || !FRunning || FQueue.empty()) {
    return 0;
  }
  ChainHeader* h = FQueue.front();
  uint32_t align = FFormat.nBlockAlign ? FFormat.nBlockAlign : 1;
  uint32_t room = h->dwBufferLength - h->dwBytesRecorded;
  room -= room % align;
  // Only whole blocks are written. With 4-byte blocks and enough room, Bytes = 10 writes 8, and
  // Bytes = 3 writes nothing.
  uint32_t n = Bytes == 0 ? room : std::min(room, Bytes - Bytes % align);
  Fill(h->lpData + h->dwBytesRecorded, n);
  h->dwBytesRecorded += n;
  FFrames += n / align;
  uint32_t left = h->dwBufferLength - h->dwBytesRecorded;
  // A rest shorter than a block can never be filled, so the buffer counts as full: one of 1002
  // bytes with 4-byte blocks comes back with 1000 recorded.
  if (left < align) {
    FQueue.pop_front();
    Return(h, WIM_DATA);
  }
  return n;
}

void TTestWaveIn::Disappear(MMRESULT Err) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (!FOpen) {
    return;
  }
  // Set before the buffers go back, so a callback that queues its buffer again gets
  // MMSYSERR_NODRIVER. Otherwise ReturnAll would keep finding new entries.
  FFailed = true;
  FRunning = false;
  ReturnAll(WIM_DATA);
  Notify(WIM_ERROR, Err);
}

MMRESULT TTestWaveIn::Open(HWAVEIN* Device, int32_t DeviceID, const WAVEFORMATEX* F,
                           TWaveInProc Callback, uintptr_t Instance, uint32_t Flags) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  MMRESULT r = OpenChecks(Device, DeviceID, F, Flags);
  // A successful query leaves here too, without disturbing a recording in progress.
  if (r != MMSYSERR_NOERROR || (Flags & WAVE_FORMAT_QUERY)) {
    return r;
  }
  // Reset before Opened, whose notification may already call Start; clearing FRunning afterwards
  // would undo that.
  FRunning = false;
  FFailed = false;
  FSignalPos = 0;
  FProduced.clear();
  Opened(Device, WIM_OPEN, DeviceID, F, Callback, Instance, Flags);
  return MMSYSERR_NOERROR;
}

MMRESULT TTestWaveIn::Close(HWAVEIN Device) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Check("Close", Device)) {
    return r;
  }
  // The client must get its buffers back first, usually through Reset. A refused close changes
  // nothing, so the device may even go on running.
  if (!FQueue.empty()) {
    return WAVERR_STILLPLAYING;
  }
  FRunning = false;
  Closed(WIM_CLOSE, !FNoCloseNote);
  return MMSYSERR_NOERROR;
}

MMRESULT TTestWaveIn::AddBuffer(HWAVEIN Device, ChainHeader* H) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  MMRESULT r = Enqueue("AddBuffer", Device, H, FFailed);
  if (r == MMSYSERR_NOERROR) {
    // Done under the same lock as the queueing, so the clock cannot see the old count and continue
    // behind the bytes of the last round.
    H->dwBytesRecorded = 0;
  }
  return r;
}

MMRESULT TTestWaveIn::Start(HWAVEIN Device) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Check("Start", Device)) {
    return r;
  }
  FRunning = true;
  FWakeup.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT TTestWaveIn::Stop(HWAVEIN Device) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Check("Stop", Device)) {
    return r;
  }
  FRunning = false;
  // Only a header that already holds data goes back. Empty ones stay queued for the next Start,
  // and the position is kept.
  if (!FQueue.empty() && FQueue.front()->dwBytesRecorded > 0) {
    ChainHeader* h = FQueue.front();
    FQueue.pop_front();
    Return(h, WIM_DATA);
  }
  return MMSYSERR_NOERROR;
}

MMRESULT TTestWaveIn::Reset(HWAVEIN Device) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Check("Reset", Device)) {
    return r;
  }
  FRunning = false;
  ReturnAll(WIM_DATA);
  // Only the position starts again from 0; FSignalPos and FProduced run on until the next Open.
  FFrames = 0;
  return MMSYSERR_NOERROR;
}

MMRESULT TTestWaveIn::GetPosition(HWAVEIN Device, MMTIME* T) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // The override replaces the frame count for this call alone, not for FramesCaptured, and is
  // still converted when bytes are asked for.
  return Position(Device, T, FReportedPosition ? *FReportedPosition : FFrames);
}

} // namespace brimla::platform
