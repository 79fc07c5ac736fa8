/*
 * Drives one libmp3lame encoder from its settings to its tag frame, and puts such a frame into a
 * finished file. Init must succeed before the encoder is used; the channel count it stores decides
 * how Encode splits a sample count and how large a chunk is. Encode takes the audio piece by
 * piece, Flush ends it, and TagFrame is read after Flush while the encoder is still open. The
 * destructor closes the encoder.
 */
#include "LameStream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brimla::plugins {

namespace {
constexpr std::uint32_t kMpegRates[] = {8000,  11025, 12000, 16000, 22050,
                                        24000, 32000, 44100, 48000};

std::uint32_t ReadBE32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         p[3];
}
std::uint32_t ReadLE32(const std::uint8_t* p) {
  return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

// Where the MP3 frames of the file begin: after an ID3v2 tag, or at the data
// chunk of a RIFF WAVE container; -1 when the file is too short to tell.
long FirstFrameOffset(std::FILE* F) {
  std::uint8_t head[12];
  if (std::fseek(F, 0, SEEK_SET) != 0 || std::fread(head, 1, 12, F) != 12) {
    return -1;
  }
  if (std::memcmp(head, "ID3", 3) == 0) {
    // Each size byte carries seven bits: 00 00 02 01 gives 2 * 128 + 1 = 257, so the frames start
    // at 10 + 257 = 267, or at 277 when flag 0x10 announces a footer.
    long size = ((head[6] & 0x7F) << 21) | ((head[7] & 0x7F) << 14) | ((head[8] & 0x7F) << 7) |
                (head[9] & 0x7F);
    return 10 + size + ((head[5] & 0x10) ? 10 : 0);
  }
  if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
    long pos = 12;
    std::uint8_t chunk[8];
    while (std::fseek(F, pos, SEEK_SET) == 0 && std::fread(chunk, 1, 8, F) == 8) {
      std::uint32_t size = ReadLE32(chunk + 4);
      if (std::memcmp(chunk, "data", 4) == 0) {
        return pos + 8;
      }
      // RIFF pads odd chunks with a byte their size leaves out: a 5-byte chunk at 12 puts the next
      // header at 12 + 8 + 5 + 1 = 26.
      pos += 8 + static_cast<long>(size) + (size & 1);
    }
    return -1;
  }
  return 0;
}
} // namespace

bool IsMpegSampleRate(std::uint32_t Rate) {
  for (std::uint32_t r : kMpegRates) {
    if (r == Rate) {
      return true;
    }
  }
  return false;
}

std::uint32_t NearestMpegSampleRate(std::uint32_t Rate) {
  std::uint32_t best = kMpegRates[0];
  for (std::uint32_t r : kMpegRates) {
    auto d = [Rate](std::uint32_t x) { return x > Rate ? x - Rate : Rate - x; };
    // The table ascends, so the strict comparison keeps the lower rate on a tie: 14000 is 2000
    // away from both 12000 and 16000 and gives 12000.
    if (d(r) < d(best)) {
      best = r;
    }
  }
  return best;
}

TLameStream::~TLameStream() {
  if (FFlags) {
    lame_close(FFlags);
  }
}

// Call it once per object. If LAME refuses the settings at the end, FFlags stays set and the
// destructor frees it.
bool TLameStream::Init(const TLameParams& P) {
  FFlags = lame_init();
  if (!FFlags) {
    return false;
  }
  lame_global_flags* g = FFlags;
  FInChannels = P.InChannels;
  // The callers append their own tags; LAME writes none of its own.
  lame_set_write_id3tag_automatic(g, 0);
  lame_set_num_channels(g, P.InChannels);
  lame_set_in_samplerate(g, P.InRate);
  if (P.OutRate) {
    lame_set_out_samplerate(g, P.OutRate);
  }
  lame_set_mode(g, P.Mode);
  // A preset sets several values at once, so it goes before the VBR and quality calls, which can
  // then override it.
  if (P.Preset) {
    lame_set_preset(g, P.Preset);
  }
  if (P.Vbr == vbr_off) {
    // With a preset and no VBR mode asked for, both calls are skipped: vbr_off would undo a preset
    // that works with a variable or average rate.
    if (!P.Preset) {
      lame_set_VBR(g, vbr_off);
      lame_set_brate(g, P.Bitrate);
    }
  } else {
    lame_set_VBR(g, P.Vbr);
    if (P.Vbr == vbr_abr) {
      lame_set_VBR_mean_bitrate_kbps(g, P.AbrMean);
    } else {
      lame_set_VBR_quality(g, P.VbrQuality);
    }
    if (P.Bitrate) {
      lame_set_VBR_min_bitrate_kbps(g, P.Bitrate);
    }
    if (P.MaxBitrate) {
      lame_set_VBR_max_bitrate_kbps(g, P.MaxBitrate);
    }
  }
  if (P.Quality >= 0) {
    lame_set_quality(g, P.Quality);
  }
  lame_set_extension(g, P.Private ? 1 : 0);
  lame_set_error_protection(g, P.CRC ? 1 : 0);
  lame_set_copyright(g, P.Copyright ? 1 : 0);
  lame_set_original(g, P.Original ? 1 : 0);
  lame_set_emphasis(g, P.Emphasis);
  lame_set_bWriteVbrTag(g, 1);
  lame_set_disable_reservoir(g, P.NoReservoir ? 1 : 0);
  lame_set_strict_ISO(g, P.StrictIso ? 1 : 0);
  return lame_init_params(g) >= 0;
}

std::uint32_t TLameStream::SamplesPerChunk() const {
  return static_cast<std::uint32_t>(lame_get_framesize(FFlags) * FInChannels);
}

std::uint32_t TLameStream::OutputBound(std::uint32_t Samples) {
  // A stereo chunk of 2 * 1152 = 2304 samples gives 2304 + 576 + 7200 = 10080 bytes.
  return Samples + Samples / 4 + 7200;
}

int TLameStream::Encode(const std::int16_t* Pcm, std::uint32_t Samples, std::uint8_t* Out,
                        std::size_t Capacity) {
  // 2305 stereo samples make 1152 frames; the odd sample is dropped, not kept for the next call.
  const int frames = static_cast<int>(Samples / static_cast<std::uint32_t>(FInChannels));
  if (frames == 0) {
    return 0;
  }
  const int cap = Capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(Capacity);
  int n;
  if (FInChannels == 2) {
    // LAME's interleaved entry takes a non-const pointer but only reads it.
    n = lame_encode_buffer_interleaved(FFlags, const_cast<short*>(Pcm), frames, Out, cap);
  } else {
    n = lame_encode_buffer(FFlags, Pcm, Pcm, frames, Out, cap);
  }
  return n;
}

int TLameStream::Flush(std::uint8_t* Out, std::size_t Capacity) {
  const int cap = Capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(Capacity);
  return lame_encode_flush(FFlags, Out, cap);
}

std::vector<std::uint8_t> TLameStream::TagFrame() const {
  std::vector<std::uint8_t> frame(2880);
  std::size_t n = lame_get_lametag_frame(FFlags, frame.data(), frame.size());
  // LAME returns the size it needs when the buffer is too small and copies nothing, so a larger n
  // yields an empty vector.
  frame.resize(n <= frame.size() ? n : 0);
  return frame;
}

bool WriteTagFrame(const std::vector<std::uint8_t>& Tag, const char* FileName) {
  if (Tag.size() < 4 || !FileName) {
    return false;
  }
  std::FILE* f = std::fopen(FileName, "r+b");
  if (!f) {
    return false;
  }
  // The stream's first frame is the placeholder LAME reserved: the tag
  // frame's header followed by zeros, as long as the tag. Anything else is
  // not that stream's file (or has its tag already) and stays untouched.
  bool ok = false;
  long at = FirstFrameOffset(f);
  std::vector<std::uint8_t> old(Tag.size());
  // The second fseek goes back to the frame's start and is also required by C between reading and
  // writing one stream.
  if (at >= 0 && std::fseek(f, at, SEEK_SET) == 0 &&
      std::fread(old.data(), 1, old.size(), f) == old.size() &&
      // LAME may set the mode extension bits of the finished frame's header.
      (ReadBE32(old.data()) & ~0x30u) == (ReadBE32(Tag.data()) & ~0x30u) &&
      std::all_of(old.begin() + 4, old.end(), [](std::uint8_t b) { return b == 0; }) &&
      std::fseek(f, at, SEEK_SET) == 0 && std::fwrite(Tag.data(), 1, Tag.size(), f) == Tag.size()) {
    ok = true;
  }
  // Buffered bytes may reach the disk only here, so a failed close counts as a failed write.
  if (std::fclose(f) != 0) {
    ok = false;
  }
  return ok;
}

} // namespace brimla::plugins
