#include "encoders/ExtCmdProcess.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "encoders/MMEncoderFrame.h"
#include "encoders/MMLame.h"
#include "formats/M3UListBox.h"
#include "platform/MainThread.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/SystemServices.h"

namespace brimla::encoders {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMsgOverall = 1;
constexpr uint32_t kMsgClose = 2;

} // namespace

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
  return platform::RunProcess(Command).Started;
}

bool RunCommand(const std::string& CommandLine, int RunMode) {
  return RunCommand(platform::SplitCommandLine(CommandLine), RunMode);
}

TExternalCommandRunner::TExternalCommandRunner(int Mode)
    : RunMode(Mode), FTarget([this](uint32_t Msg, uintptr_t W, intptr_t) { Handle(Msg, W); }) {}

TExternalCommandRunner::~TExternalCommandRunner() {
  if (FThread.joinable()) {
    FThread.join();
  }
}

void TExternalCommandRunner::Run(const TCommandList& Commands) {
  if (FThread.joinable()) {
    FThread.join();
  }
  SetOverall(0);
  SetFile(100);
  FShowing = true;
  // TCommandThread: its own copy of the list and the mode; it reaches the
  // window only through posted messages.
  FThread = std::thread([this, list = Commands, mode = RunMode] {
    const int64_t n = static_cast<int64_t>(list.size());
    for (int64_t a = 0; a < n; ++a) {
      FTarget.PostMessage(kMsgOverall, static_cast<uintptr_t>(RoundedPercent(a + 1, n)));
      RunCommand(list[static_cast<size_t>(a)], mode);
    }
    FTarget.PostMessage(kMsgClose);
  });
}

void TExternalCommandRunner::Handle(uint32_t Msg, uintptr_t WParam) {
  if (Msg == kMsgOverall) {
    SetOverall(static_cast<int>(WParam));
  } else if (Msg == kMsgClose) {
    FShowing = false;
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
  return platform::MainThread::WaitUntil([this] { return !FShowing; }, Timeout);
}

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

std::string PathArgument(const std::string& Path) {
  return !Path.empty() && Path[0] == '-' ? "./" + Path : Path;
}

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
                                 const std::string& LamePath) {
  TCommandList commands;
  for (int i = 0; i < List.Count(); ++i) {
    const std::string line = List.Strings(i);
    const TTrackLineParts parts = SplitTrackLine(line);
    const formats::TM3UData* entry = List.Data(i);
    const std::string path = entry ? entry->Path() : std::string();
    std::string folder = OutputFolder;
    if (!path.empty() && (platform::FolderExists(path) || platform::CreateFolders(path))) {
      folder = path;
    } else if (!platform::FolderExists(folder) && !platform::CreateFolders(folder)) {
      platform::ShowMessageBox(platform::TMsgDlgType::mtError,
                               kCantCreateFolderText + ("\"" + folder + "\" directory"));
    }
    commands.push_back({LamePath, "--mp3input", "--decode", PathArgument(line),
                        PathArgument(folder + "/" + parts.BaseName + ".wav")});
  }
  return commands;
}

bool StartDecode(formats::TM3uListBox& List, const std::string& OutputFolder,
                 TExternalCommandRunner& Runner, const std::function<void()>& ShowMissingNotice) {
  try {
    Runner.RunMode = kRunHidden;
    std::string lame = FindLameProgram();
    if (lame.empty()) {
      if (ShowMissingNotice) {
        ShowMissingNotice();
      } else if (OnMissingLibraryNotice) {
        OnMissingLibraryNotice(SLameNoticeTopic);
      }
      lame = FindLameProgram();
      if (lame.empty()) {
        platform::ShowMessageBox(platform::TMsgDlgType::mtInformation, LameMissingText());
        return false;
      }
    }
    TCommandList commands = BuildDecodeCommands(List, OutputFolder, lame);
    List.Clear();
    Runner.Run(commands);
    return true;
  } catch (const std::exception& e) {
    platform::ShowMessageBox(platform::TMsgDlgType::mtInformation, e.what());
    return false;
  }
}

} // namespace brimla::encoders
