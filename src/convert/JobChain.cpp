#include "convert/JobChain.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/SystemServices.h"

namespace brimla::convert {

namespace fs = std::filesystem;

std::string EncoderLibraryText(TBMMP3EncoderType T) {
  switch (T) {
  case TBMMP3EncoderType::bmetLameEnc:
    return encoders::LibraryFileName(shell::kDefaultLameEnc);
  case TBMMP3EncoderType::bmetBladeEnc:
    return encoders::LibraryFileName(encoders::TMMMP3Encoder::kLibraryName);
  default:
    return encoders::LibraryFileName(encoders::FhgEncoderLibraryName());
  }
}

namespace {

// What the encoder components take: 16-bit PCM at 32, 44.1 or 48 kHz.
bool EncoderTakes(const audio::WAVEFORMATEX* F) {
  return F && F->wFormatTag == audio::WAVE_FORMAT_PCM && F->wBitsPerSample == 16 &&
         F->nChannels >= 1 && F->nChannels <= 2 &&
         (F->nSamplesPerSec == 32000 || F->nSamplesPerSec == 44100 || F->nSamplesPerSec == 48000);
}

// The shell's converter passes PCM through unchanged, so it fails on PCM the
// encoders cannot take (8 or 24 bits, other rates). Only for such a file the
// converter makes 16-bit 44.1 kHz of it, keeping mono and stereo; every file
// the shell can convert goes through exactly the shell's chain.
void UseShellConversion(TJobChain& Chain) {
  Chain.PCMConverter.SetRequired(audio::kAllRequired);
  Chain.PCMConverter.SetAutoConvert(true);
  if (EncoderTakes(Chain.Encoder->GetWaveFormat())) {
    return;
  }
  const audio::WAVEFORMATEX* src = Chain.SrcFile.GetWaveFormat();
  if (src && src->nChannels <= 2) {
    Chain.PCMConverter.SetRequired(audio::RequiredBit(audio::TMMRequiredParam::rpBits) |
                                   audio::RequiredBit(audio::TMMRequiredParam::rpSampleRate));
  }
  Chain.PCMConverter.SetAutoConvert(false);
}

void FailJob(TJob& Job, const std::string& Reason) {
  Job.State = TJobState::Failed;
  Job.Reason = Reason;
}

} // namespace

void EncodeFile(TJobChain& Chain, TJob& Job, const std::atomic<bool>& Stop) {
  std::error_code ec;
  bool created = false;
  try {
    const std::string folder = fs::path(Job.Target).parent_path().string();
    if (!platform::FolderExists(folder) && !platform::CreateFolders(folder)) {
      FailJob(Job, "cannot create the folder " + folder);
      return;
    }
    Chain.SrcFile.Wave().SetFileName(Job.Source);
    // A file that no longer parses would leave the previous one selected.
    if (fs::path(Chain.SrcFile.Wave().FileName()).lexically_normal() != fs::path(Job.Source) ||
        !Chain.SrcFile.GetWaveFormat()) {
      FailJob(Job, "not a WAV file this program can read");
      return;
    }
    UseShellConversion(Chain);
    Chain.Configure(Job.Target, Job.Record);
    encoders::TMMEncoderFrame* encoder = Chain.Encoder.get();
    created = true;
    bool writeFailed = false;
    Chain.Pump.OnStopped = [&] { writeFailed = !encoder->EncoderOpened(); };
    const auto result = Chain.Pump.Run(Stop, Job.Done);
    Chain.Pump.OnStopped = nullptr;
    if (writeFailed) {
      FailJob(Job, "the MP3 could not be written (is the disk full?)");
    } else if (result == TMMDirectPump::TResult::Stopped) {
      Job.State = TJobState::Stopped;
      Job.Reason = "stopped";
    } else {
      Job.Entry->WriteTag(Job.Target);
      Job.State = TJobState::Converted;
      Job.Listed = true;
      return;
    }
  } catch (const std::exception& e) {
    Chain.Pump.OnStopped = nullptr;
    std::string what = e.what();
    std::replace(what.begin(), what.end(), '\n', ' ');
    what.erase(std::remove(what.begin(), what.end(), '\r'), what.end());
    FailJob(Job, what);
  }
  // A file that did not finish leaves nothing behind.
  if (created) {
    fs::remove(Job.Target, ec);
  }
}

} // namespace brimla::convert
