#include "convert/JobChain.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "convert/JobOutput.h"
#include "convert/Mp3Loudness.h"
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

// The shell's own rule: every WAV the codec manager reads reaches the
// encoder as 16-bit, one or two channels, at a rate it takes; a source that
// fits passes unchanged. Returns why the file cannot be converted, or empty.
std::string UseShellConversion(TJobChain& Chain, const std::string& Source) {
  audio::TWaveFormatPtr pcm;
  if (std::string problem = shell::SourceProblem(Source, &pcm); !problem.empty()) {
    return problem;
  }
  Chain.PCMConverter.SetRequired(audio::kAllRequired);
  shell::FitConverterToEncoder(Chain.PCMConverter, Chain.IsPlugin(), *pcm);
  return {};
}

void FailJob(TJob& Job, const std::string& Reason) {
  Job.State = TJobState::Failed;
  Job.Reason = Reason;
}

} // namespace

void EncodeFile(TJobChain& Chain, TJob& Job, const std::atomic<bool>& Stop) {
  std::error_code ec;
  bool created = false;
  Job.Part = PartNameOf(Job.Target);
  Job.Loudness.reset();
  encoders::TMMEncoderFrame* encoder = Chain.Encoder.get();
  // The measurement hears every block the encoder writes, as it writes it.
  std::unique_ptr<TMp3Loudness> meter;
  struct TDetach {
    encoders::TMMEncoderFrame* E;
    ~TDetach() { E->OnOutput = nullptr; }
  } detach{encoder};
  try {
    const std::string folder = fs::path(Job.Target).parent_path().string();
    if (!platform::FolderExists(folder) && !platform::CreateFolders(folder)) {
      FailJob(Job, "cannot create the folder " + folder);
      return;
    }
    // The folder may have changed since the run was planned.
    if (::access(Job.Source.c_str(), R_OK) != 0) {
      FailJob(Job, std::strerror(errno));
      return;
    }
    Chain.SrcFile.Wave().SetFileName(Job.Source);
    // A file that no longer parses would leave the previous one selected.
    if (fs::path(Chain.SrcFile.Wave().FileName()).lexically_normal() != fs::path(Job.Source) ||
        !Chain.SrcFile.GetWaveFormat()) {
      FailJob(Job, "not a WAV file this program can read");
      return;
    }
    if (const std::string problem = UseShellConversion(Chain, Job.Source); !problem.empty()) {
      FailJob(Job, problem);
      return;
    }
    Chain.Configure(Job.Part, Job.Record);
    created = true;
    if (Job.Measure) {
      meter = std::make_unique<TMp3Loudness>();
      encoder->OnOutput = [m = meter.get()](const uint8_t* Data, uint32_t Bytes) {
        m->Add(Data, Bytes);
      };
    }
    bool writeFailed = false;
    Chain.Pump.OnStopped = [&] { writeFailed = !encoder->EncoderOpened(); };
    const auto result = Chain.Pump.Run(Stop, Job.Done);
    Chain.Pump.OnStopped = nullptr;
    if (meter) {
      Job.Loudness = meter->Take();
    }
    std::string why;
    if (writeFailed) {
      FailJob(Job, "the MP3 could not be written (is the disk full?)");
    } else if (result == TMMDirectPump::TResult::Stopped) {
      Job.State = TJobState::Stopped;
      Job.Reason = "stopped";
    } else if (!TagOutput(Job, -HUGE_VAL, 0, why)) {
      FailJob(Job, why);
    } else if (Job.Album >= 0) {
      // Whole but not yet in place: the album's gain comes when the album ends.
      Job.State = TJobState::Converted;
      return;
    } else {
      PublishJob(Job);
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
    fs::remove(Job.Part, ec);
  }
}

} // namespace brimla::convert
