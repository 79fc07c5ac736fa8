// The encoder shell's batch: which tracks can be converted, the chain set up
// for each file in turn, the pump's events and the end of a batch.
#include "shell/BrimShell.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "audio/MMWaveIO.h"
#include "formats/FileInfo.h"
#include "formats/Id3v2Tag.h"
#include "formats/StringFunc.h"
#include "platform/MainThread.h"
#include "platform/SystemServices.h"

namespace brimla::shell {

namespace fs = std::filesystem;
using formats::TM3UData;

// --- Source files and names -------------------------------------------------------

bool IsRiffWaveFile(const std::string& FileName) {
  audio::TWaveIODescPtr desc;
  bool ok = audio::ParseFile(FileName, audio::RIFF_FILE, desc) == 0;
  if (desc) {
    audio::FreeDescriptor(desc);
  }
  return ok;
}

std::string SourceProblem(const std::string& FileName, audio::TWaveFormatPtr* Pcm) {
  std::error_code ec;
  if (!fs::exists(FileName, ec)) {
    return "the file does not exist";
  }
  if (fs::is_directory(FileName, ec)) {
    return "it is a folder, not a WAV file";
  }
  const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::string("the file cannot be read (") + std::strerror(errno) + ")";
  }
  ::close(fd);
  audio::TWaveIODescPtr desc;
  const bool riff = audio::ParseFile(FileName, audio::RIFF_FILE, desc) == 0;
  std::string problem;
  if (!riff || !desc || !desc->Format) {
    problem = "it is not a WAV file";
  } else {
    audio::TWaveFormatPtr pcm = audio::SuggestPCM(desc->Format.get());
    if (!pcm || pcm->wFormatTag == 0) {
      char tag[8];
      std::snprintf(tag, sizeof tag, "0x%04X", desc->Format->wFormatTag);
      problem = std::string("its sound format (format tag ") + tag + ") cannot be read";
    } else if (Pcm) {
      *Pcm = std::move(pcm);
    }
  }
  if (desc) {
    audio::FreeDescriptor(desc);
  }
  return problem;
}

uint32_t NearestRate(uint32_t Rate, const std::vector<uint32_t>& Rates) {
  uint32_t best = Rates.empty() ? Rate : Rates.front();
  auto distance = [Rate](uint32_t R) { return R > Rate ? R - Rate : Rate - R; };
  for (uint32_t r : Rates) {
    if (distance(r) < distance(best) || (distance(r) == distance(best) && r < best)) {
      best = r;
    }
  }
  return best;
}

std::string BatchFinishedText(int Files, const std::vector<std::string>& Folders) {
  std::string text =
      "Finished: " + std::to_string(Files) + (Files == 1 ? " file" : " files") + " converted, in ";
  for (size_t i = 0; i < Folders.size(); ++i) {
    text += (i ? ", " : "") + Folders[i];
  }
  return text + ".";
}

std::string Mp3NameOf(const std::string& Source) {
  size_t slash = Source.rfind('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = Source.rfind('.');
  // The cut is made in the file name part, never in a folder name.
  if (dot == std::string::npos || dot < nameStart) {
    return Source + ".mp3";
  }
  return Source.substr(0, dot) + ".mp3";
}

// --- Batch conversion --------------------------------------------------------------------

void TFormBrimShell::pbConvertClick() {
  try {
    BatchTotal = lbOriginals.Count();
    StopRequested = false;
    StartedCount = 0;
    FFinishedCount = 0;
    FFinishedDirs.clear();
    if (BatchTotal == 0 || Trigger.IsOpened()) {
      return;
    }
    lbOriginals.SetItemIndex(0);
    if (!encoders::EncoderLibraryPresent(kDefaultLameEnc)) {
      if (OnShowMissingNotice) {
        OnShowMissingNotice();
      }
      return;
    }
    PlaylistFile = platform::FolderExists(FOutputLabel) ? FOutputLabel + "/" + kDefaultPlaylistFile
                                                        : std::string(kDefaultPlaylistFile);
    StartFile(0);
  } catch (...) {
  }
}

std::string TFormBrimShell::Mp3FolderOf(const TM3UData* Entry) const {
  if (Entry && platform::FolderExists(Entry->Path())) {
    return Entry->Path();
  }
  return FDstDirectory;
}

void TFormBrimShell::StartFile(int Index) {
  const std::string source = lbOriginals.Strings(Index);
  audio::TWaveFormatPtr sourcePcm;
  if (const std::string problem = SourceProblem(source, &sourcePcm); !problem.empty()) {
    // The batch ends here and the line stays; the window goes back to idle
    // so that the list can be mended and encoded again.
    EndBatch("Stopped at \"" + source + "\": " + problem + ".", true);
    return;
  }
  lbOriginals.SetItemIndex(Index);
  TM3UData* entry = lbOriginals.Data(Index);
  SrcFile.Wave().SetFileName(source);
  const std::string outName = Mp3NameOf(source);
  formats::EncoderSettings record = Options.CurrentRecord();

  const std::string path = entry ? entry->Path() : std::string();
  if (!path.empty() && !platform::FolderExists(path)) {
    platform::CreateFolders(path);
  }
  if ((path.empty() || platform::FolderExists(path)) && !platform::FolderExists(FDstDirectory)) {
    platform::CreateFolders(FDstDirectory);
  }
  const std::string mp3 = Mp3FolderOf(entry) + "/" + formats::TFileInfo::ExtractName(outName);
  if (entry) {
    lbConvertedFiles.Add(mp3, *entry);
  }
  std::error_code ec;
  fs::remove(mp3, ec);

  encoders::TMMEncoderFrame* encoder = nullptr;
  const std::string encoderName = entry ? entry->Encoder() : std::string();
  if (!encoderName.empty()) {
    if (!entry->Format().empty()) {
      entry->ParseFormat(record, entry->Format());
    }
    using formats::TStringFunc;
    if (TStringFunc::StartsWithText(encoders::kBladeDescription, encoderName)) {
      encoder = &FBladeEnc;
    } else if (TStringFunc::StartsWithText(encoders::kFraunhoferDescription, encoderName)) {
      encoder = &FBrimEnc;
    } else if (TStringFunc::StartsWithText(encoders::kLameDescription, encoderName)) {
      encoder = &FLameEnc;
    } else {
      // Without an encoder of its own the track would go to the previous
      // file's encoder and output: the batch stops here instead.
      lbConvertedFiles.Delete(lbConvertedFiles.Count() - 1);
      EndBatch("The track \"" + source + "\" names no MP3 encoder (\"" + encoderName +
                   "\").\nChoose an encoder for it in Audio File Options, or remove it, "
                   "and encode again.",
               true);
      return;
    }
    PCMConverter.SetOutput(encoder);
  } else {
    const std::string connected = ConnectedEncoder() ? ConnectedEncoder()->Name() : std::string();
    if (connected == "FBladeEnc") {
      encoder = &FBladeEnc;
    } else if (connected == "FLameEnc") {
      encoder = &FLameEnc;
    } else {
      encoder = &FBrimEnc;
    }
  }
  ConfigureEncoder(*encoder, mp3, record);
  FitConverter(*encoder, *sourcePcm);

  FFileBytes = SrcFile.Wave().LengthBytes();
  FFileFailed = false;
  FSourceEnded = false;
  FStarting = true;
  try {
    Trigger.Start();
  } catch (const std::exception& e) {
    FStarting = false;
    lbConvertedFiles.Delete(lbConvertedFiles.Count() - 1);
    fs::remove(mp3, ec);
    EndBatch("Could not convert \"" + source + "\":\n" + e.what(), true);
    return;
  }
  FStarting = false;
  ++StartedCount;
  HiTimer.SetEnabled(true);
  Changed();
}

void TFormBrimShell::ConfigureEncoder(encoders::TMMEncoderFrame& Encoder, const std::string& Mp3,
                                      const formats::EncoderSettings& Record) {
  Encoder.SetFileName(Mp3);
  FFileRecord = Record;
  FFileMp3 = Mp3;
  if (&Encoder == &FLameEnc) {
    FLameEnc.SetConfig(Record);
  } else if (&Encoder == &FBladeEnc) {
    FBladeEnc.SetConfig(Record);
  } else {
    FBrimEnc.SetConfig(Record);
  }
}

void FitConverterToEncoder(audio::TMMPCMConverter& Converter, bool PluginEncoder,
                           const audio::WAVEFORMATEX& SourcePcm) {
  // Valid PCM would pass the converter unchanged, but the encoders take only
  // 16-bit samples, one or two channels, and (LAME and BladeEnc) 32, 44.1 or
  // 48 kHz: everything else is converted, more channels mixed down. A source
  // that fits passes unchanged, as before.
  uint32_t rate = SourcePcm.nSamplesPerSec;
  if (PluginEncoder) {
    rate = std::clamp<uint32_t>(rate, 8000, 88200); // the plug-in resamples itself
  } else {
    rate = NearestRate(rate, {32000, 44100, 48000});
  }
  Converter.SetAutoConvert(false);
  Converter.SetBitLength(audio::TMMBits::b16Bit);
  Converter.SetMode(
      static_cast<int>(SourcePcm.nChannels >= 2 ? audio::TMMMode::mStereo : audio::TMMMode::mMono));
  Converter.SetSampleRate(static_cast<int32_t>(rate));
}

void TFormBrimShell::FitConverter(const encoders::TMMEncoderFrame& Encoder,
                                  const audio::WAVEFORMATEX& SourcePcm) {
  FitConverterToEncoder(PCMConverter, &Encoder == &FBrimEnc, SourcePcm);
}

void TFormBrimShell::EndBatch(const std::string& Why, bool Tell) {
  ResetControls();
  WriteConvertedPlaylist();
  if (!Why.empty()) {
    Status(Why);
  }
  if (Tell) {
    TellError(Why);
  }
}

void TFormBrimShell::WriteConvertedPlaylist() {
  try {
    lbConvertedFiles.SaveToFile(PlaylistFile);
  } catch (...) {
    // A playlist that cannot be written loses no converted file.
  }
}

void TFormBrimShell::TriggerOpen() {
  pbConvertEnabled = false;
  pbStopEnabled = true;
  Changed();
}

void TFormBrimShell::TriggerStop() {
  // The pump also stops when it is closed: only a stop nobody asked for is
  // the end of the file's data.
  FSourceEnded = !StopRequested;
  Trigger.Close();
}

void TFormBrimShell::TriggerClose() {
  if (FStarting) {
    return; // a start that failed: StartFile reports it
  }
  try {
    const int current = lbOriginals.ItemIndex();
    TM3UData* entry = lbOriginals.Data(current);
    if (FFileFailed || (StopRequested && !FSourceEnded)) {
      // The pump or the encoder failed in the middle (the error was shown),
      // or the user stopped the file before its end: the partial MP3 goes,
      // the line stays for another try and nothing counts as converted.
      std::error_code ec;
      fs::remove(FFileMp3, ec);
      lbConvertedFiles.Delete(lbConvertedFiles.Count() - 1);
      EndBatch("Stopped at \"" + lbOriginals.Strings(current) +
                   "\": " + (FFileFailed ? "the conversion failed." : "it was not finished."),
               false);
      Changed();
      return;
    }
    const std::string folder = Mp3FolderOf(entry);
    if (entry) {
      const std::string mp3 =
          folder + "/" + formats::TFileInfo::ExtractName(Mp3NameOf(lbOriginals.Strings(current)));
      entry->WriteTag(mp3);
      if (Options.cbId3v2) {
        // The track number is the line's place in this batch.
        std::string why;
        formats::WriteId3v2Tag(mp3, formats::Id3v2FieldsOf(*entry, StartedCount), why);
      }
    }
    ++FFinishedCount;
    if (std::find(FFinishedDirs.begin(), FFinishedDirs.end(), folder) == FFinishedDirs.end()) {
      FFinishedDirs.push_back(folder);
    }
    const bool wasLast = lbOriginals.Count() <= 1;
    lbOriginals.Delete(current);
    if (!wasLast && !StopRequested && lbOriginals.Count() > 0) {
      StartFile(0);
    } else {
      // The last line, or stopped by the user between files: the window goes
      // back to idle and the progress window closes.
      EndBatch(BatchFinishedText(FFinishedCount, FFinishedDirs));
    }
  } catch (...) {
  }
  Changed();
}

void TFormBrimShell::UpdateProgress() {
  if (!Trigger.IsOpened() && !Trigger.IsStarted() && !Trigger.IsPaused()) {
    return;
  }
  int all = encoders::RoundedPercent(StartedCount, BatchTotal);
  int file = encoders::RoundedPercent(Trigger.Position(), FFileBytes);
  if (OnProgress) {
    OnProgress(all, file);
  }
}

void TFormBrimShell::ResetControls() {
  pbConvertEnabled = true;
  pbStopEnabled = false;
  pbOPenEnabled = true;
  HiTimer.SetEnabled(false);
  if (OnProgress) {
    OnProgress(0, 0);
  }
  if (OnProgressClose) {
    OnProgressClose();
  }
  Changed();
}

void TFormBrimShell::pbStopClick() {
  StopRequested = true;
  Trigger.Close();
}

bool TFormBrimShell::StopForClose() {
  pbStopClick();
  return platform::MainThread::WaitUntil([this] { return !Trigger.IsOpened() && !Batching(); },
                                         std::chrono::seconds(30));
}

void TFormBrimShell::pbLameOptionsClick() {
  try {
    bool ok = OnShowMP3Options ? OnShowMP3Options() : false;
    if (ok) {
      formats::EncoderSettings record = Options.CurrentRecord();
      SelectEncoderOutput(static_cast<int>(Options.EncoderType()));
      record.dwMpegVersion = formats::kMpegVersion1;
      FBrimEnc.SetConfig(record);
      FLameEnc.SetConfig(record);
      FBladeEnc.SetConfig(record);
    } else {
      formats::EncoderSettings record{};
      Options.LoadFromRegistry(record);
    }
  } catch (...) {
    TellError(encoders::SFhgEditOptionsError);
  }
}

void TFormBrimShell::SelectEncoderOutput(int EncoderType) {
  if (HiTimer.Enabled() || Trigger.IsOpened()) {
    return;
  }
  switch (EncoderType) {
  case 2:
    PCMConverter.SetOutput(&FBladeEnc);
    break;
  case 1:
    PCMConverter.SetOutput(&FLameEnc);
    break;
  default:
    PCMConverter.SetOutput(&FBrimEnc);
    break;
  }
}

} // namespace brimla::shell
