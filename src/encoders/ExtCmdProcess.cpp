/*
 * Builds and runs batches of external commands, above all the decoding of listed tracks to WAV
 * files with LAME. StartDecode finds the program, BuildDecodeTrackCommands turns list lines into
 * commands, and RunTrackCommands settles overwrites, takes the chosen lines off the list and hands
 * the rest to TExternalCommandRunner. The runner works through the commands one after another on
 * its own thread and posts progress, failures and the end as messages, which Handle turns into
 * state and callbacks. A failed command does not stop the ones after it.
 */
#include "encoders/ExtCmdProcess.h"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "encoders/MMEncoderFrame.h"
#include "encoders/MMLame.h"
#include "formats/M3UListBox.h"
#include "platform/MainThread.h"
#include "platform/Process.h"
#include "platform/SystemServices.h"

namespace brimla::encoders {

namespace fs = std::filesystem;

namespace {

// Messages from the worker to Handle: kMsgOverall carries a percentage, kMsgFailed the index of
// the command, kMsgClose nothing.
constexpr uint32_t kMsgOverall = 1;
constexpr uint32_t kMsgClose = 2;
constexpr uint32_t kMsgFailed = 3;

// The last few lines of a program's error output, for a message.
std::string LastLines(const std::string& Text, int Lines) {
  // Steps back one newline per wanted line, starting from the last visible character. For
  // "a\nb\nc\n" and 2 lines, begin goes from 5 to 3 to 1, the tail is "\nb\nc", and trimming its
  // front gives "b\nc".
  size_t end = Text.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) {
    return {};
  }
  size_t begin = end + 1;
  for (int n = 0; n < Lines && begin > 0; ++n) {
    size_t nl = Text.rfind('\n', begin - 1);
    begin = nl == std::string::npos ? 0 : nl;
    if (nl == std::string::npos) {
      break;
    }
  }
  std::string tail = Text.substr(begin, end + 1 - begin);
  size_t first = tail.find_first_not_of(" \t\r\n");
  return first == std::string::npos ? std::string() : tail.substr(first);
}

} // namespace

// Rounds to the nearest whole number in integer arithmetic, with ties going to the even one. 2 of
// 3 gives 66 remainder 2, and 4 > 3 rounds up to 67; 1 of 8 is a tie at 12 and stays 12, while 3
// of 8 is a tie at 37 and becomes 38.
int RoundedPercent(int64_t Part, int64_t Total) {
  if (Total <= 0) {
    return 0;
  }
  const int64_t x = 100 * Part;
  int64_t q = x / Total;
  const int64_t twice = 2 * (x % Total);
  if (twice > Total || (twice == Total && (q % 2) != 0)) {
    ++q;
  }
  return static_cast<int>(q);
}

bool RunCommand(const TCommand& Command, int RunMode) {
  (void)RunMode; // console tools have no window to show or hide
  // True means only that the program started; its exit status is not looked at. RunCommandChecked
  // is the one that reports it.
  return platform::RunProcess(Command).Started;
}

bool RunCommand(const std::string& CommandLine, int RunMode) {
  return RunCommand(platform::SplitCommandLine(CommandLine), RunMode);
}

// An empty result means success; otherwise the text says why, with up to four last lines of the
// program's error output.
std::string RunCommandChecked(const TCommand& Command, int RunMode) {
  (void)RunMode;
  const platform::TProcessResult r = platform::RunProcess(Command, {}, true);
  if (!r.Started) {
    return "could not be started (" + r.Error + ")";
  }
  if (r.ExitCode == 0) {
    return {};
  }
  const std::string program = fs::path(Command.empty() ? "" : Command[0]).filename().string();
  std::string why = program + " ended with exit status " + std::to_string(r.ExitCode);
  if (const std::string tail = LastLines(r.ErrorOutput, 4); !tail.empty()) {
    why += ":\n" + tail;
  }
  return why;
}

std::string ReplaceQuestionText(const std::string& File) {
  return "The file \"" + File + "\" already exists.\nDo you want to replace it?";
}

// Drops the commands whose existing target the user wants to keep. False means the user cancelled
// and nothing is to run.
bool ConfirmReplacements(std::vector<TTrackCommand>& Commands, const TAskReplace& Ask) {
  bool all = false;
  std::vector<TTrackCommand> kept;
  for (TTrackCommand& c : Commands) {
    std::error_code ec;
    // This overload reports a file system error through ec and returns false, so a target that
    // cannot be checked counts as new and brings no question. Once all is set, the disk is not
    // asked either.
    if (!all && fs::exists(c.Target, ec)) {
      // With nobody to ask, existing files are kept.
      const TReplaceAnswer a = Ask ? Ask(c.Target) : TReplaceAnswer::Skip;
      if (a == TReplaceAnswer::Cancel) {
        return false;
      }
      if (a == TReplaceAnswer::Skip) {
        continue;
      }
      all = a == TReplaceAnswer::ReplaceAll;
    }
    kept.push_back(std::move(c));
  }
  Commands = std::move(kept);
  return true;
}

TExternalCommandRunner::TExternalCommandRunner(int Mode)
    : RunMode(Mode), FTarget([this](uint32_t Msg, uintptr_t W, intptr_t) { Handle(Msg, W); }) {}

TExternalCommandRunner::~TExternalCommandRunner() {
  // Destroying a joinable std::thread ends the program, so this waits until the remaining commands
  // have run; there is no way to stop them early.
  if (FThread.joinable()) {
    FThread.join();
  }
}

void TExternalCommandRunner::Run(const TCommandList& Commands,
                                 const std::vector<std::string>& Names) {
  // The previous worker may still be writing to FWhy, so it has to end before the state below is
  // reset. This blocks the caller if that run is still going.
  if (FThread.joinable()) {
    FThread.join();
  }
  SetOverall(0);
  SetFile(100);
  FShowing = true;
  FFailures.clear();
  FNames = Names;
  // Sized before the thread starts, so the worker only fills slots and never makes the vector
  // reallocate.
  FWhy.assign(Commands.size(), std::string());
  // TCommandThread: its own copy of the list and the mode; it reaches the
  // window only through posted messages. Each failure is written to its own
  // slot before its message is posted, and read only after it arrived.
  FThread = std::thread([this, list = Commands, mode = RunMode] {
    const int64_t n = static_cast<int64_t>(list.size());
    for (int64_t a = 0; a < n; ++a) {
      // Posted before the command runs, so the figure counts the one in progress: with four
      // commands the first shows 25 while it works, and the last shows 100.
      FTarget.PostMessage(kMsgOverall, static_cast<uintptr_t>(RoundedPercent(a + 1, n)));
      std::string why = RunCommandChecked(list[static_cast<size_t>(a)], mode);
      if (!why.empty()) {
        FWhy[static_cast<size_t>(a)] = std::move(why);
        FTarget.PostMessage(kMsgFailed, static_cast<uintptr_t>(a));
      }
    }
    FTarget.PostMessage(kMsgClose);
  });
}

std::string TExternalCommandRunner::FailureText() const {
  std::string text =
      FFailures.size() == 1 ? "This file was not converted:" : "These files were not converted:";
  // Reads the pairs that Handle collected, in the order their messages arrived. With no failures
  // only the heading comes back.
  for (const auto& [file, why] : FFailures) {
    text += "\n\n" + file + "\n" + why;
  }
  return text;
}

void TExternalCommandRunner::Handle(uint32_t Msg, uintptr_t WParam) {
  if (Msg == kMsgOverall) {
    SetOverall(static_cast<int>(WParam));
  } else if (Msg == kMsgFailed) {
    const size_t a = static_cast<size_t>(WParam);
    if (a < FWhy.size()) {
      // Names may be shorter than the command list; such a failure is listed with an empty name.
      FFailures.emplace_back(a < FNames.size() ? FNames[a] : std::string(), FWhy[a]);
    }
  } else if (Msg == kMsgClose) {
    // Cleared before the callback, so that an OnClose which calls Run again does not have its new
    // FShowing overwritten.
    FShowing = false;
    // The window closes and then names every file that failed and why.
    if (OnClose) {
      OnClose();
    }
  }
}

void TExternalCommandRunner::SetOverall(int Percent) {
  FOverall = Percent;
  if (OnOverallProgress) {
    OnOverallProgress(Percent);
  }
}

void TExternalCommandRunner::SetFile(int Percent) {
  FFile = Percent;
  if (OnFileProgress) {
    OnFileProgress(Percent);
  }
}

bool TExternalCommandRunner::WaitUntilClosed(std::chrono::milliseconds Timeout) {
  // FShowing changes to false only in Handle, so the wait has to let posted messages through to
  // end before the timeout.
  return platform::MainThread::WaitUntil([this] { return !FShowing; }, Timeout);
}

// Splits at the last slash and the last dot: "/m/a.b.mp3" gives folder "/m", base name "a.b" and
// extension "mp3". Lines of five characters or fewer give four empty parts.
TTrackLineParts SplitTrackLine(const std::string& Line) {
  TTrackLineParts p;
  if (Line.size() <= 5) {
    return p;
  }
  const size_t slash = Line.rfind('/');
  if (slash == std::string::npos) {
    p.FileName = Line;
  } else {
    p.Folder = Line.substr(0, slash);
    p.FileName = Line.substr(slash + 1);
  }
  const size_t dot = p.FileName.rfind('.');
  if (dot == std::string::npos) {
    p.BaseName = p.FileName;
  } else {
    p.BaseName = p.FileName.substr(0, dot);
    p.Extension = p.FileName.substr(dot + 1);
  }
  return p;
}

// Keeps a file name from being read as an option: "-x.mp3" becomes "./-x.mp3", which names the
// same file.
std::string PathArgument(const std::string& Path) {
  return !Path.empty() && Path[0] == '-' ? "./" + Path : Path;
}

// A copy in the system folder wins over one found by the general search; empty when neither has
// it.
std::string FindLameProgram() {
  if (std::string inSystem = platform::FindInSystemFolder(kLameProgram); !inSystem.empty()) {
    return inSystem;
  }
  return platform::FindExecutable(kLameProgram);
}

std::string LameMissingText() {
  return std::string("The file \"") + platform::SystemFolder() + "/" + kLameProgram +
         "\" could not be found!.";
}

TCommandList BuildDecodeCommands(const formats::TM3uListBox& List, const std::string& OutputFolder,
                                 const std::string& LamePath, const TErrorEvent& OnFolderError) {
  TCommandList commands;
  for (TTrackCommand& c : BuildDecodeTrackCommands(List, OutputFolder, LamePath, OnFolderError)) {
    commands.push_back(std::move(c.Command));
  }
  return commands;
}

// Makes one command per list line and keeps the line's index with it, because ConfirmReplacements
// may later remove some. Line "/m/a.mp3" with output folder "/out" and no path of its own gets the
// target "/out/a.wav".
std::vector<TTrackCommand> BuildDecodeTrackCommands(const formats::TM3uListBox& List,
                                                    const std::string& OutputFolder,
                                                    const std::string& LamePath,
                                                    const TErrorEvent& OnFolderError) {
  std::vector<TTrackCommand> commands;
  for (int i = 0; i < List.Count(); ++i) {
    const std::string line = List.Strings(i);
    const TTrackLineParts parts = SplitTrackLine(line);
    const formats::TM3UData* entry = List.Data(i);
    const std::string path = entry ? entry->Path() : std::string();
    std::string folder = OutputFolder;
    // A track's own path comes first, and is created if need be; when that fails the track falls
    // back to OutputFolder.
    if (!path.empty() && (platform::FolderExists(path) || platform::CreateFolders(path))) {
      folder = path;
    } else if (!platform::FolderExists(folder) && !platform::CreateFolders(folder) &&
               OnFolderError) {
      // Only reports: the track's command is still added below, and the message comes again for
      // each further track that meets the same failure.
      OnFolderError(kCantCreateFolderText + ("\"" + folder + "\" directory"));
    }
    const std::string target = folder + "/" + parts.BaseName + ".wav";
    commands.push_back(
        {i,
         {LamePath, "--mp3input", "--decode", PathArgument(line), PathArgument(target)},
         target});
  }
  return commands;
}

bool RunTrackCommands(formats::TM3uListBox& List, std::vector<TTrackCommand> Commands,
                      TExternalCommandRunner& Runner, const TAskReplace& AskReplace) {
  // Asked before the list is touched, so a cancel leaves every line in place.
  if (!ConfirmReplacements(Commands, AskReplace)) {
    return false;
  }
  TCommandList list;
  std::vector<std::string> names;
  std::vector<int> lines;
  for (TTrackCommand& c : Commands) {
    // The names must be read before the deletion below, since c.Line refers to the list as it is
    // now.
    names.push_back(List.Strings(c.Line));
    lines.push_back(c.Line);
    list.push_back(std::move(c.Command));
  }
  // The lines that run leave the list, as a run always did; skipped ones stay.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    // Goes from the last line to the first because each deletion moves up the lines after it:
    // deleting 1 before 3 would turn 3 into 2. This relies on Commands being in ascending line
    // order.
    List.Delete(*it);
  }
  Runner.Run(list, names);
  return true;
}

// Returns true once the run has started, not when it is done, and false when the user cancelled at
// a replace question. Throws when LAME cannot be found.
bool StartDecode(formats::TM3uListBox& List, const std::string& OutputFolder,
                 TExternalCommandRunner& Runner, const std::function<void()>& ShowMissingNotice,
                 const TAskReplace& AskReplace, const TErrorEvent& OnFolderError) {
  Runner.RunMode = kRunHidden;
  std::string lame = FindLameProgram();
  if (lame.empty()) {
    if (ShowMissingNotice) {
      ShowMissingNotice();
    } else if (OnMissingLibraryNotice) {
      OnMissingLibraryNotice(SLameNoticeTopic);
    }
    // The program may have been installed while the notice was open, so it is looked for once more
    // before giving up.
    lame = FindLameProgram();
    if (lame.empty()) {
      throw std::runtime_error(LameMissingText());
    }
  }
  return RunTrackCommands(List, BuildDecodeTrackCommands(List, OutputFolder, lame, OnFolderError),
                          Runner, AskReplace);
}

} // namespace brimla::encoders
