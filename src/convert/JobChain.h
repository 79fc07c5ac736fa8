// One job's chain, built as the shell builds its own: WAV reader -> pump ->
// PCM converter -> the encoder of one type; and the conversion of one file
// through it on the calling thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "audio/MMACMCvt.h"
#include "audio/MMWaveFile.h"
#include "convert/ConvertBatch.h"
#include "convert/DirectPump.h"
#include "encoders/MMBlade.h"
#include "encoders/MMBrim.h"
#include "encoders/MMLame.h"
#include "shell/BrimShell.h"

namespace brimla::convert {

using encoders::TBMMP3EncoderType;
using formats::EncoderSettings;

// Linking changes every chain's view of its neighbours: build and destroy
// chains on the main thread, never while jobs run.
class TJobChain {
public:
  explicit TJobChain(TBMMP3EncoderType Type, const std::string& LameEnc) : FType(Type) {
    PCMConverter.SetQuality(audio::TMMConvertQuality::cqHigh);
    PCMConverter.SetSampleRate(44100);
    PCMConverter.SetBitLength(audio::TMMBits::b16Bit);
    PCMConverter.SetMode(static_cast<int>(audio::TMMMode::mStereo));
    PCMConverter.SetRequired(audio::kAllRequired);
    Pump.SetBufferSize(2304);
    switch (Type) {
    case TBMMP3EncoderType::bmetLameEnc: {
      auto e = std::make_unique<encoders::TMMLameEnc>("FLameEnc");
      e->DLLFile = LameEnc;
      Encoder = std::move(e);
      break;
    }
    case TBMMP3EncoderType::bmetBladeEnc:
      Encoder = std::make_unique<encoders::TMMMP3Encoder>("FBladeEnc");
      break;
    default: {
      auto e = std::make_unique<encoders::TMMBrimEnc>("FBrimEnc");
      e->DLLFile = shell::kPluginLibraryName;
      Encoder = std::move(e);
      break;
    }
    }
    Pump.SetInput(&SrcFile);
    Pump.SetOutput(&PCMConverter);
    PCMConverter.SetOutput(Encoder.get());
  }

  ~TJobChain() {
    // Links first, while every component still exists.
    PCMConverter.SetOutput(nullptr);
    Pump.SetOutput(nullptr);
    Pump.SetInput(nullptr);
  }

  void Configure(const std::string& Mp3, const EncoderSettings& Record) {
    Encoder->SetFileName(Mp3);
    switch (FType) {
    case TBMMP3EncoderType::bmetLameEnc:
      static_cast<encoders::TMMLameEnc&>(*Encoder).SetConfig(Record);
      break;
    case TBMMP3EncoderType::bmetBladeEnc:
      static_cast<encoders::TMMMP3Encoder&>(*Encoder).SetConfig(Record);
      break;
    default:
      static_cast<encoders::TMMBrimEnc&>(*Encoder).SetConfig(Record);
      break;
    }
  }

  bool IsPlugin() const { return FType == TBMMP3EncoderType::bmetFraunhofer; }

  audio::TMMWaveFile SrcFile{"SrcFile"};
  TMMDirectPump Pump{"Trigger"};
  audio::TMMPCMConverter PCMConverter{"PCMConverter"};
  std::unique_ptr<encoders::TMMEncoderFrame> Encoder;

private:
  TBMMP3EncoderType FType;
};

// Converts one file through Chain (whose encoder is the job's) on the calling
// thread: the job's state, reason and progress are set; a file that does not
// finish is removed. Stop ends it at the next buffer.
void EncodeFile(TJobChain& Chain, TJob& Job, const std::atomic<bool>& Stop);

// The library file an encoder type binds, for messages.
std::string EncoderLibraryText(encoders::TBMMP3EncoderType Type);

} // namespace brimla::convert
