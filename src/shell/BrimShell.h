// The encoder shell's main window without its widgets: the track list, the
// settings kept in the store, the sessions, and the batch that pulls every
// track through the conversion chain (reader -> pump -> PCM converter -> MP3
// encoder). The Qt window shows this state and forwards the user's actions;
// the modal dialogs it opens report back through the operations below.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/MMACMCvt.h"
#include "audio/MMWaveFile.h"
#include "encoders/ExtCmdProcess.h"
#include "encoders/ExtEncoderModel.h"
#include "encoders/FhgOptions.h"
#include "encoders/MMBlade.h"
#include "encoders/MMBrim.h"
#include "encoders/MMLame.h"
#include "encoders/MMTrigg.h"
#include "formats/M3UListBox.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "shell/HiTimer.h"

namespace brimla::shell {

inline const std::string& kShellKey = platform::kEncoderSettingsKey;
inline constexpr const char* kApplicationTitle = "Brimla Lame Shell";
inline constexpr const char* kProductName = "Brimla Audio Converter";
inline constexpr const char* kReleaseText = "Release 1.0";
inline constexpr const char* kEditionLabel = "Linux Edition";
// Asked when the window is closed while a file is being converted.
inline constexpr const char* kStopAndCloseText = "A file is being converted. Stop and close?";
inline constexpr const char* kDefaultSessionFile = "brimlalameshell.m3u";
inline constexpr const char* kDefaultPlaylistFile = "playlist.m3u";
inline constexpr const char* kDefaultHelpFile = "BrimlaLameEncoder.chm";
inline constexpr const char* kDefaultLameEnc = "lame_enc.dll";
inline constexpr const char* kPluginLibraryName = "brim_enc.dll";
inline constexpr const char* kHomePageValue = "HomePage";
inline constexpr const char* kDefaultHomePage = "https://brimla.org/";
inline constexpr const char* kSupportMailValue = "SupportMail";
inline constexpr const char* kDefaultSupportMail = "mailto:support@brimla.org";

// Window size rules.
inline constexpr int kMinClientWidth = 510;
inline constexpr int kMinClientHeight = 210;
inline constexpr int kMinWidth = 569;
inline constexpr int kMinHeight = 200;

// Colours as the store keeps them: 0x00BBGGRR.
inline constexpr uint32_t clLime = 0x0000FF00;
inline constexpr uint32_t clBlack = 0x00000000;

// The first-run prompt, its five lines joined by CR LF.
std::string FirstRunText();
// The Save Session As confirmation for an existing file.
std::string ReplaceFileText(const std::string& FileName);
// The part behind the last "/"; empty when the path has none.
std::string ExtractName(const std::string& Path);
// The help topic of a help context of the window.
std::string HelpTopicForContext(int Context);
// Whether the file is a RIFF WAVE file the reader can open.
bool IsRiffWaveFile(const std::string& FileName);
// Why a track's file cannot be converted: it does not exist, cannot be read,
// is not a WAV file, or holds a sound format the codec manager cannot read;
// empty when it can. Pcm (when given) receives the PCM form of its format.
std::string SourceProblem(const std::string& FileName, audio::TWaveFormatPtr* Pcm = nullptr);
// The rate of Rates nearest to Rate (the lower one on a tie).
uint32_t NearestRate(uint32_t Rate, const std::vector<uint32_t>& Rates);
// Sets Converter so that a source of SourcePcm (the PCM its reader gives)
// reaches the encoder as 16-bit, one or two channels, at a rate it takes.
void FitConverterToEncoder(audio::TMMPCMConverter& Converter, bool PluginEncoder,
                           const audio::WAVEFORMATEX& SourcePcm);
// The status line of a finished batch: how many files, in which folders.
std::string BatchFinishedText(int Files, const std::vector<std::string>& Folders);
// A path with the extension of its file name replaced by ".mp3".
std::string Mp3NameOf(const std::string& Source);

struct TBounds {
  int Left = 0;
  int Top = 0;
  int Width = 760;
  int Height = 480;
};

class TFormBrimShell {
public:
  TFormBrimShell();
  ~TFormBrimShell();
  TFormBrimShell(const TFormBrimShell&) = delete;
  TFormBrimShell& operator=(const TFormBrimShell&) = delete;

  // Program start, before any window: binds lame_enc and the plug-in
  // library. False when lame_enc cannot be bound (the caller shows the
  // notice). A plug-in library without its entry points puts the error box's
  // text in *PluginError (when given).
  static bool BindLibraries(std::string* PluginError = nullptr);

  // --- What the window shows and answers -------------------------------
  // Every message box of the controller and of the parts below it, shown by
  // the window, which gives the answer. The controller shows none itself;
  // unset, nothing is shown and the answer is mrNone.
  std::function<platform::TModalResult(const platform::TMessageRequest&)> OnMessage;
  // Modal windows the controller needs; each returns whether the user chose OK.
  std::function<void()> OnShowMissingNotice;
  std::function<bool()> OnShowMP3Options;
  std::function<void()> OnChooseOutputFolder;
  // Changes to show.
  std::function<void()> OnControlsChanged; // buttons, caption, label
  std::function<void()> OnFontChanged;
  std::function<void()> OnBoundsChanged;
  std::function<void(int All, int File)> OnProgress; // shows the progress window
  std::function<void()> OnProgressClose;
  std::function<void(const std::string&)> OnStatus; // a line for the status bar
  // Decode and external runs: a file to be written exists already. Without
  // an answer the file is kept (the line is skipped).
  encoders::TAskReplace OnAskReplace;

  // --- Window state -----------------------------------------------------
  std::string Caption() const;
  std::string SrcDirectory;
  std::string OutDirectory;
  std::string LoadDirectory;
  std::string AddDirectory;
  std::string SaveDirectory;
  std::string SessionFile = kDefaultSessionFile;
  std::string PlaylistFile = kDefaultPlaylistFile;
  std::string LameEnc = kDefaultLameEnc;
  std::string HelpFile = kDefaultHelpFile;
  bool StopRequested = false;
  int StartedCount = 0;
  int BatchTotal = 0;

  // The track list font and colours.
  std::string FontName = "Sans Serif";
  bool FontBold = false;
  uint32_t FontColor = clLime;
  uint32_t ListColor = clBlack;

  TBounds Bounds;
  void SetBounds(const TBounds& B) { Bounds = B; }
  // A size below the window's minimum springs back to it.
  static void ConstrainSize(int& Width, int& Height);

  // The picture buttons' enabled states.
  bool pbConvertEnabled = true;
  bool pbStopEnabled = false;
  bool pbOPenEnabled = true;
  bool Batching() const { return HiTimer.Enabled(); }

  const std::string& OutputLabel() const { return FOutputLabel; }
  std::string GetOutputFolder() const { return FDstDirectory; }
  void SetOutputFolder(const std::string& Folder);
  std::string GetSrcDirectory() const { return SrcDirectory; }
  void SetSrcDirectory(const std::string& Folder) { SrcDirectory = Folder; }

  formats::TM3uListBox lbOriginals;
  formats::TM3uListBox lbConvertedFiles;
  // The lines selected in the list view (the current line is lbOriginals.ItemIndex()).
  std::vector<int> Selection;

  encoders::TFhgOptionsModel Options;

  // --- Start and close ----------------------------------------------------
  // LoadSettings (with the session), the font, then the first-run prompt.
  void FormCreate();
  void LoadSettings();
  void SaveSettings();
  void SaveOnClose();
  void FormClose() { SaveOnClose(); }
  void FormDestroy() { SaveSettings(); }
  void ApplyFont(const std::string& Name, bool Bold, uint32_t Color, uint32_t Background);

  // --- Track list -----------------------------------------------------------
  void AddFile(const std::string& FileName);
  void AddFiles(const std::vector<std::string>& FileNames); // the Add dialog's OK
  void RemoveIndex(int Index);
  void pbRemoveClick();
  void miRemoveClick();
  void pbRemoveAllClick();
  void lbOriginalsEnter();
  // Audio file options: the entry to edit (with the options' record stored
  // into it), nullptr when there is none; then the result of the dialog.
  formats::TM3UData* BeginAudioFileOptions();
  bool MultipleSelected() const { return Selection.size() >= 2; }
  void EndAudioFileOptions(bool Accepted);

  // --- Sessions and folders ---------------------------------------------------
  void LoadSession(const std::string& FileName); // the Load dialog's OK
  void miSaveClick();
  void SaveSessionAs(const std::string& FileName); // the Save As dialog's OK
  // Where the output-folder dialog starts.
  std::string OutputFolderStart() const;
  void OutputFolderChosen(const std::string& Folder) { SetOutputFolder(Folder); }
  std::string HomePage() const;
  std::string SupportMail() const;

  // --- Batch conversion -----------------------------------------------------
  void pbConvertClick();
  void StartFile(int Index);
  void pbStopClick();
  // Whether a file is being converted (closing the window asks first).
  bool Converting() const { return Trigger.IsOpened() || Batching(); }
  // Closing during a batch: stops it as Stop does and waits (handling the
  // pump's events) until the file is closed. True when it is.
  bool StopForClose();
  void pbLameOptionsClick();
  void SelectEncoderOutput(int EncoderType);
  void UpdateProgress();
  void ResetControls();
  // The pump's events.
  void TriggerOpen();
  void TriggerStop();
  void TriggerClose();
  void HiTimerTimer() { UpdateProgress(); }
  // The record handed to the encoder for the file being converted.
  const formats::EncoderSettings& FileRecord() const { return FFileRecord; }
  // The encoder the converter feeds.
  audio::TMMDSPComponent* ConnectedEncoder() const { return PCMConverter.GetOutput(); }

  // --- Decode and external programs ---------------------------------------------
  // Builds the commands and starts the runner; the caller then shows the
  // runner's window. False when nothing was started.
  bool pbDecodeClick(encoders::TExternalCommandRunner& Runner);
  bool RunExternal(encoders::TExtMP3EncoderModel& Dialog, encoders::TExternalCommandRunner& Runner);

  // The chain, built with the window.
  audio::TMMWaveFile SrcFile{"SrcFile"};
  encoders::TMMTrigger Trigger{"Trigger"};
  audio::TMMPCMConverter PCMConverter{"PCMConverter"};
  encoders::TMMBrimEnc FBrimEnc{"FBrimEnc"};
  encoders::TMMLameEnc FLameEnc{"FLameEnc"};
  encoders::TMMMP3Encoder FBladeEnc{"FBladeEnc"};
  THiTimer HiTimer;

private:
  void Changed();
  void Status(const std::string& Text);
  platform::TModalResult Message(platform::TMsgDlgType Type, const std::string& Text,
                                 platform::TMsgButtons Buttons = platform::TMsgButtons::mbOK);
  void TellError(const std::string& Text);
  // Ends the batch: idle controls, the converted playlist written, and the
  // reason (if any) in the status line and, with Tell, in an error box.
  void EndBatch(const std::string& Why = {}, bool Tell = false);
  std::string Mp3FolderOf(const formats::TM3UData* Entry) const;
  void ConfigureEncoder(encoders::TMMEncoderFrame& Encoder, const std::string& Mp3,
                        const formats::EncoderSettings& Record);
  // Sets the converter so that the encoder gets the source as 16-bit PCM
  // with one or two channels at a rate it takes.
  void FitConverter(const encoders::TMMEncoderFrame& Encoder, const audio::WAVEFORMATEX& SourcePcm);
  // Empties the session file (an empty list is not written by the list).
  void EmptySessionFile();
  void WriteConvertedPlaylist();

  std::string FDstDirectory;
  std::string FOutputLabel;
  formats::EncoderSettings FFileRecord{};
  std::string FFileMp3;
  int64_t FFileBytes = 0; // data bytes of the file being converted
  bool FStarting = false;
  bool FSourceEnded = false; // the pump reached the end of the file's data
  std::atomic<bool> FFileFailed{false};
  int FFinishedCount = 0;                 // files finished in this batch
  std::vector<std::string> FFinishedDirs; // and the folders they went to
};

} // namespace brimla::shell
