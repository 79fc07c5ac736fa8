#include "shell/BrimShell.h"

#include <algorithm>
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
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "platform/SystemServices.h"

namespace brimla::shell {

namespace fs = std::filesystem;
using formats::TM3UData;
using platform::Registry;
using platform::RegistryBatch;
using platform::ShowMessageBox;
using platform::TMsgButtons;
using platform::TMsgDlgType;

namespace {

Registry& Reg() {
  return Registry::CurrentUser();
}

std::string CurrentFolder() {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  return ec ? std::string(".") : p.string();
}

std::string Quoted(const std::string& S) {
  return "\"" + S + "\"";
}

} // namespace

// --- Free helpers -------------------------------------------------------------

std::string FirstRunText() {
  return "The program was installed with default options, please\r\n"
         "take the time to enter mp3 format and Output folder.\r\n"
         "For information how to set the options just press the Help\r\n"
         "button in each form. If you skip this procedure the default\r\n"
         "options will be used.";
}

std::string ReplaceFileText(const std::string& FileName) {
  return "The file " + Quoted(FileName) + " already exists\n\rDo you want to replace the file?";
}

std::string ExtractName(const std::string& Path) {
  size_t slash = Path.rfind('/');
  return slash == std::string::npos ? std::string() : Path.substr(slash + 1);
}

std::string HelpTopicForContext(int Context) {
  switch (Context) {
  case 2000:
    return "::/buttons.htm";
  case 3000:
    return "::/outputfolder.htm";
  case 5000:
    return "::/aboutmp3.htm";
  case 6000:
    return "::/progress.htm";
  case 7000:
    return "::/mp3options.htm";
  default:
    return "::/welcome.htm";
  }
}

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

// --- Construction -----------------------------------------------------------------

TFormBrimShell::TFormBrimShell() {
  // The chain: reader -> pump -> converter -> the chosen encoder.
  PCMConverter.SetQuality(audio::TMMConvertQuality::cqHigh);
  PCMConverter.SetSampleRate(44100);
  PCMConverter.SetBitLength(audio::TMMBits::b16Bit);
  PCMConverter.SetMode(static_cast<int>(audio::TMMMode::mStereo));
  PCMConverter.SetRequired(audio::kAllRequired);
  Trigger.SetBufferSize(2304);
  Trigger.SetInput(&SrcFile);
  Trigger.SetOutput(&PCMConverter);
  PCMConverter.SetOutput(&FBrimEnc);
  Trigger.OnOpen = [this](audio::TMMDSPComponent*) { TriggerOpen(); };
  Trigger.OnStop = [this](audio::TMMDSPComponent*) { TriggerStop(); };
  Trigger.OnClose = [this](audio::TMMDSPComponent*) { TriggerClose(); };
  // Fired on the pump's thread when a buffer could not be converted or encoded.
  Trigger.OnError = [this](audio::TMMDSPComponent*) {
    if (Trigger.IsStarted()) {
      FFileFailed = true;
    }
  };
  HiTimer.OnTimer = [this] { HiTimerTimer(); };

  const std::string here = CurrentFolder();
  SrcDirectory = here;
  SetOutputFolder(here);
  OutDirectory = LoadDirectory = AddDirectory = SaveDirectory = here;
  FBrimEnc.DLLFile = kPluginLibraryName;
  FLameEnc.DLLFile = LameEnc;
}

TFormBrimShell::~TFormBrimShell() {
  HiTimer.SetEnabled(false);
  Trigger.OnOpen = nullptr;
  Trigger.OnStop = nullptr;
  Trigger.OnClose = nullptr;
  Trigger.OnError = nullptr;
  try {
    Trigger.Close();
    // A buffer in flight finishes first; the encoders below must outlive it.
    platform::MainThread::WaitUntil([this] { return !Trigger.IsOpened(); },
                                    std::chrono::seconds(30));
  } catch (...) {
    // Closing while the program ends: nothing left to report to.
  }
}

bool TFormBrimShell::BindLibraries() {
  encoders::BindFhgEncoderLibrary();
  return encoders::TMMLameEnc::BindLibrary(kDefaultLameEnc);
}

std::string TFormBrimShell::Caption() const {
  return std::string(kProductName) + ", " + kReleaseText + ", " + kEditionLabel;
}

void TFormBrimShell::ConstrainSize(int& Width, int& Height) {
  if (Width < kMinWidth) {
    Width = kMinWidth;
  }
  if (Height < kMinHeight) {
    Height = kMinHeight;
  }
}

void TFormBrimShell::Changed() {
  if (OnControlsChanged) {
    OnControlsChanged();
  }
}

void TFormBrimShell::Status(const std::string& Text) {
  if (OnStatus) {
    OnStatus(Text);
  }
}

void TFormBrimShell::SetOutputFolder(const std::string& Folder) {
  FDstDirectory = Folder;
  FOutputLabel = Folder;
  Changed();
}

// --- Settings -------------------------------------------------------------------------

void TFormBrimShell::FormCreate() {
  LoadSettings();
  ApplyFont(FontName, FontBold, FontColor, ListColor);
  if (!Reg().ValueExists(kShellKey, "Installed")) {
    if (ShowMessageBox(TMsgDlgType::mtInformation, FirstRunText(), TMsgButtons::mbYesNo) ==
        platform::TModalResult::mrYes) {
      pbLameOptionsClick();
      if (OnChooseOutputFolder) {
        OnChooseOutputFolder();
      }
    }
    Reg().WriteBool(kShellKey, "Installed", true);
  }
}

void TFormBrimShell::LoadSettings() {
  try {
    Options.LoadFromRegistry(FFileRecord);
    switch (Options.EncoderType()) {
    case encoders::TBMMP3EncoderType::bmetLameEnc:
      SelectEncoderOutput(1);
      break;
    case encoders::TBMMP3EncoderType::bmetBladeEnc:
      SelectEncoderOutput(2);
      break;
    case encoders::TBMMP3EncoderType::bmetFraunhofer:
      if (Options.FraunhoferChosen()) {
        SelectEncoderOutput(0);
      }
      break;
    }
    Registry& r = Reg();
    SrcDirectory = r.ReadString(kShellKey, "SrcDirectory", SrcDirectory);
    SetOutputFolder(r.ReadString(kShellKey, "DstDirectory", FDstDirectory));
    Bounds.Left = r.ReadInteger(kShellKey, "Left", Bounds.Left);
    Bounds.Top = r.ReadInteger(kShellKey, "Top", Bounds.Top);
    Bounds.Width = r.ReadInteger(kShellKey, "Width", Bounds.Width);
    Bounds.Height = r.ReadInteger(kShellKey, "Height", Bounds.Height);
    ConstrainSize(Bounds.Width, Bounds.Height);
    if (OnBoundsChanged) {
      OnBoundsChanged();
    }
    SessionFile = r.ReadString(kShellKey, "SessionFile", SessionFile);
    LameEnc = r.ReadString(kShellKey, "LameEnc", kDefaultLameEnc);
    FLameEnc.DLLFile = LameEnc;
    FontColor = static_cast<uint32_t>(
        r.ReadInteger(kShellKey, "FontColor", static_cast<int32_t>(FontColor)));
    FontName = r.ReadString(kShellKey, "FontName", FontName);
    std::string style = r.ReadString(kShellKey, "lbOriginals.Font.Style", "Normal");
    SessionFile = r.ReadString(kShellKey, "SessionFile", SessionFile);
    OutDirectory = r.ReadString(kShellKey, "OutDirectory", OutDirectory);
    LoadDirectory = r.ReadString(kShellKey, "LoadDirectory", LoadDirectory);
    AddDirectory = r.ReadString(kShellKey, "AddDirectory", AddDirectory);
    SaveDirectory = r.ReadString(kShellKey, "SaveDirectory", SaveDirectory);
    FontBold = style == "Bold";
    ListColor = static_cast<uint32_t>(
        r.ReadInteger(kShellKey, "lbOriginals.Color", static_cast<int32_t>(ListColor)));
    HelpFile = r.ReadString(kShellKey, "HelpFile", kDefaultHelpFile);
    lbOriginals.LoadFromFile(SessionFile);
  } catch (const std::exception& e) {
    ShowMessageBox(TMsgDlgType::mtCustom, e.what());
  }
  Changed();
}

void TFormBrimShell::SaveSettings() {
  try {
    RegistryBatch r; // one write of the store when the window closes
    r.WriteString(kShellKey, "SrcDirectory", SrcDirectory);
    r.WriteString(kShellKey, "DstDirectory", FDstDirectory);
    r.WriteInteger(kShellKey, "Left", Bounds.Left);
    r.WriteInteger(kShellKey, "Top", Bounds.Top);
    r.WriteInteger(kShellKey, "Width", Bounds.Width);
    r.WriteInteger(kShellKey, "Height", Bounds.Height);
    r.WriteInteger(kShellKey, "FontColor", static_cast<int32_t>(FontColor));
    r.WriteString(kShellKey, "FontName", FontName);
    r.WriteString(kShellKey, "lbOriginals.Font.Style", FontBold ? "Bold" : "Normal");
    r.WriteInteger(kShellKey, "lbOriginals.Color", static_cast<int32_t>(ListColor));
    r.WriteString(kShellKey, "SessionFile", SessionFile);
    r.WriteString(kShellKey, "OutDirectory", OutDirectory);
    r.WriteString(kShellKey, "LoadDirectory", LoadDirectory);
    r.WriteString(kShellKey, "AddDirectory", AddDirectory);
    r.WriteString(kShellKey, "SaveDirectory", SaveDirectory);
    Reg().Write(r);
    if (lbOriginals.Count() > 0) {
      lbOriginals.SaveToFile(SessionFile);
    } else {
      // A cleared or finished list must not come back at the next start.
      EmptySessionFile();
    }
  } catch (...) {
    // Saving at close: nothing to tell the user that they could act on.
  }
}

void TFormBrimShell::EmptySessionFile() {
  std::error_code ec;
  if (!SessionFile.empty() && fs::is_regular_file(SessionFile, ec)) {
    fs::resize_file(SessionFile, 0, ec);
  }
}

void TFormBrimShell::SaveOnClose() {
  FFileRecord = Options.CurrentRecord();
  SaveSettings();
}

void TFormBrimShell::ApplyFont(const std::string& Name, bool Bold, uint32_t Color,
                               uint32_t Background) {
  FontName = Name;
  FontBold = Bold;
  FontColor = Color;
  ListColor = Background;
  if (OnFontChanged) {
    OnFontChanged();
  }
}

// --- Track list ------------------------------------------------------------------------

void TFormBrimShell::AddFile(const std::string& FileName) {
  try {
    TM3UData entry("", "", "", "", false, "", Options.OutFormat(), Options.EncoderDescription(), "",
                   FileName, false);
    lbOriginals.Add(FileName, entry);
  } catch (...) {
    // A line that cannot be added is left out.
  }
}

void TFormBrimShell::AddFiles(const std::vector<std::string>& FileNames) {
  if (FileNames.empty()) {
    return;
  }
  AddDirectory = formats::TFileInfo::ExtractFolder(FileNames.front());
  for (const std::string& f : FileNames) {
    AddFile(f);
  }
}

void TFormBrimShell::RemoveIndex(int Index) {
  // The converting line stays while its file is open: the batch removes it.
  if (Trigger.IsOpened() && Index == lbOriginals.ItemIndex()) {
    Status("The track being converted cannot be removed; press Stop first.");
    return;
  }
  try {
    lbOriginals.Delete(Index);
  } catch (...) {
  }
}

void TFormBrimShell::pbRemoveClick() {
  int i = lbOriginals.ItemIndex();
  if (i >= 0 && i < lbOriginals.Count()) {
    RemoveIndex(i);
  }
}

void TFormBrimShell::miRemoveClick() {
  int i = lbOriginals.ItemIndex();
  if (i >= 0 && lbOriginals.Count() > 0) {
    RemoveIndex(i);
  }
}

void TFormBrimShell::pbRemoveAllClick() {
  if (Trigger.IsOpened()) {
    // Everything but the converting line goes.
    while (lbOriginals.Count() > 1) {
      lbOriginals.Delete(
          lbOriginals.ItemIndex() == lbOriginals.Count() - 1 ? 0 : lbOriginals.Count() - 1);
    }
    return;
  }
  while (lbOriginals.Count() > 0) {
    lbOriginals.Delete(0);
  }
}

void TFormBrimShell::lbOriginalsEnter() {
  int i = lbOriginals.ItemIndex();
  if (lbOriginals.Count() > 0 && i > 0) {
    if (TM3UData* e = lbOriginals.Data(i)) {
      FOutputLabel = e->Path();
      Changed();
    }
  }
}

TM3UData* TFormBrimShell::BeginAudioFileOptions() {
  int i = lbOriginals.ItemIndex();
  if (lbOriginals.Count() == 0 || i < 0 || i >= lbOriginals.Count()) {
    return nullptr;
  }
  TM3UData* e = lbOriginals.Data(i);
  if (e) {
    e->SetSettings(Options.CurrentRecord());
  }
  return e;
}

void TFormBrimShell::EndAudioFileOptions(bool Accepted) {
  TM3UData* edited = lbOriginals.Data(lbOriginals.ItemIndex());
  if (!Accepted || !edited) {
    return;
  }
  if (MultipleSelected()) {
    for (int i : Selection) {
      TM3UData* e = lbOriginals.Data(i);
      if (e && e != edited) {
        e->AssignFrom(*edited, true);
      }
    }
  }
  lbOriginals.SetStrings(lbOriginals.ItemIndex(), lbOriginals.Strings(lbOriginals.ItemIndex()));
}

// --- Sessions and folders -------------------------------------------------------------

void TFormBrimShell::LoadSession(const std::string& FileName) {
  try {
    std::error_code ec;
    if (FileName.empty() || !fs::exists(FileName, ec)) {
      return;
    }
    lbOriginals.LoadFromFile(FileName);
    LoadDirectory = formats::TFileInfo::ExtractFolder(FileName);
    SessionFile = FileName;
  } catch (...) {
  }
}

void TFormBrimShell::miSaveClick() {
  try {
    lbOriginals.SaveToFile(SessionFile);
  } catch (...) {
  }
}

void TFormBrimShell::SaveSessionAs(const std::string& FileName) {
  std::error_code ec;
  if (fs::exists(FileName, ec)) {
    if (ShowMessageBox(TMsgDlgType::mtConfirmation, ReplaceFileText(FileName),
                       TMsgButtons::mbOKCancel) == platform::TModalResult::mrOk) {
      SessionFile = FileName;
      SaveSettings();
    }
  } else {
    SessionFile = FileName;
    SaveSettings();
  }
  SaveDirectory = formats::TFileInfo::ExtractFolder(FileName);
}

std::string TFormBrimShell::OutputFolderStart() const {
  return platform::FolderExists(FDstDirectory) ? FDstDirectory : OutDirectory;
}

std::string TFormBrimShell::HomePage() const {
  return Reg().ReadString(kShellKey, kHomePageValue, kDefaultHomePage);
}

std::string TFormBrimShell::SupportMail() const {
  return Reg().ReadString(kShellKey, kSupportMailValue, kDefaultSupportMail);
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
    ShowMessageBox(TMsgDlgType::mtError, Why);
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
    ShowMessageBox(TMsgDlgType::mtError, encoders::SFhgEditOptionsError);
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

// --- Decode and external programs ---------------------------------------------------------

bool TFormBrimShell::pbDecodeClick(encoders::TExternalCommandRunner& Runner) {
  return encoders::StartDecode(lbOriginals, FOutputLabel, Runner, OnShowMissingNotice,
                               OnAskReplace);
}

bool TFormBrimShell::RunExternal(encoders::TExtMP3EncoderModel& Dialog,
                                 encoders::TExternalCommandRunner& Runner) {
  return Dialog.StartRun(lbOriginals, FOutputLabel, Runner, OnAskReplace);
}

} // namespace brimla::shell
