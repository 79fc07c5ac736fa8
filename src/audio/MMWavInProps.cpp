// The wave input's properties: the recording format, the record-time limit
// in its time format, and what a device can record.
#include "audio/MMWavIn.h"

#include <algorithm>

namespace brimla::audio {

using namespace platform;

// Both enums count from 0, so adding 1 gives the real figures: ordinal 1 in each yields (1 + 1) *
// 8 = 16 bits and 2 channels. The result goes through SetWaveFormat, which also renews the byte
// limit.
void TMMCustomWaveIn::RebuildFormat() {
  WAVEFORMATEX f;
  MakePCMFormat(f, (static_cast<int>(FBitLength) + 1) * 8, static_cast<int>(FMode) + 1,
                FSampleRate);
  SetWaveFormat(&f);
}

// Mode and bit length: one of two values each; anything else changes nothing.
template <class T>
void TMMCustomWaveIn::SetFormatPart(T& Part, T Value) {
  RefuseWhileOpen();
  if (static_cast<int>(Value) < 0 || static_cast<int>(Value) >= 2) {
    return;
  }
  Part = Value;
  RebuildFormat();
}

void TMMCustomWaveIn::SetMode(TMMMode Value) {
  SetFormatPart(FMode, Value);
}

void TMMCustomWaveIn::SetBitLength(TMMBits Value) {
  SetFormatPart(FBitLength, Value);
}

void TMMCustomWaveIn::SetSampleRate(int32_t Value) {
  RefuseWhileOpen();
  // Out-of-range rates are pulled to the nearest bound instead of refused: 4000 becomes 8000.
  FSampleRate = std::clamp<int32_t>(Value, 8000, 100000);
  RebuildFormat();
}

void TMMCustomWaveIn::SetWaveFormat(const WAVEFORMATEX* Format) {
  // The own format sent again (after loading) only travels on.
  if (Format != GetWaveFormat()) {
    // The comparison is by pointer, so a separate copy with equal contents still closes the
    // device. This comes before the base class takes the new format.
    CloseDevice();
  }
  // Inverse of RebuildFormat: 16 bits stereo gives 16 / 8 - 1 = 1 and 2 - 1 = 1. A format that
  // fails the PCM check leaves the three properties as they were.
  if (Format != GetWaveFormat() && IsValidPCM(Format)) {
    FSampleRate = static_cast<int32_t>(Format->nSamplesPerSec);
    FBitLength = static_cast<TMMBits>(Format->wBitsPerSample / 8 - 1);
    FMode = static_cast<TMMMode>(Format->nChannels - 1);
  }
  TMMDSPComponent::SetWaveFormat(Format);
  // The limit in bytes depends on the rate and block size, so it is derived again once the new
  // format is in place.
  FByteLimit = CalcByteLimit();
}

void TMMCustomWaveIn::SetTimeFormat(TMMTimeFormats Value) {
  if (Value == FTimeFormat) {
    return;
  }
  // The byte limit is the reference and stays unchanged; only its expression in the new unit is
  // computed. A negative time means no limit and needs no conversion.
  if (FMaxRecordTime >= 0) {
    const WAVEFORMATEX* f = GetWaveFormat();
    switch (Value) {
    case TMMTimeFormats::tfMillisecond:
      FMaxRecordTime = f ? wioBytesToTime(f, FByteLimit) : FByteLimit;
      break;
    case TMMTimeFormats::tfSample:
      FMaxRecordTime = f ? wioBytesToSamples(f, FByteLimit) : FByteLimit;
      break;
    case TMMTimeFormats::tfByte:
      FMaxRecordTime = FByteLimit;
      break;
    }
  }
  FTimeFormat = Value;
}

void TMMCustomWaveIn::SetMaxRecordTime(int64_t Value) {
  FMaxRecordTime = Value;
  FByteLimit = CalcByteLimit();
}

int64_t TMMCustomWaveIn::CalcByteLimit() const {
  const WAVEFORMATEX* f = GetWaveFormat();
  if (FMaxRecordTime < 0 || !f) {
    return INT32_MAX;
  }
  int64_t limit = INT32_MAX;
  switch (FTimeFormat) {
  case TMMTimeFormats::tfMillisecond:
    // A zero rate cannot be converted; -1 falls into the range check below and ends as INT32_MAX.
    limit = f->nAvgBytesPerSec ? wioTimeToBytes(f, FMaxRecordTime) : -1;
    break;
  case TMMTimeFormats::tfSample:
    limit = f->nSamplesPerSec ? wioSamplesToBytes(f, FMaxRecordTime) : -1;
    break;
  case TMMTimeFormats::tfByte:
    limit = FMaxRecordTime;
    break;
  }
  if (limit < 0 || limit > INT32_MAX) {
    limit = INT32_MAX;
  }
  // Rounds down to whole blocks, the capped value included: with 4-byte blocks 2147483647 becomes
  // 2147483644.
  if (f->nBlockAlign > 1) {
    limit -= limit % f->nBlockAlign;
  }
  return limit;
}

uint64_t TMMCustomWaveIn::Overruns() const {
  HWAVEIN h = FHandle.load();
  // The live count comes from the driver while a handle exists, otherwise the stored one is
  // returned.
  if (h && FDriver.GetOverruns) {
    return FDriver.GetOverruns(h);
  }
  return FLastOverruns;
}

bool TMMCustomWaveIn::KeepStreamOnClose(bool AtOnce) {
  HWAVEIN h = FHandle.load();
  if (!h || !FDriver.KeepStream || !FState.Has(ds::Run)) {
    return false;
  }
  return FDriver.KeepStream(h, AtOnce) == MMSYSERR_NOERROR;
}

void TMMCustomWaveIn::SetDeliveryBatch(uint32_t Ms) {
  FBatchMs = Ms;
  HWAVEIN h = FHandle.load();
  if (h && FDriver.SetBatch) {
    FDriver.SetBatch(h, Ms);
  }
}

bool TMMCustomWaveIn::CanRecordFormat(TMMDeviceId DeviceID, const WAVEFORMATEX* F) {
  if (FormatQueryResult(DeviceID, F) != MMSYSERR_NOERROR) {
    return false;
  }
  if (F->wFormatTag == WAVE_FORMAT_PCM) {
    WAVEINCAPS caps;
    if (!DeviceCaps(DeviceID, caps)) {
      return false;
    }
    uint32_t rate = F->nSamplesPerSec & 0xFFFF;
    int band = 0;
    if (rate >= 8000 && rate <= 11025) {
      band = 1;
    } else if (rate >= 11026 && rate <= 22050) {
      band = 2;
    } else if (rate >= 22051 && rate <= 48000) {
      band = 4;
    }
    // 44100 lies in the third range and gives band 4. A flag of 0 skips the capability test,
    // leaving the format query's answer to decide.
    uint32_t flag = WaveCapsFlag(band, F->nChannels, F->wBitsPerSample);
    // No formats at all: the device could not be probed (another stream
    // holds it); the driver's answer to the query stands.
    if (flag && caps.dwFormats != 0 && !(caps.dwFormats & flag)) {
      return false;
    }
  }
  return true;
}

} // namespace brimla::audio
