// Format converters on the chain: TMMACMConverter converts whatever passes
// through it into a wanted format with the codec manager, in one or several
// stages; TMMPCMConverter picks a PCM destination on its own. Both pass data
// through untouched when nothing needs converting.
#pragma once

#include <memory>
#include <stdexcept>
#include <vector>

#include "audio/MMACMApi.h"
#include "audio/MMDSPObj.h"

namespace brimla::audio {

class EMMConverterError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

using TMMRequiredParams = uint8_t; // a set of TMMRequiredParam bits
constexpr TMMRequiredParams RequiredBit(TMMRequiredParam P) {
  return static_cast<TMMRequiredParams>(1u << static_cast<unsigned>(P));
}
constexpr TMMRequiredParams kAllRequired = RequiredBit(TMMRequiredParam::rpBits) |
                                           RequiredBit(TMMRequiredParam::rpChannels) |
                                           RequiredBit(TMMRequiredParam::rpSampleRate);

// One stream of a conversion chain with its buffers.
struct TACMStage {
  HACMSTREAM Stream = nullptr;
  TWaveFormatPtr Src, Dst;
  std::vector<uint8_t> SrcBuf; // leftover bytes in front, then new input
  std::vector<uint8_t> DstBuf;
  ACMSTREAMHEADER Header{};
  uint32_t Leftover = 0;
  uint32_t Produced = 0;
};

struct TACMChain {
  std::vector<std::unique_ptr<TACMStage>> Stages;
  std::vector<uint8_t> Input; // the chain's input buffer: one block
  uint32_t BlockSize = 0;
  const uint8_t* Output = nullptr; // the last stage's destination
  uint32_t OutFill = 0;
  uint32_t ReadPos = 0;
  // Source bytes the first stage took in the last call. A resampler may take
  // input and give nothing yet; only a call that takes nothing is a stall.
  uint32_t Consumed = 0;
  bool HasLeftovers() const;
};

// True when either is missing or they differ in tag, bits, channels or rate.
bool FormatsDiffer(const WAVEFORMATEX* A, const WAVEFORMATEX* B);
// The PCM form of F: valid PCM comes back unchanged; anything else is what the
// manager suggests and can convert to (16-bit for wider or float sources), or
// a record with tag 0 when there is none.
TWaveFormatPtr SuggestPCM(const WAVEFORMATEX* F);
bool CanConvert(const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, TMMConvertQuality Quality);
std::unique_ptr<TACMChain> OpenStages(const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst,
                                      TMMConvertQuality Quality, uint32_t BlockSize);
// Converts the first Bytes of Chain.Input; returns the bytes at Chain.Output.
uint32_t Convert(TACMChain& Chain, uint32_t Bytes);
// The same at the end of the input: drains what the codecs still hold.
uint32_t ConvertEnd(TACMChain& Chain, uint32_t Bytes);
void ResetStages(TACMChain& Chain);
void CloseStages(std::unique_ptr<TACMChain>& Chain);
// The chain input block: 8192 bytes in whole blocks of the source format.
uint32_t ConversionBlockSize(const WAVEFORMATEX* Src);

class TMMACMConverter : public TMMDSPComponent {
public:
  explicit TMMACMConverter(std::string Name = {});
  ~TMMACMConverter() override;

  TMMLinkInfo LinkInfo() const override { return {true, true}; }

  virtual TWaveFormatPtr ComputeDestination();

  void InputFormatChanged(const WAVEFORMATEX* Format) override;
  void SetWaveFormat(const WAVEFORMATEX* Format) override;
  void Open() override;
  void Close() override;
  void Start() override;
  void Stop() override;
  void Reset() override;
  void BufferReady(ChainHeader* H) override;
  void BufferLoad(ChainHeader* H, bool& MoreBuffers) override;
  void Loaded() override;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  TMMConvertQuality Quality() const { return FQuality; }
  void SetQuality(TMMConvertQuality Value);

  bool ConversionNeeded() const { return FNeeded; }
  bool ConversionPossible() const { return FPossible; }
  const WAVEFORMATEX* InputFormat() const { return FInputFormat.get(); }

protected:
  void Update();
  // Pushes the converted bytes on in pieces of at most BufferSize.
  void PushConverted();
  [[noreturn]] void ConvertError();

  TWaveFormatPtr FInputFormat;
  TWaveFormatPtr FWanted;
  bool FEnabled = true;
  TMMConvertQuality FQuality = TMMConvertQuality::cqLow;
  bool FPrepared = false;
  bool FRunning = false;
  bool FNeeded = false;
  bool FPossible = false;
  bool FEndOfInput = false;
  bool FMoreData = false;
  uint32_t FBlockSize = 0;
  std::unique_ptr<TACMChain> FChain;
  ChainHeader FHeader{};
};

class TMMPCMConverter : public TMMACMConverter {
public:
  explicit TMMPCMConverter(std::string Name = {});

  TWaveFormatPtr ComputeDestination() override;
  void SetWaveFormat(const WAVEFORMATEX* Format) override;

  bool AutoConvert() const { return FAutoConvert; }
  void SetAutoConvert(bool Value);
  int32_t SampleRate() const { return FSampleRate; }
  void SetSampleRate(int32_t Value);
  TMMBits BitLength() const { return FBitLength; }
  void SetBitLength(TMMBits Value);
  TMMMode Mode() const { return FMode; }
  void SetMode(int Value);
  TMMRequiredParams Required() const { return FRequired; }
  void SetRequired(TMMRequiredParams Value);

private:
  bool FAutoConvert = true;
  int32_t FSampleRate = 11025;
  TMMBits FBitLength = TMMBits::b8Bit;
  TMMMode FMode = TMMMode::mMono;
  TMMRequiredParams FRequired = kAllRequired;
};

} // namespace brimla::audio
