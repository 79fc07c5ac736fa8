/*
 * Drives a plug-in MP3 encoder library behind the stream calls that the shared encoder frame
 * makes. A process-wide binding holds the loaded library and its entry points; TBMLameEncoder
 * turns each stream call into calls on them, and TMMBrimEnc supplies the settings and forwards the
 * frame's calls. Open fills the shared settings record, creates the output, passes on the input
 * channel count and only then starts the stream. The frame then feeds chunks, flushes, and has the
 * info tag written before the stream is closed. Binding, record and encoder handle are shared by
 * the process, so two components must not stream at the same time.
 */
#include "encoders/MMBrim.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/Registry.h"

namespace brimla::encoders {
using namespace audio;
using formats::EncoderSettings;

namespace {

// Entries loaded from Library point into its code, so they may be called only while it stays
// loaded. Test Bound, not Library: entries installed by hand have no library behind them.
struct TFhgBinding {
  platform::TLibrary Library;
  TFhgEntries Entries;
  bool Bound = false;
};

TFhgBinding& Binding() {
  static TFhgBinding binding;
  return binding;
}

int32_t Flag(bool Value) {
  return Value ? formats::kBeTrue : formats::kBeFalse;
}

} // namespace

std::string FhgEncoderLibraryName() {
  return platform::Registry::CurrentUser().ReadString(kBrimRegistryKey, kFhgEncoderValue,
                                                      kFhgEncoderDefault);
}

bool BindFhgEncoderLibrary(std::string* Why) {
  TFhgBinding& b = Binding();
  // An existing binding wins and the setting is not read again, so a changed library name takes
  // effect only after ReleaseFhgEncoderLibrary.
  if (b.Bound) {
    return true;
  }
  const std::string name = FhgEncoderLibraryName();
  // The default "bmfhgenct.dll" is looked for as "bmfhgenct.so". *Why stays untouched on this
  // path, which lets a caller tell an absent library from an incomplete one.
  if (!b.Library.Load(LibraryFileName(name))) {
    return false;
  }
  // Gathered in a local first, so that a library lacking an entry point never leaves a half-filled
  // table in the shared binding.
  TFhgEntries e;
  e.EncOpen = b.Library.Entry<ENCOPEN>(TEXT_ENCOPEN);
  e.EncEncode = b.Library.Entry<ENCENCODE>(TEXT_ENCENCODE);
  e.EncGetSupportedFormatList =
      b.Library.Entry<ENCGETSUPPORTEDFORMATLIST>(TEXT_ENCGETSUPPORTEDFORMATLIST);
  e.EncSetOutputFormat = b.Library.Entry<ENCSETOUTPUTFORMAT>(TEXT_ENCSETOUTPUTFORMAT);
  e.EncGetCurrentConfiguration =
      b.Library.Entry<ENCGETCURRENTCONFIGURATION>(TEXT_ENCGETCURRENTCONFIGURATION);
  e.EncSetConfiguration = b.Library.Entry<ENCSETCONFIGURATION>(TEXT_ENCSETCONFIGURATION);
  e.EncGetVBRIndexTable = b.Library.Entry<ENCGETVBRINDEXTABLE>(TEXT_ENCGETVBRINDEXTABLE);
  e.EncClose = b.Library.Entry<ENCCLOSE>(TEXT_ENCCLOSE);
  e.EncWriteInfoTag = b.Library.Entry<ENCWRITEINFOTAG>(TEXT_ENCWRITEINFOTAG);
  // EncWriteInfoTag is not tested here because it is optional; WriteInfoTag checks for it on each
  // call.
  if (!e.EncOpen || !e.EncEncode || !e.EncGetSupportedFormatList || !e.EncSetOutputFormat ||
      !e.EncGetCurrentConfiguration || !e.EncSetConfiguration || !e.EncGetVBRIndexTable ||
      !e.EncClose) {
    b.Library.Release();
    if (Why) {
      *Why = "Brimla MP3 Encoder failed to load the file " + name + ".\n\r" +
             "Please reinstall Brimla MP3 Encoder.";
    }
    return false;
  }
  b.Entries = e;
  b.Bound = true;
  return true;
}

bool FhgEncoderLibraryBound() {
  return Binding().Bound;
}

void ReleaseFhgEncoderLibrary() {
  TFhgBinding& b = Binding();
  // Close a running stream first: once Bound is false, CloseStream returns 255 without reaching
  // EncClose.
  b.Library.Release();
  b.Entries = {};
  b.Bound = false;
}

void InstallFhgEntries(const TFhgEntries& Entries) {
  TFhgBinding& b = Binding();
  // Nothing is checked here, so the caller must fill in every entry its streams will call.
  b.Library.Release();
  b.Entries = Entries;
  b.Bound = true;
}

EncoderSettings& BrimStreamRecord() {
  static EncoderSettings record{};
  return record;
}

// --- Translation -------------------------------------------------------------

TBMLameEncoder& TBMLameEncoder::Instance() {
  static TBMLameEncoder instance;
  return instance;
}

const uint8_t* TBMLameEncoder::NextAncillary() const {
  // FAncillaryLeft goes to the library by pointer, so its value may change with each call. With 14
  // left the result is the start of the text, with 4 left it is byte 10, and with 0 left it is the
  // closing zero byte. The min stops a count above 14 from wrapping the unsigned subtraction.
  return kAncillary + (kAncillaryLength - std::min(FAncillaryLeft, kAncillaryLength));
}

BE_ERR TBMLameEncoder::InitStream(const EncoderSettings* C, uint32_t* Samples, uint32_t* BufferSize,
                                  HBE_STREAM*) {
  try {
    *Samples = kSamplesPerChunk;
    *BufferSize = kOutputBufferSize;
    const TFhgBinding& b = Binding();
    if (!b.Bound) {
      return 255;
    }
    FHG_OUTPUT_FORMAT out{};
    // dwSampleRate is the rate of the MP3 stream, while dwReSampleRate, which Open takes from the
    // input format, goes to EncOpen as the input rate. The bit rate turns from kbit/s into bit/s,
    // 128 into 128000.
    out.dwSampleRate = C->dwSampleRate;
    out.dwChannels = C->nMode == formats::kModeMono ? 1 : 2;
    out.dwBitrate = C->dwBitrate * 1000;
    uint32_t quality;
    // Presets do not match the library's quality numbers: 0 and 1 change places, 2 stays 2, 3
    // shares quality 0 with preset 1, and any other value falls back to 1.
    switch (C->nPreset) {
    case 0:
      quality = 1;
      break;
    case 1:
      quality = 0;
      break;
    case 2:
      quality = 2;
      break;
    case 3:
      quality = 0;
      break;
    default:
      quality = 1;
      break;
    }
    // SetInputChannels must have run before this; otherwise the count of the previous stream, or
    // the initial 2, is used.
    FHandle = b.Entries.EncOpen(C->dwReSampleRate, FInputChannels, quality);
    if (FHandle == 0) {
      return 254;
    }
    b.Entries.EncSetOutputFormat(FHandle, &out);
    // The record is read, changed and written back, so fields not assigned here keep the library's
    // values. If the library gives no record, the stream still opens with the configuration it
    // has.
    if (FHG_CONFIG* cfg = b.Entries.EncGetCurrentConfiguration(FHandle)) {
      const uint8_t* reserved = C->btReserved;
      cfg->dwReserved = 0;
      // Modes 0 to 2 pass through; anything higher becomes 0.
      cfg->dwPaddingMode = C->dwPsyModel <= 2 ? C->dwPsyModel : 0;
      cfg->bIntensity = reserved[0] == 1 ? formats::kBeTrue : formats::kBeFalse;
      cfg->bMidSide = reserved[1] == 1 ? formats::kBeTrue : formats::kBeFalse;
      cfg->bDownmix = reserved[2] == 1 ? formats::kBeTrue : formats::kBeFalse;
      cfg->bCRC = C->bCRC;
      // Quality 1 gives 90, 4 gives 60 and 9 gives 10. Quality 0 gives 100, which the remainder
      // turns into 0, the value also used with VBR off.
      cfg->dwVBR =
          C->bEnableVBR ? static_cast<uint32_t>(std::abs(100 - 10 * C->nVBRQuality) % 100) : 0;
      cfg->bPrivate = C->bPrivate;
      cfg->bCopyright = C->bCopyright;
      cfg->bOriginal = C->bOriginal;
      b.Entries.EncSetConfiguration(FHandle, cfg);
    }
    return 0;
  } catch (...) {
    return 255;
  }
}

BE_ERR TBMLameEncoder::EncodeChunk(HBE_STREAM, uint32_t Samples, int16_t* Data, uint8_t* Output,
                                   uint32_t* Bytes) {
  const TFhgBinding& b = Binding();
  *Bytes = 0;
  if (!b.Bound) {
    return 255;
  }
  const uint8_t* in = reinterpret_cast<const uint8_t*>(Data);
  // Samples counts 16-bit values over all channels, so a full chunk of 1152 is 2304 bytes.
  uint32_t left = Samples * 2;
  uint32_t total = 0;
  while (left > 0) {
    uint32_t consumed = 0;
    // The space offered shrinks as the buffer fills, so the library is never told of more room
    // than Output has left.
    const uint32_t capacity = std::min(kOutputCapacity, kOutputBufferSize - total);
    int32_t n = b.Entries.EncEncode(FHandle, reinterpret_cast<const int16_t*>(in), left, &consumed,
                                    Output + total, capacity, NextAncillary(), &FAncillaryLeft);
    // An engine error leaves as an exception and passes through the frame's EncodeAndWrite,
    // whereas DeinitStream reports the same condition as return code 1.
    if (n < 0) {
      throw std::runtime_error(SBrimEngineError);
    }
    n = std::min<int32_t>(n, static_cast<int32_t>(capacity));
    // A consumed count above left would make the unsigned subtraction below wrap to a huge
    // remainder.
    if (consumed > left || (consumed == 0 && n == 0)) {
      // A call that takes nothing and gives nothing would repeat for ever.
      *Bytes = total;
      return 1;
    }
    in += consumed;
    left -= consumed;
    total += static_cast<uint32_t>(n);
  }
  *Bytes = total;
  return 0;
}

BE_ERR TBMLameEncoder::DeinitStream(HBE_STREAM, uint8_t* Output, uint32_t* Bytes) {
  // The library gives its last frames when it is offered no more samples;
  // without them the end of every file would be missing.
  const TFhgBinding& b = Binding();
  *Bytes = 0;
  if (!b.Bound) {
    return 255;
  }
  uint32_t total = 0;
  // Each round offers no input and collects what the library still holds, until it returns 0 or
  // the buffer is full. On an error *Bytes stays 0, so output from earlier rounds is not reported.
  while (total < kOutputBufferSize) {
    uint32_t consumed = 0;
    const uint32_t capacity = std::min(kOutputCapacity, kOutputBufferSize - total);
    int32_t n = b.Entries.EncEncode(FHandle, nullptr, 0, &consumed, Output + total, capacity,
                                    NextAncillary(), &FAncillaryLeft);
    if (n < 0) {
      return 1;
    }
    if (n == 0) {
      break;
    }
    total += static_cast<uint32_t>(std::min<int32_t>(n, static_cast<int32_t>(capacity)));
  }
  *Bytes = total;
  return 0;
}

BE_ERR TBMLameEncoder::WriteInfoTag(HBE_STREAM, const char* FileName) {
  const TFhgBinding& b = Binding();
  if (!b.Bound || !b.Entries.EncWriteInfoTag) {
    return 255;
  }
  // Needs the handle, so it must come before CloseStream, which clears it.
  return b.Entries.EncWriteInfoTag(FHandle, FileName) == 0 ? 0 : 1;
}

BE_ERR TBMLameEncoder::CloseStream(HBE_STREAM) {
  const TFhgBinding& b = Binding();
  if (!b.Bound) {
    return 255;
  }
  BE_ERR r = static_cast<BE_ERR>(b.Entries.EncClose(FHandle));
  // Cleared whatever EncClose returned, so a closed handle is not passed on again.
  FHandle = 0;
  return r;
}

// --- Component -------------------------------------------------------------------

TMMBrimEnc::TMMBrimEnc(std::string Name) : TMMEncoderFrame(std::move(Name)) {
  // A failed binding does not stop construction; the message, if there is one, waits in
  // FLibraryError. Open does not try to bind again.
  if (!FhgEncoderLibraryBound()) {
    BindFhgEncoderLibrary(&FLibraryError);
  }
}

TMMBrimEnc::~TMMBrimEnc() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report a failed flush.
  }
}

void TMMBrimEnc::SetVBRQuality(int32_t Value) {
  // Clamping before the cast matters: -3 becomes 0 instead of a huge unsigned number, and 12
  // becomes 9.
  LameVBRQuality = static_cast<uint32_t>(std::clamp(Value, 0, 9));
}

// Only stores the values. A stream already open keeps its settings, since Open is what copies
// these fields into the record.
void TMMBrimEnc::SetConfig(const EncoderSettings& C) {
  SampleRate = C.dwSampleRate;
  Bitrate = C.dwBitrate;
  ReSampleRate = C.dwReSampleRate;
  LameMode = static_cast<uint32_t>(C.nPreset);
  PaddingMode = C.dwPsyModel;
  ChannelMode = C.nMode;
  Copyright = C.bCopyright != 0;
  Privat = C.bPrivate != 0;
  CRC = C.bCRC != 0;
  Original = C.bOriginal != 0;
  LameEnableVBR = C.bEnableVBR != 0;
  LameVBRQuality = static_cast<uint32_t>(C.nVBRQuality);
  AllowIntensity = C.btReserved[formats::kReservedIntensity] != 0;
  AllowMidside = C.btReserved[formats::kReservedMidside] != 0;
  AllowDownmix = C.btReserved[formats::kReservedDownmix] != 0;
}

void TMMBrimEnc::Open() {
  TMMDSPComponent::Open();
  // Returns without an error when already open or when format, input or file name is missing, so
  // callers should look at EncoderOpened.
  if (!CanOpen()) {
    return;
  }
  const WAVEFORMATEX* in = GetWaveFormat();
  // The library reads 16-bit samples: other widths would be encoded as noise.
  if (in->wFormatTag != WAVE_FORMAT_PCM || in->wBitsPerSample != 16) {
    throw std::runtime_error(SUnsupportedInputFormat);
  }
  EncoderSettings& r = BrimStreamRecord();
  // Reset first, because the record is shared and may still hold the values of an earlier stream.
  r = EncoderSettings{};
  r.dwSampleRate = SampleRate;
  r.dwReSampleRate = in->nSamplesPerSec;
  r.nMode = ChannelMode;
  r.dwBitrate = Bitrate;
  r.nPreset = static_cast<int32_t>(LameMode);
  r.dwPsyModel = PaddingMode;
  r.bPrivate = Flag(Privat);
  r.bCRC = Flag(CRC);
  r.bCopyright = Flag(Copyright);
  r.bOriginal = Flag(Original);
  r.bEnableVBR = Flag(LameEnableVBR);
  r.nVBRQuality = static_cast<int32_t>(LameVBRQuality);
  r.btReserved[formats::kReservedIntensity] = AllowIntensity ? 1 : 0;
  r.btReserved[formats::kReservedMidside] = AllowMidside ? 1 : 0;
  r.btReserved[formats::kReservedDownmix] = AllowDownmix ? 1 : 0;

  // Throws before any library stream exists, so a failure here has no stream to undo.
  CreateOutput(Bitrate * 1000);

  // Only notifies. InitStream then returns 255 for the missing binding, and the exception below
  // ends Open.
  if (!FhgEncoderLibraryBound() && OnLibraryMissing) {
    OnLibraryMissing(SBrimCannotFindDll + DLLFile);
  }
  TBMLameEncoder& t = TBMLameEncoder::Instance();
  t.SetInputChannels(in->nChannels);
  uint32_t samples = 0, outputBytes = 0;
  // Zero samples must be refused: with a chunk size of 0, the loop in BufferReady would never use
  // up its input.
  if (t.InitStream(&r, &samples, &outputBytes, &FStream) != BE_ERR_SUCCESSFUL || samples == 0) {
    FSink.Close();
    throw std::runtime_error(SBrimUnableInit);
  }
  InSamples = samples;
  // Comes last because it marks the encoder as opened, and from then on Close has a stream to end.
  StreamOpened(InSamples, outputBytes);
}

BE_ERR TMMBrimEnc::EncodeChunk(uint32_t Samples, int16_t* Data, uint8_t* Output, uint32_t* Bytes) {
  return TBMLameEncoder::Instance().EncodeChunk(FStream, Samples, Data, Output, Bytes);
}

BE_ERR TMMBrimEnc::DeinitStream(uint8_t* Output, uint32_t* Bytes) {
  return TBMLameEncoder::Instance().DeinitStream(FStream, Output, Bytes);
}

void TMMBrimEnc::WriteInfoTag() {
  // The result is ignored, so a library without the tag call, or a tag that fails, does not hold
  // up closing.
  TBMLameEncoder::Instance().WriteInfoTag(FStream, FFileName.c_str());
}

void TMMBrimEnc::CloseStream() {
  try {
    TBMLameEncoder::Instance().CloseStream(FStream);
  } catch (...) {
    // Closing the library's encoder may fail; the component closes all the same.
  }
}

} // namespace brimla::encoders
