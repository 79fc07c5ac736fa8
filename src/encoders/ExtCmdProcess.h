// The command runner: starts external programs one after the other on a
// worker thread and waits for each, while its window shows the overall
// progress. Used to decode MP3 tracks through lame and to run the external
// encoder the user configures. Commands are argument lists, never handed to a
// shell; a command line given as text is split by Windows quoting rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "encoders/ErrorEvent.h"
#include "platform/MessageTarget.h"

namespace brimla::formats {
class TM3uListBox;
}

namespace brimla::encoders {

using TCommand = std::vector<std::string>;
using TCommandList = std::vector<TCommand>;

inline constexpr const char* kCommandRunnerCaption = "Executing Sub Encoder/Decoder";

// Run modes: how the program's window is shown. Our programs start console
// tools without windows, so the mode is kept for the dialog and the runner only.
inline constexpr int kRunHidden = 0;
inline constexpr int kRunMinimized = 1;
inline constexpr int kRunNormal = 2;

// 100 * Part / Total rounded to the nearest integer, halves to the even one.
int RoundedPercent(int64_t Part, int64_t Total);

// Starts one command and waits for its end. False when it could not be started.
bool RunCommand(const TCommand& Command, int RunMode);
bool RunCommand(const std::string& CommandLine, int RunMode);
// Runs one command and waits for it; empty when it ended with status 0, else
// why it failed: it could not be started, or its exit status and the last
// lines of its error output.
std::string RunCommandChecked(const TCommand& Command, int RunMode);

// A run never replaces a file that existed before it without asking.
enum class TReplaceAnswer { Replace, ReplaceAll, Skip, Cancel };
using TAskReplace = std::function<TReplaceAnswer(const std::string& File)>;
// The question asked when there is no window to ask it.
std::string ReplaceQuestionText(const std::string& File);
// One command per track line, with the file it writes.
struct TTrackCommand {
  int Line = 0; // index in the track list
  TCommand Command;
  std::string Target;
};
// Asks about every target that exists (Ask nullptr: skip them all) and drops
// the commands the user skips. False on Cancel: nothing is to run.
bool ConfirmReplacements(std::vector<TTrackCommand>& Commands, const TAskReplace& Ask);

// The controller of the runner's window (TFormExternalCommandProcress). Run
// starts TCommandThread and returns; the window then shows modally until
// OnClose. Progress and the close are handed to the main thread.
class TExternalCommandRunner {
public:
  explicit TExternalCommandRunner(int RunMode = kRunHidden);
  // Waits for the thread, so a program still running is waited for too.
  ~TExternalCommandRunner();
  TExternalCommandRunner(const TExternalCommandRunner&) = delete;
  TExternalCommandRunner& operator=(const TExternalCommandRunner&) = delete;

  int RunMode = kRunHidden;

  // Names (when given) names each command's file in the failure message.
  void Run(const TCommandList& Commands, const std::vector<std::string>& Names = {});

  // The window's gauges (0 to 100) and whether it is up; main thread only.
  int OverallProgress() const { return FOverall; }
  int FileProgress() const { return FFile; }
  bool Showing() const { return FShowing; }

  // Main thread: a gauge changed; the window is to close.
  std::function<void(int)> OnOverallProgress;
  std::function<void(int)> OnFileProgress;
  std::function<void()> OnClose;

  // Without a window: processes main-thread messages until the runner has
  // closed. True when it did within the time.
  bool WaitUntilClosed(std::chrono::milliseconds Timeout);

  // The commands of the last run that failed: file (or command) and why.
  // When the run ends with any, the window shows FailureText in one error
  // box after OnClose.
  const std::vector<std::pair<std::string, std::string>>& Failures() const { return FFailures; }
  std::string FailureText() const;

private:
  void Handle(uint32_t Msg, uintptr_t WParam);
  void SetOverall(int Percent);
  void SetFile(int Percent);

  int FOverall = 0;
  int FFile = 0;
  bool FShowing = false;
  std::vector<std::string> FNames;                            // main thread
  std::vector<std::string> FWhy;                              // written by the thread, then posted
  std::vector<std::pair<std::string, std::string>> FFailures; // main thread
  platform::TMessageTarget FTarget;
  std::thread FThread; // TCommandThread; joined before FTarget goes
};

// The parts of a track-list line: folder and file name split at the last "/"
// (both empty for a text of 5 characters or fewer), the file name split at
// its last dot into base name and extension.
struct TTrackLineParts {
  std::string Folder;
  std::string FileName;
  std::string BaseName;
  std::string Extension;
};
TTrackLineParts SplitTrackLine(const std::string& Line);

// A path as an argument: one that begins with "-" gets "./" in front, so a
// file name is never taken for an option.
std::string PathArgument(const std::string& Path);

// Decoding through lame.
inline constexpr const char* kLameProgram = "lame";
inline constexpr const char* kCantCreateFolderText = "The program cant create or find the ";

// lame in the system folder if it is there, else on PATH; empty when neither.
std::string FindLameProgram();
// The information text when lame cannot be found.
std::string LameMissingText();

// One decode command per line of the list, in order. A target folder that
// cannot be created is reported to OnFolderError (when given) and the
// command still added.
TCommandList BuildDecodeCommands(const formats::TM3uListBox& List, const std::string& OutputFolder,
                                 const std::string& LamePath,
                                 const TErrorEvent& OnFolderError = nullptr);
std::vector<TTrackCommand> BuildDecodeTrackCommands(const formats::TM3uListBox& List,
                                                    const std::string& OutputFolder,
                                                    const std::string& LamePath,
                                                    const TErrorEvent& OnFolderError = nullptr);
// Asks about existing targets, takes the lines that run out of the list
// (lines skipped stay) and starts the runner. False when nothing was started.
bool RunTrackCommands(formats::TM3uListBox& List, std::vector<TTrackCommand> Commands,
                      TExternalCommandRunner& Runner, const TAskReplace& AskReplace);

// The shell's Decode without its windows: finds lame (showing the notice
// once when it is missing: ShowMissingNotice, else OnMissingLibraryNotice), builds the commands,
// clears the list and starts the runner in hidden mode. The caller then shows the runner's window
// until it closes. False when nothing was started (Cancel). An existing WAV is replaced only
// when AskReplace says so; a folder that cannot be made goes to OnFolderError. Throws
// std::runtime_error when lame is still missing (LameMissingText) and passes on every other
// failure: the caller shows them in an information box.
bool StartDecode(formats::TM3uListBox& List, const std::string& OutputFolder,
                 TExternalCommandRunner& Runner, const std::function<void()>& ShowMissingNotice,
                 const TAskReplace& AskReplace = nullptr,
                 const TErrorEvent& OnFolderError = nullptr);

} // namespace brimla::encoders
