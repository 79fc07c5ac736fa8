#include "audio/MMACMStream.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <soxr.h>

namespace brimla::audio {

namespace acm {

bool CanOpen(const TFormatInfo& Src, const TFormatInfo& Dst) {
  // Nothing encodes, and a destination is always a plain tag.
  if (!Dst.IsLinear() || Dst.Tag == WAVE_FORMAT_EXTENSIBLE) {
    return false;
  }
  if (!Src.IsLinear()) {
    // Decoders keep channels and rate; the rest is a linear stream's job.
    return Src.Channels == Dst.Channels && Src.Rate == Dst.Rate;
  }
  // Mono and stereo map onto each other; more channels mix down to either.
  return Src.Channels == Dst.Channels || Dst.Channels <= 2;
}

namespace {

// Mixes InCh > 2 channels down to one or two. Six channels are taken in the
// WAVE order of 5.1 (front left, front right, centre, LFE, back left, back
// right): centre and back channels join their side at -3 dB, the LFE is left
// out. Other counts: even channels to the left, odd ones to the right.
void MixDown(const double* In, uint32_t Frames, uint16_t InCh, double* Out, uint16_t OutCh) {
  constexpr double k3dB = 0.7071067811865476;
  for (uint32_t i = 0; i < Frames; ++i) {
    const double* f = In + static_cast<size_t>(i) * InCh;
    double l = 0, r = 0;
    if (InCh == 6) {
      l = (f[0] + k3dB * f[2] + k3dB * f[4]) / (1 + 2 * k3dB);
      r = (f[1] + k3dB * f[2] + k3dB * f[5]) / (1 + 2 * k3dB);
    } else {
      int nl = 0, nr = 0;
      for (uint16_t c = 0; c < InCh; ++c) {
        if (c % 2 == 0) {
          l += f[c];
          ++nl;
        } else {
          r += f[c];
          ++nr;
        }
      }
      l /= nl;
      r /= nr;
    }
    if (OutCh == 2) {
      Out[2 * i] = l;
      Out[2 * i + 1] = r;
    } else {
      Out[i] = (l + r) * 0.5;
    }
  }
}

// Mono <-> stereo mapping and mixing down; equal counts copy.
void Mix(const double* In, uint32_t Frames, uint16_t InCh, double* Out, uint16_t OutCh) {
  if (InCh == OutCh) {
    std::copy(In, In + static_cast<size_t>(Frames) * InCh, Out);
  } else if (InCh > 2) {
    MixDown(In, Frames, InCh, Out, OutCh);
  } else if (InCh == 2) {
    for (uint32_t i = 0; i < Frames; ++i) {
      Out[i] = (In[2 * i] + In[2 * i + 1]) * 0.5;
    }
  } else {
    for (uint32_t i = 0; i < Frames; ++i) {
      Out[2 * i] = Out[2 * i + 1] = In[i];
    }
  }
}

} // namespace

} // namespace acm

using acm::TSampleKind;

TACMStream::TACMStream(const acm::TFormatInfo& Src, const acm::TFormatInfo& Dst, bool HighQuality)
    : FSrc(Src), FDst(Dst), FResample(Src.Rate != Dst.Rate),
      FMidCh(FResample ? std::min(Src.Channels, Dst.Channels) : Dst.Channels),
      FRatio(static_cast<double>(Dst.Rate) / Src.Rate),
      FUnitFrames(Src.IsAdpcm() ? Src.FramesPerBlock : kChunkFrames) {
  const size_t unit = FUnitFrames;
  if (Src.IsAdpcm()) {
    FPcm16.resize(unit * Src.Channels);
  }
  FIn.resize(unit * Src.Channels);
  if (Src.Channels != FMidCh) {
    FMid.resize(unit * FMidCh);
  }
  if (FResample) {
    FMid.resize(unit * FMidCh);
    FOut.resize(static_cast<size_t>(kOutFrames) * FMidCh);
    if (Dst.Channels != FMidCh) {
      FMix.resize(static_cast<size_t>(kOutFrames) * Dst.Channels);
    }
    soxr_error_t err = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t q = soxr_quality_spec(HighQuality ? SOXR_HQ : SOXR_LQ, 0);
    const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    FSoxr = soxr_create(Src.Rate, Dst.Rate, FMidCh, &err, &io, &q, &rt);
    if (err || !FSoxr) {
      soxr_delete(FSoxr);
      throw std::runtime_error("resampler");
    }
  }
}

TACMStream::~TACMStream() {
  Magic = 0;
  soxr_delete(FSoxr);
}

void TACMStream::ResetState() {
  FPending = 0;
  FPendingPos = 0;
  FEndSignalled = false;
  if (FSoxr) {
    soxr_clear(FSoxr);
  }
}

uint64_t TACMStream::DestinationFor(uint64_t SrcBytes) const {
  uint64_t frames;
  if (FSrc.IsAdpcm()) {
    // A short final block still decodes to up to a block's frames.
    frames = (SrcBytes + FSrc.BlockAlign - 1) / FSrc.BlockAlign * FSrc.FramesPerBlock;
  } else {
    frames = SrcBytes / FSrc.BlockAlign;
  }
  if (FResample) {
    // Room for the resampler handing out a little of what it held back.
    frames = static_cast<uint64_t>(std::ceil(static_cast<double>(frames) * FRatio)) + 64;
  }
  return frames * FDst.BlockAlign;
}

uint64_t TACMStream::SourceFor(uint64_t DstBytes) const {
  uint64_t frames = DstBytes / FDst.BlockAlign;
  if (FResample) {
    frames = static_cast<uint64_t>(std::floor(static_cast<double>(frames) / FRatio));
  }
  if (FSrc.IsAdpcm()) {
    return frames / FSrc.FramesPerBlock * FSrc.BlockAlign;
  }
  return frames * FSrc.BlockAlign;
}

bool TACMStream::NextUnit(const uint8_t* Src, uint32_t Avail, bool End, uint32_t MaxFrames,
                          uint32_t& Bytes, uint32_t& Frames) const {
  if (FSrc.IsAdpcm()) {
    if (Avail >= FSrc.BlockAlign) {
      Bytes = FSrc.BlockAlign;
    } else if (End && Avail > 0) {
      Bytes = Avail;
    } else {
      return false;
    }
    // The decoders derive a short block's frame count the same way.
    const uint32_t ch = FSrc.Channels;
    if (FSrc.Kind == TSampleKind::ImaAdpcm) {
      Frames =
          Bytes < 4 * ch ? 0 : std::min(FSrc.FramesPerBlock, 1 + (Bytes - 4 * ch) / (4 * ch) * 8);
    } else {
      Frames = Bytes < 7 * ch ? 0 : std::min(FSrc.FramesPerBlock, 2 + (Bytes - 7 * ch) * 2 / ch);
    }
    (void)Src;
    return Frames <= MaxFrames;
  }
  Frames = std::min({Avail / FSrc.BlockAlign, FUnitFrames, MaxFrames});
  Bytes = Frames * FSrc.BlockAlign;
  return Frames > 0;
}

uint32_t TACMStream::Decode(const uint8_t* Src, uint32_t Bytes, uint32_t Frames) {
  const uint32_t samples = Frames * FSrc.Channels;
  switch (FSrc.Kind) {
  case TSampleKind::Int:
  case TSampleKind::Float:
    acm::LinearToNormal(FSrc, Src, samples, FIn.data());
    break;
  case TSampleKind::ALaw:
    for (uint32_t i = 0; i < samples; ++i) {
      FIn[i] = acm::ALawToLinear(Src[i]) * (1.0 / 32768);
    }
    break;
  case TSampleKind::MuLaw:
    for (uint32_t i = 0; i < samples; ++i) {
      FIn[i] = acm::MuLawToLinear(Src[i]) * (1.0 / 32768);
    }
    break;
  case TSampleKind::ImaAdpcm:
  case TSampleKind::MsAdpcm: {
    const uint32_t got = FSrc.Kind == TSampleKind::ImaAdpcm
                             ? acm::DecodeImaBlock(FSrc, Src, Bytes, FPcm16.data())
                             : acm::DecodeMsAdpcmBlock(FSrc, Src, Bytes, FPcm16.data());
    Frames = std::min(got, Frames);
    for (uint32_t i = 0; i < Frames * FSrc.Channels; ++i) {
      FIn[i] = FPcm16[i] * (1.0 / 32768);
    }
    break;
  }
  }
  return Frames;
}

void TACMStream::Emit(const double* In, uint32_t Frames, uint16_t InCh, uint8_t* Dst) {
  if (InCh != FDst.Channels) {
    acm::Mix(In, Frames, InCh, FMix.data(), FDst.Channels);
    In = FMix.data();
  }
  acm::NormalToLinear(In, Frames * FDst.Channels, FDst.Kind, FDst.Bits, Dst);
}

void TACMStream::Convert(ACMSTREAMHEADER& H, uint32_t Flags) {
  if (Flags & ACM_STREAMCONVERTF_START) {
    ResetState();
  }
  H.cbSrcLengthUsed = 0;
  H.cbDstLengthUsed = 0;
  const bool end = (Flags & ACM_STREAMCONVERTF_END) != 0;
  if (FResample) {
    ConvertResampled(H, end);
  } else {
    ConvertDirect(H, end);
  }
}

void TACMStream::ConvertDirect(ACMSTREAMHEADER& H, bool End) {
  const uint32_t dstFrames = H.cbDstLength / FDst.BlockAlign;
  uint32_t used = 0;
  uint32_t out = 0;
  for (;;) {
    const uint32_t avail = H.cbSrcLength - used;
    uint32_t bytes = 0;
    uint32_t frames = 0;
    if (!NextUnit(H.pbSrc + used, avail, End, dstFrames - out, bytes, frames)) {
      break;
    }
    if (frames > 0) {
      frames = Decode(H.pbSrc + used, bytes, frames);
      const double* mid = FIn.data();
      if (FSrc.Channels != FDst.Channels) {
        acm::Mix(FIn.data(), frames, FSrc.Channels, FMid.data(), FDst.Channels);
        mid = FMid.data();
      }
      acm::NormalToLinear(mid, frames * FDst.Channels, FDst.Kind, FDst.Bits,
                          H.pbDst + static_cast<size_t>(out) * FDst.BlockAlign);
    }
    used += bytes;
    out += frames;
  }
  // The input has ended: a partial sample frame can never be completed.
  if (End && !FSrc.IsAdpcm() && H.cbSrcLength - used < FSrc.BlockAlign) {
    used = H.cbSrcLength;
  }
  H.cbSrcLengthUsed = used;
  H.cbDstLengthUsed = out * FDst.BlockAlign;
}

void TACMStream::ConvertResampled(ACMSTREAMHEADER& H, bool End) {
  const uint32_t dstFrames = H.cbDstLength / FDst.BlockAlign;
  uint32_t used = 0;
  uint32_t out = 0;
  // New input after a drained or abandoned end starts a new signal.
  if (FEndSignalled && H.cbSrcLength >= FSrc.BlockAlign) {
    ResetState();
  }
  auto emit = [&](size_t got) {
    Emit(FOut.data(), static_cast<uint32_t>(got), FMidCh,
         H.pbDst + static_cast<size_t>(out) * FDst.BlockAlign);
    out += static_cast<uint32_t>(got);
  };
  while (out < dstFrames) {
    const size_t olen = std::min(dstFrames - out, kOutFrames);
    size_t idone = 0;
    size_t odone = 0;
    if (FPending > 0) {
      const double* in = FMid.data() + static_cast<size_t>(FPendingPos) * FMidCh;
      if (soxr_process(FSoxr, in, FPending, &idone, FOut.data(), olen, &odone)) {
        break;
      }
      FPending -= static_cast<uint32_t>(idone);
      FPendingPos += static_cast<uint32_t>(idone);
      emit(odone);
      if (idone == 0 && odone == 0) {
        break; // no progress is possible; never spin
      }
      continue;
    }
    uint32_t bytes = 0;
    uint32_t frames = 0;
    if (!FEndSignalled &&
        NextUnit(H.pbSrc + used, H.cbSrcLength - used, End, UINT32_MAX, bytes, frames)) {
      if (frames > 0) {
        frames = Decode(H.pbSrc + used, bytes, frames);
        if (FSrc.Channels != FMidCh) {
          acm::Mix(FIn.data(), frames, FSrc.Channels, FMid.data(), FMidCh);
        } else {
          std::copy(FIn.begin(), FIn.begin() + static_cast<size_t>(frames) * FMidCh, FMid.begin());
        }
        FPending = frames;
        FPendingPos = 0;
      }
      used += bytes;
      continue;
    }
    if (End) {
      // No input left: the first call tells the resampler, every call drains.
      if (soxr_process(FSoxr, nullptr, 0, nullptr, FOut.data(), olen, &odone)) {
        break;
      }
      FEndSignalled = true;
      emit(odone);
      if (odone == 0) {
        ResetState(); // drained: ready for a new signal
        break;
      }
      continue;
    }
    // Hand out what the resampler already holds, without ending the signal.
    if (soxr_process(FSoxr, FMid.data(), 0, nullptr, FOut.data(), olen, &odone)) {
      break;
    }
    emit(odone);
    if (odone == 0) {
      break;
    }
  }
  if (End && !FSrc.IsAdpcm() && H.cbSrcLength - used < FSrc.BlockAlign) {
    used = H.cbSrcLength;
  }
  H.cbSrcLengthUsed = used;
  H.cbDstLengthUsed = out * FDst.BlockAlign;
}

} // namespace brimla::audio
