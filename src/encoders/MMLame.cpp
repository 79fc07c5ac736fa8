/*
 * Encodes through lame_enc by supplying the stream calls the frame leaves open. All components
 * share one library binding, while each keeps its own settings record and stream handle. SetConfig
 * fills the record; Open then replaces its rate and version fields to suit the input, creates the
 * file and starts the stream. BufferReady mixes stereo down when mono is asked for before the
 * frame cuts the data into chunks.
 */
#include "encoders/MMLame.h"

#include <cstring>

#include "encoders/LameEncApi.h"

namespace brimla::encoders {
using namespace audio;
using formats::EncoderSettings;

TEncoderLibrary& TMMLameEnc::Library() {
  static TEncoderLibrary library;
  return library;
}

bool TMMLameEnc::BindLibrary(const std::string& FileName) {
  // A library lacking any of these names is not bound; the info tag call is not listed and may be
  // absent.
  return Library().Bind(FileName, {TEXT_BEINITSTREAM, TEXT_BEENCODECHUNK, TEXT_BEDEINITSTREAM,
                                   TEXT_BECLOSESTREAM, TEXT_BEVERSION, TEXT_BEWRITEVBRHEADER});
}

TMMLameEnc::TMMLameEnc(std::string Name) : TMMEncoderFrame(std::move(Name)) {
  FConfig.dwConfig = formats::kBeConfigLame;
  FConfig.dwStructVersion = formats::kStructVersion;
  FConfig.dwStructSize = formats::kStructSize;
  FConfig.dwSampleRate = 44100;
  FConfig.dwReSampleRate = 44100;
  FConfig.nMode = formats::kModeStereo;
  FConfig.dwBitrate = 128;
  FConfig.dwMpegVersion = formats::kMpegVersion1;
  FConfig.bPrivate = formats::kBeTrue;
  FConfig.bCRC = formats::kBeTrue;
  FConfig.bCopyright = formats::kBeTrue;
  FConfig.bOriginal = formats::kBeTrue;
  FConfig.nVBRQuality = 6;
  FConfig.dwVbrAbr_bps = 128;
}

TMMLameEnc::~TMMLameEnc() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report a failed flush.
  }
}

void TMMLameEnc::SetConfig(const EncoderSettings& C) {
  // Starts from zeros, so fields not copied below do not keep values from an earlier record.
  EncoderSettings r{};
  r.dwConfig = formats::kBeConfigLame;
  r.dwStructVersion = formats::kStructVersion;
  r.dwStructSize = C.dwStructSize;
  r.dwSampleRate = C.dwSampleRate;
  r.dwReSampleRate = C.dwReSampleRate;
  r.nMode = C.nMode;
  r.dwBitrate = C.dwBitrate;
  r.nPreset = C.nPreset;
  r.dwMpegVersion = C.dwMpegVersion;
  r.bPrivate = C.bPrivate;
  r.bCRC = C.bCRC;
  r.bCopyright = C.bCopyright;
  r.bOriginal = C.bOriginal;
  r.nVBRQuality = C.nVBRQuality;
  // The average bitrate follows dwBitrate; the caller's own dwVbrAbr_bps is not used.
  r.dwVbrAbr_bps = C.dwBitrate;
  FConfig = r;
}

bool TMMLameEnc::DownmixInput() const {
  // A mono input is mono already; averaging its neighbouring samples would
  // halve its length.
  const WAVEFORMATEX* f = GetWaveFormat();
  return FConfig.nMode == formats::kModeMono && !(f && f->nChannels == 1);
}

void TMMLameEnc::Open() {
  TMMDSPComponent::Open();
  // Returning here leaves FEncOpened false, so buffers pass through without being encoded.
  if (!CanOpen()) {
    return;
  }
  if (!FLibraryBound) {
    if (!BindLibrary(DLLFile)) {
      if (OnMissingLibraryNotice) {
        OnMissingLibraryNotice(SLameNoticeTopic);
      }
      throw ELameEncError(SLameMustRestart);
    }
    FLibraryBound = true;
  }
  if (!IsSupportedInput()) {
    throw std::runtime_error(SUnsupportedInputFormat);
  }
  const WAVEFORMATEX* in = GetWaveFormat();
  FConfig.dwConfig = formats::kBeConfigLame;
  FConfig.dwStructVersion = formats::kStructVersion;
  FConfig.dwStructSize = formats::kStreamInitStructSize;
  FConfig.dwSampleRate = in->nSamplesPerSec;
  FConfig.dwReSampleRate = in->nSamplesPerSec;
  FConfig.dwMpegVersion = formats::kMpegVersion1;
  std::memset(FConfig.btReserved, 0, sizeof FConfig.btReserved);

  // The record holds kbit/s and the format record wants bit/s: 128 becomes 128000.
  CreateOutput(FConfig.dwBitrate * 1000);

  // The mono override goes into a copy. Kept in FConfig, it would make DownmixInput mix down a
  // later stereo input.
  EncoderSettings stream = FConfig;
  if (in->nChannels == 1) {
    // The library takes its channel count from the mode.
    stream.nMode = formats::kModeMono;
  }
  uint32_t samples = 0, outputBytes = 0;
  FStream = 0;
  const TBeEntries& e = Library().Entries();
  if (e.InitStream(&stream, &samples, &outputBytes, &FStream) != BE_ERR_SUCCESSFUL ||
      samples == 0) {
    // StreamOpened has not run, so the frame's Close would not reach the sink; the file is closed
    // here. Zero samples are refused because the frame's chunk loop needs a chunk size above zero.
    FSink.Close();
    throw std::runtime_error(SLameUnableInit);
  }
  StreamOpened(samples, outputBytes);
}

void TMMLameEnc::BufferReady(ChainHeader* H) {
  if (DownmixInput()) {
    // Works in place on the chain's buffer, so components further down receive mono as well.
    DownmixToMono(H);
  }
  TMMEncoderFrame::BufferReady(H);
}

BE_ERR TMMLameEnc::EncodeChunk(uint32_t Samples, int16_t* Data, uint8_t* Output, uint32_t* Bytes) {
  return Library().Entries().EncodeChunk(FStream, Samples, Data, Output, Bytes);
}

BE_ERR TMMLameEnc::DeinitStream(uint8_t* Output, uint32_t* Bytes) {
  return Library().Entries().DeinitStream(FStream, Output, Bytes);
}

void TMMLameEnc::WriteInfoTag() {
  if (FStream != 0 && Library().Entries().WriteInfoTag) {
    Library().Entries().WriteInfoTag(FStream, FFileName.c_str());
  }
}

void TMMLameEnc::CloseStream() {
  if (FStream != 0) {
    if (Library().Entries().CloseStream) {
      Library().Entries().CloseStream(FStream);
    }
    // Zero marks no stream, so a second call does nothing.
    FStream = 0;
  }
}

} // namespace brimla::encoders
