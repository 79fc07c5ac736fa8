// The encoder shell's window state: construction, the settings, the track
// list, the sessions, and the hand-off to the decode and external runs. The
// batch conversion is in BrimShellBatch.cpp.
#include "shell/BrimShell.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "formats/FileInfo.h"
#include "platform/MainThread.h"
#include "platform/Registry.h"
#include "platform/SystemServices.h"

namespace brimla::shell {

namespace fs = std::filesystem;
using formats::TM3UData;
using platform::Registry;
using platform::RegistryBatch;
using platform::TModalResult;
using platform::TMsgButtons;
using platform::TMsgDlgType;

namespace {

Registry& Reg() {
  return Registry::CurrentUser();
}

std::string CurrentFolder() {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  // The error_code overload keeps current_path from throwing, for example when the working folder
  // has been deleted. The constructor then works with "." instead of failing.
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

// Gives the text after the last slash: "/music/a.wav" becomes "a.wav". A path that ends in a slash
// gives an empty string, and so does a bare "a.wav", so callers need to pass a path with its
// folder.
std::string ExtractName(const std::string& Path) {
  size_t slash = Path.rfind('/');
  return slash == std::string::npos ? std::string() : Path.substr(slash + 1);
}

// Contexts without a page of their own, 0 included, fall through to the welcome page, so the
// result is never empty.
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
  // FBrimEnc is only the starting output; LoadSettings calls SelectEncoderOutput when the stored
  // encoder type asks for another choice.
  PCMConverter.SetOutput(&FBrimEnc);
  Trigger.OnOpen = [this](audio::TMMDSPComponent*) { TriggerOpen(); };
  Trigger.OnStop = [this](audio::TMMDSPComponent*) { TriggerStop(); };
  Trigger.OnClose = [this](audio::TMMDSPComponent*) { TriggerClose(); };
  // Fired on the pump's thread when a buffer could not be converted or encoded.
  Trigger.OnError = [this](audio::TMMDSPComponent*) {
    // An error raised while the pump is not started does not count against the file. The handler
    // only sets a flag, because it runs off the main thread and must not show messages or touch
    // the window from there.
    if (Trigger.IsStarted()) {
      FFileFailed = true;
    }
  };
  // Failures below that no call returns to us are shown as they happen.
  Trigger.OnFailure = [this](const std::string& Text) { TellError(Text); };
  FBrimEnc.OnLibraryMissing = [this](const std::string& Text) { TellError(Text); };
  Options.OnError = [this](const std::string& Text) { TellError(Text); };
  HiTimer.OnTimer = [this] { HiTimerTimer(); };

  // All folders begin at the working folder, so each has a value before LoadSettings runs.
  // LoadSettings passes these same fields as the defaults for registry values that are absent.
  const std::string here = CurrentFolder();
  SrcDirectory = here;
  SetOutputFolder(here);
  OutDirectory = LoadDirectory = AddDirectory = SaveDirectory = here;
  FBrimEnc.DLLFile = kPluginLibraryName;
  FLameEnc.DLLFile = LameEnc;
}

// The timer and the callbacks go first, because closing the pump would otherwise call TriggerStop
// and TriggerClose on a window that is being destroyed. Only then is the pump closed and waited
// for, for at most 30 seconds. The catch-all keeps an exception from leaving the destructor, which
// would end the program.
TFormBrimShell::~TFormBrimShell() {
  HiTimer.SetEnabled(false);
  Trigger.OnOpen = nullptr;
  Trigger.OnStop = nullptr;
  Trigger.OnClose = nullptr;
  Trigger.OnError = nullptr;
  Trigger.OnFailure = nullptr;
  try {
    Trigger.Close();
    // A buffer in flight finishes first; the encoders below must outlive it.
    platform::MainThread::WaitUntil([this] { return !Trigger.IsOpened(); },
                                    std::chrono::seconds(30));
  } catch (...) {
    // Closing while the program ends: nothing left to report to.
  }
}

// The result speaks for the LAME library alone. Trouble with the other library can reach the
// caller only through PluginError, so a true result does not mean that both were bound.
bool TFormBrimShell::BindLibraries(std::string* PluginError) {
  encoders::BindFhgEncoderLibrary(PluginError);
  return encoders::TMMLameEnc::BindLibrary(kDefaultLameEnc);
}

std::string TFormBrimShell::Caption() const {
  return std::string(kProductName) + ", " + kReleaseText + ", " + kEditionLabel;
}

// Raises the caller's values in place to the minimum and leaves larger ones alone; there is no
// upper limit here.
void TFormBrimShell::ConstrainSize(int& Width, int& Height) {
  if (Width < kMinWidth) {
    Width = kMinWidth;
  }
  if (Height < kMinHeight) {
    Height = kMinHeight;
  }
}

// Without an OnMessage handler the answer is mrNone, which matches neither mrYes nor mrOk.
// Questions therefore count as declined: FormCreate opens no options and SaveSessionAs replaces no
// file.
TModalResult TFormBrimShell::Message(TMsgDlgType Type, const std::string& Text,
                                     TMsgButtons Buttons) {
  return OnMessage ? OnMessage({Type, {}, Text, Buttons, TModalResult::mrNone})
                   : TModalResult::mrNone;
}

void TFormBrimShell::TellError(const std::string& Text) {
  Message(TMsgDlgType::mtError, Text);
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

// Sets the folder and the label together. The label can move away from the folder later, when
// lbOriginalsEnter shows the path of a track entry.
void TFormBrimShell::SetOutputFolder(const std::string& Folder) {
  FDstDirectory = Folder;
  FOutputLabel = Folder;
  Changed();
}

// --- Settings -------------------------------------------------------------------------

void TFormBrimShell::FormCreate() {
  LoadSettings();
  // LoadSettings only fills the font fields; passing them back through ApplyFont is what fires
  // OnFontChanged, so the window takes up the stored look.
  ApplyFont(FontName, FontBold, FontColor, ListColor);
  if (!Reg().ValueExists(kShellKey, "Installed")) {
    if (Message(TMsgDlgType::mtInformation, FirstRunText(), TMsgButtons::mbYesNo) ==
        TModalResult::mrYes) {
      pbLameOptionsClick();
      if (OnChooseOutputFolder) {
        OnChooseOutputFolder();
      }
    }
    // Written whatever the answer was, so the first-run question is not asked again. Only the
    // presence of the value is tested above, not its content.
    Reg().WriteBool(kShellKey, "Installed", true);
  }
}

void TFormBrimShell::LoadSettings() {
  // One try block covers the whole load. If a step throws, the values read so far stay, the later
  // ones keep what they had before, and the text of the exception is shown.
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
      // If this encoder was not explicitly chosen, no output is selected here and the chain stays
      // as it was connected before.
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
    // Stored sizes are corrected before OnBoundsChanged fires, so the window is never given a size
    // below the minimum.
    ConstrainSize(Bounds.Width, Bounds.Height);
    if (OnBoundsChanged) {
      OnBoundsChanged();
    }
    SessionFile = r.ReadString(kShellKey, "SessionFile", SessionFile);
    LameEnc = r.ReadString(kShellKey, "LameEnc", kDefaultLameEnc);
    // The constructor set this from the earlier LameEnc, so the encoder has to be given the name
    // again after the registry value is read.
    FLameEnc.DLLFile = LameEnc;
    // The registry holds signed integers, so colours are cast both ways with their bits kept:
    // 0xFFFFFFFF is stored as -1 and read back as 0xFFFFFFFF.
    FontColor = static_cast<uint32_t>(
        r.ReadInteger(kShellKey, "FontColor", static_cast<int32_t>(FontColor)));
    FontName = r.ReadString(kShellKey, "FontName", FontName);
    std::string style = r.ReadString(kShellKey, "lbOriginals.Font.Style", "Normal");
    SessionFile = r.ReadString(kShellKey, "SessionFile", SessionFile);
    OutDirectory = r.ReadString(kShellKey, "OutDirectory", OutDirectory);
    LoadDirectory = r.ReadString(kShellKey, "LoadDirectory", LoadDirectory);
    AddDirectory = r.ReadString(kShellKey, "AddDirectory", AddDirectory);
    SaveDirectory = r.ReadString(kShellKey, "SaveDirectory", SaveDirectory);
    // Only the exact text "Bold" gives bold; any other stored text counts as normal.
    FontBold = style == "Bold";
    ListColor = static_cast<uint32_t>(
        r.ReadInteger(kShellKey, "lbOriginals.Color", static_cast<int32_t>(ListColor)));
    HelpFile = r.ReadString(kShellKey, "HelpFile", kDefaultHelpFile);
    // The track list is loaded last, so a session file that cannot be read does not cost the
    // settings above it.
    lbOriginals.LoadFromFile(SessionFile);
  } catch (const std::exception& e) {
    Message(TMsgDlgType::mtCustom, e.what());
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
    // The settings are stored before the track list is written, so a failure in SaveToFile leaves
    // them already saved.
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

// Cuts the file to zero length but keeps it in place. A missing file or a folder is skipped, and
// errors end up in ec rather than being thrown.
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
  // The first file alone decides the remembered folder. The early return above is needed because
  // front() on an empty vector is undefined.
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
      // Picks a line other than the current one. With 4 lines and ItemIndex 1, index 3 is deleted;
      // with ItemIndex 3, index 0 is deleted instead.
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

// Fills the current entry with the present encoder settings and hands it out for editing, or
// returns null when no valid line is current. EndAudioFileOptions looks the entry up again by
// ItemIndex, so the current line must not change between the two calls.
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
      // The edited entry is itself part of the selection and is the source of the copy, so it is
      // skipped.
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
    // Reached only when the load did not throw. After a failed load, miSaveClick therefore still
    // writes to the previous session file.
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

// SaveSettings stores the new name and writes the list under it. With an empty list it creates no
// new file and empties an existing one.
void TFormBrimShell::SaveSessionAs(const std::string& FileName) {
  std::error_code ec;
  if (fs::exists(FileName, ec)) {
    if (Message(TMsgDlgType::mtConfirmation, ReplaceFileText(FileName), TMsgButtons::mbOKCancel) ==
        TModalResult::mrOk) {
      SessionFile = FileName;
      SaveSettings();
    }
  } else {
    SessionFile = FileName;
    SaveSettings();
  }
  SaveDirectory = formats::TFileInfo::ExtractFolder(FileName);
}

// Falls back to OutDirectory when the output folder no longer exists, for example after a drive
// was unmounted.
std::string TFormBrimShell::OutputFolderStart() const {
  return platform::FolderExists(FDstDirectory) ? FDstDirectory : OutDirectory;
}

std::string TFormBrimShell::HomePage() const {
  return Reg().ReadString(kShellKey, kHomePageValue, kDefaultHomePage);
}

std::string TFormBrimShell::SupportMail() const {
  return Reg().ReadString(kShellKey, kSupportMailValue, kDefaultSupportMail);
}

// --- Decode and external programs ---------------------------------------------------------

bool TFormBrimShell::pbDecodeClick(encoders::TExternalCommandRunner& Runner) {
  // Exceptions from the start of a decode become a message and a false result. RunExternal has no
  // such guard, so its caller has to deal with whatever StartRun throws.
  try {
    return encoders::StartDecode(lbOriginals, FOutputLabel, Runner, OnShowMissingNotice,
                                 OnAskReplace,
                                 [this](const std::string& Text) { TellError(Text); });
  } catch (const std::exception& e) {
    Message(TMsgDlgType::mtInformation, e.what());
    return false;
  }
}

bool TFormBrimShell::RunExternal(encoders::TExtMP3EncoderModel& Dialog,
                                 encoders::TExternalCommandRunner& Runner) {
  return Dialog.StartRun(lbOriginals, FOutputLabel, Runner, OnAskReplace);
}

} // namespace brimla::shell
