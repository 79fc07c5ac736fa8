/*
 * Opens a BladeEnc stream for the encoder frame and passes the frame's encode, flush, tag and
 * close calls on to the library's entry points. SetConfig fills the public settings; Open turns
 * them and the input wave format into the BladeEnc record, creates the output and initialises the
 * stream. The handle left in FStream ties the later calls together, and 0 means that no stream is
 * open. The library binding is one static object shared by the encoders.
 */
#include "encoders/MMBlade.h"

namespace brimla::encoders {
using namespace audio;

namespace {
// Kept in the order of TMMBitrates, because both conversions use the enumerator's value as the
// index; a new rate must go into both lists and raise the loop bound of 14.
constexpr uint32_t kKbps[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
} // namespace

uint32_t BitrateKbps(TMMBitrates Value) {
  return kKbps[static_cast<int>(Value)];
}

TMMBitrates BitrateFromKbps(uint32_t Kbps) {
  for (int i = 0; i < 14; ++i) {
    if (kKbps[i] == Kbps) {
      return static_cast<TMMBitrates>(i);
    }
  }
  return TMMBitrates::br128;
}

std::string TMMMP3Encoder::DownloadAddress = "http://bladeenc.mp3.no/";

TEncoderLibrary& TMMMP3Encoder::Library() {
  static TEncoderLibrary library;
  return library;
}

bool TMMMP3Encoder::BindLibrary() {
  return Library().Bind(kLibraryName, {TEXT_BEINITSTREAM, TEXT_BEENCODECHUNK, TEXT_BEDEINITSTREAM,
                                       TEXT_BECLOSESTREAM});
}

TMMMP3Encoder::TMMMP3Encoder(std::string Name) : TMMEncoderFrame(std::move(Name)) {}

// Close runs here because virtual calls made from the base destructor would no longer reach this
// class's overrides.
TMMMP3Encoder::~TMMMP3Encoder() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report a failed flush.
  }
}

void TMMMP3Encoder::SetConfig(const formats::EncoderSettings& C) {
  Bitrate = BitrateFromKbps(C.dwBitrate);
  Copyright = C.bCopyright != 0;
  Privat = C.bPrivate != 0;
  CRC = C.bCRC != 0;
  Original = C.bOriginal != 0;
}

void TMMMP3Encoder::Open() {
  TMMDSPComponent::Open();
  if (!CanOpen()) {
    return;
  }
  if (!BindLibrary()) {
    throw EBladeEncError(SBladeUnableLoad + DownloadAddress);
  }
  if (!IsSupportedInput()) {
    throw std::runtime_error(SUnsupportedInputFormat);
  }
  const WAVEFORMATEX* in = GetWaveFormat();
  formats::BladeMp3Config c;
  c.dwConfig = formats::kBeConfigMp3;
  c.dwSampleRate = in->nSamplesPerSec;
  if (in->nChannels == 1) {
    c.byMode = BE_MP3_MODE_MONO;
  } else {
    // A stereo input asked for mono is encoded as stereo.
    c.byMode =
        ChannelMode == TMMChannelMode::cmDualChannel ? BE_MP3_MODE_DUALCHANNEL : BE_MP3_MODE_STEREO;
  }
  c.wBitrate = static_cast<uint16_t>(BitrateKbps(Bitrate));
  c.bPrivate = Privat ? formats::kBeTrue : formats::kBeFalse;
  c.bCRC = CRC ? formats::kBeTrue : formats::kBeFalse;
  c.bCopyright = Copyright ? formats::kBeTrue : formats::kBeFalse;
  c.bOriginal = Original ? formats::kBeTrue : formats::kBeFalse;
  FStreamConfig = c;

  // The record takes kbit/s but the output takes bit/s: br128 gives 128 there and 128000 here.
  CreateOutput(BitrateKbps(Bitrate) * 1000);

  uint32_t samples = 0, outputBytes = 0;
  FStream = 0;
  // A stream that asks for no samples would never take a chunk.
  if (Library().Entries().InitStream(&FStreamConfig, &samples, &outputBytes, &FStream) !=
          BE_ERR_SUCCESSFUL ||
      samples == 0) {
    // The output was created before the stream, so it has to be closed before the throw.
    FSink.Close();
    throw std::runtime_error(SBladeUnableInit);
  }
  StreamOpened(samples, outputBytes);
}

BE_ERR TMMMP3Encoder::EncodeChunk(uint32_t Samples, int16_t* Data, uint8_t* Output,
                                  uint32_t* Bytes) {
  return Library().Entries().EncodeChunk(FStream, Samples, Data, Output, Bytes);
}

BE_ERR TMMMP3Encoder::DeinitStream(uint8_t* Output, uint32_t* Bytes) {
  return Library().Entries().DeinitStream(FStream, Output, Bytes);
}

void TMMMP3Encoder::WriteInfoTag() {
  // The tag entry may be absent: BindLibrary does not list it among the names it asks for.
  if (FStream != 0 && Library().Entries().WriteInfoTag) {
    Library().Entries().WriteInfoTag(FStream, FFileName.c_str());
  }
}

void TMMMP3Encoder::CloseStream() {
  if (FStream != 0) {
    if (Library().Entries().CloseStream) {
      Library().Entries().CloseStream(FStream);
    }
    // With the handle at 0, a second call does nothing.
    FStream = 0;
  }
}

} // namespace brimla::encoders
