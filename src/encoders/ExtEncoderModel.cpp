/*
 * Keeps the description of a command-line encoder in the settings store and turns it into one
 * command per track line. The fields are the shared state: Load fills them from the store, the
 * dialog commands change them, and Save writes them back together with their histories. A run goes
 * through StartRun, which checks the program, has BuildTrackCommands fill the argument template
 * for each line and hands the result to RunTrackCommands. Failures of the store reach the owner
 * through Error, so OnError should be set before the dialog commands are used.
 */
#include "encoders/ExtEncoderModel.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "formats/M3UListBox.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/SystemServices.h"

namespace brimla::encoders {

namespace fs = std::filesystem;
using platform::Registry;

namespace {

// A failed write is reported with the settings store's own wording.
void Check(bool Written, const char* Name) {
  // Throwing lets Save's own handler pass the text on to Error.
  if (!Written) {
    throw std::runtime_error(std::string("Failed to set data for '") + Name + "'");
  }
}

// An entry already present keeps its place, so the order is that of first use, oldest first;
// JoinHistory relies on this when it drops lines from the front.
void AddUnlessPresent(std::vector<std::string>& Items, const std::string& Text) {
  if (std::find(Items.begin(), Items.end(), Text) == Items.end()) {
    Items.push_back(Text);
  }
}

} // namespace

std::string ExtProgramMissingOnOKText(const std::string& Program) {
  return "The external program \"" + Program + "\" can't be found!\n\r" +
         "Try searching for the program from your application menu.";
}

std::string ExtProgramMissingOnRunText(const std::string& Program) {
  return "The file \"" + Program + "\" can't be found!\n\r" +
         "Please check the path and file name!";
}

std::string JoinHistory(const std::vector<std::string>& Lines) {
  // Over the limit, the oldest lines give way so the newest stay.
  size_t first = 0;
  // The size of the joined text from a given line on, counting 2 for each CR LF between lines:
  // "ab" and "c" give 2 + 2 + 1 = 5.
  auto length = [&](size_t from) {
    size_t n = 0;
    for (size_t i = from; i < Lines.size(); ++i) {
      n += Lines[i].size() + (i > from ? 2 : 0);
    }
    return n;
  };
  // Drops whole lines, never part of one. A last line that is over the limit by itself goes too,
  // and the text is then empty.
  while (first < Lines.size() && length(first) > kHistoryMaxChars) {
    ++first;
  }
  std::string text;
  for (size_t i = first; i < Lines.size(); ++i) {
    if (i > first) {
      text += "\r\n";
    }
    text += Lines[i];
  }
  return text;
}

std::vector<std::string> SplitHistory(const std::string& Text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c == '\r' || c == '\n') {
      // The moved-from string has no specified content, so it is cleared before the next line is
      // collected.
      lines.push_back(std::move(line));
      line.clear();
      // CR LF counts as one break; without the skip the LF would add an empty entry after every
      // line.
      if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') {
        ++i;
      }
    } else {
      line += c;
    }
  }
  // The last line needs no break after it, and a text that ends in a break gives no extra empty
  // entry.
  if (!line.empty()) {
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> FillArgumentTemplate(const std::string& Template,
                                              const std::string& Source,
                                              const std::string& Target) {
  // Splitting comes before filling, so spaces or quotes in a file name cannot break an argument
  // apart.
  std::vector<std::string> args = platform::SplitCommandLine(Template);
  // Where a placeholder first occurs in the template itself; ArgIndex is
  // args.size() when it does not.
  auto place = [&](const char* Placeholder, size_t& ArgIndex, size_t& Pos) {
    ArgIndex = args.size();
    for (size_t i = 0; i < args.size(); ++i) {
      const size_t p = args[i].find(Placeholder);
      if (p != std::string::npos) {
        ArgIndex = i;
        Pos = p;
        return;
      }
    }
  };
  size_t a1 = 0, p1 = 0, a2 = 0, p2 = 0;
  place("$1", a1, p1);
  place("$2", a2, p2);
  // "$1$2" shares one argument: replace the later one first so the earlier
  // position stays valid and no value is searched.
  struct Fill {
    size_t Arg, Pos;
    const std::string* Value;
  };
  std::vector<Fill> fills;
  if (a1 < args.size()) {
    fills.push_back({a1, p1, &Source});
  }
  if (a2 < args.size()) {
    fills.push_back({a2, p2, &Target});
  }
  // Later positions come first. For "$1$2" with a.wav and b.mp3, position 2 is filled first,
  // giving "$1b.mp3", then position 0, giving "a.wavb.mp3". In the other order position 2 would
  // point into "a.wav".
  std::sort(fills.begin(), fills.end(), [](const Fill& x, const Fill& y) {
    return x.Arg != y.Arg ? x.Arg > y.Arg : x.Pos > y.Pos;
  });
  for (const Fill& f : fills) {
    // 2 is the length of a placeholder.
    args[f.Arg].replace(f.Pos, 2, *f.Value);
  }
  return args;
}

// Key has been moved into SubKey by now, so the load must use SubKey. OnError is still unset here,
// so a failure while loading is not reported.
TExtMP3EncoderModel::TExtMP3EncoderModel(std::string Key) : SubKey(std::move(Key)) {
  Load(SubKey);
}

const std::vector<std::string>& TExtMP3EncoderModel::FileExtensionItems() {
  static const std::vector<std::string> items = {"wav", "mp3", "wma"};
  return items;
}

// Unchecking leaves the other radios alone, so none may be checked afterwards; RunMode then
// answers hidden. A mode outside 0 to 2 is ignored, as it would index past the array.
void TExtMP3EncoderModel::SetRunRadio(int Mode, bool Checked) {
  if (Mode < 0 || Mode > 2) {
    return;
  }
  if (Checked) {
    FRunRadios[0] = FRunRadios[1] = FRunRadios[2] = false;
  }
  FRunRadios[Mode] = Checked;
}

int TExtMP3EncoderModel::RunMode() const {
  if (rbNormal()) {
    return kRunNormal;
  }
  if (rbMinimized()) {
    return kRunMinimized;
  }
  return kRunHidden;
}

std::string TExtMP3EncoderModel::CommandTemplate() const {
  return "\"" + dfsProgram + "\" " + dfsArguments + " ";
}

// The error code keeps a path that cannot be examined from throwing; it counts as missing, as a
// folder does. A relative name is looked up from the current folder.
bool TExtMP3EncoderModel::ProgramExists() const {
  std::error_code ec;
  return !dfsProgram.empty() && fs::is_regular_file(dfsProgram, ec);
}

std::string TExtMP3EncoderModel::PerNameKey(const std::string& Key) const {
  // Without a name the description would land in the main key, where
  // "Arguments" is the argument history; such a description is not kept.
  return dfsName.empty() ? std::string() : Key + "\\" + dfsName;
}

void TExtMP3EncoderModel::Load(const std::string& Key) {
  try {
    Registry& reg = Registry::CurrentUser();
    // Each read passes the field's present content as the fallback. The name must come first,
    // because LoadPerName builds its key from it.
    dfsName = reg.ReadString(Key, "Name", dfsName);
    dfsProgram = reg.ReadString(Key, "Program", dfsProgram);
    dfsArguments = reg.ReadString(Key, "Argument", dfsArguments);
    // Values kept under the name replace the program and arguments just read from the main key.
    // LoadPerName catches its own failures, so the reads below still take place.
    LoadPerName(Key);
    // The radios are set in turn and a checked one clears the others, so if several are stored as
    // checked the last one wins.
    SetRunRadio(kRunHidden, reg.ReadBool(Key, "rbBackground", rbBackground()));
    SetRunRadio(kRunMinimized, reg.ReadBool(Key, "rbMinimized", rbMinimized()));
    SetRunRadio(kRunNormal, reg.ReadBool(Key, "rbNormal", rbNormal()));
    cbReplaceSpaces = reg.ReadBool(Key, "ReplaceSpaces", cbReplaceSpaces);
    NameItems = SplitHistory(reg.ReadString(Key, "Names", ""));
    ProgramItems = SplitHistory(reg.ReadString(Key, "Programs", ""));
    ArgumentItems = SplitHistory(reg.ReadString(Key, "Arguments", ""));
    // Read after LoadPerName, so an extension in the main key takes precedence over the one kept
    // under the name.
    dfsFileExtension = reg.ReadString(Key, "FileExtension", dfsFileExtension);
  } catch (const std::exception&) {
    // What could be read stays; the rest keeps the fields' contents.
  }
}

void TExtMP3EncoderModel::dfsNameExtChange() {
  LoadPerName(SubKey);
}

void TExtMP3EncoderModel::LoadPerName(const std::string& Key) {
  const std::string key = PerNameKey(Key);
  if (key.empty()) {
    return;
  }
  try {
    Registry& reg = Registry::CurrentUser();
    dfsProgram = reg.ReadString(key, "Program", dfsProgram);
    dfsArguments = reg.ReadString(key, "Arguments", dfsArguments);
    dfsFileExtension = reg.ReadString(key, "Extension", dfsFileExtension);
  } catch (const std::exception& e) {
    Error(e.what());
  }
}

void TExtMP3EncoderModel::Save(const std::string& Key) {
  try {
    // Later name changes look up their descriptions under the key saved last.
    SubKey = Key;
    // One write of the store for the whole dialog.
    platform::RegistryBatch b;
    b.WriteString(Key, "Name", dfsName);
    b.WriteString(Key, "Program", dfsProgram);
    // In the main key "Argument" is the current text and "Arguments" the history; under a name,
    // "Arguments" is the current text.
    b.WriteString(Key, "Argument", dfsArguments);
    b.WriteBool(Key, "rbBackground", rbBackground());
    b.WriteBool(Key, "rbMinimized", rbMinimized());
    b.WriteBool(Key, "rbNormal", rbNormal());
    b.WriteString(Key, "FileExtension", dfsFileExtension);
    b.WriteBool(Key, "ReplaceSpaces", cbReplaceSpaces);
    // The histories take in the current fields before they are joined below, so the stored lists
    // include them.
    AddUnlessPresent(NameItems, dfsName);
    AddUnlessPresent(ProgramItems, dfsProgram);
    AddUnlessPresent(ArgumentItems, dfsArguments);
    b.WriteString(Key, "Names", JoinHistory(NameItems));
    b.WriteString(Key, "Programs", JoinHistory(ProgramItems));
    b.WriteString(Key, "Arguments", JoinHistory(ArgumentItems));
    SavePerName(Key, b);
    // Nothing is written when the store cannot be: the first value failed.
    Check(Registry::CurrentUser().Write(b), "Name");
  } catch (const std::exception& e) {
    Error(e.what());
  }
}

void TExtMP3EncoderModel::Error(const std::string& Text) const {
  if (OnError) {
    OnError(Text);
  }
}

void TExtMP3EncoderModel::SavePerName(const std::string& Key, platform::RegistryBatch& Batch) {
  const std::string key = PerNameKey(Key);
  if (key.empty()) {
    return;
  }
  Batch.WriteString(key, "Program", dfsProgram);
  Batch.WriteString(key, "Arguments", dfsArguments);
  Batch.WriteString(key, "Extension", dfsFileExtension);
}

void TExtMP3EncoderModel::pbNewClick() {
  dfsName.clear();
  dfsProgram.clear();
  dfsArguments.clear();
}

// Accepted stays true even when storing fails, since Save reports the failure through Error; the
// fields can still be used for a run.
void TExtMP3EncoderModel::pbSaveClick() {
  Accepted = true;
  Save(SubKey);
}

void TExtMP3EncoderModel::pbOKClick() {
  if (ProgramExists()) {
    pbSaveClick();
  } else {
    Error(ExtProgramMissingOnOKText(dfsProgram));
    Accepted = false;
  }
}

TCommandList TExtMP3EncoderModel::BuildCommands(const formats::TM3uListBox& List,
                                                const std::string& OutputFolder) const {
  TCommandList commands;
  for (TTrackCommand& c : BuildTrackCommands(List, OutputFolder)) {
    commands.push_back(std::move(c.Command));
  }
  return commands;
}

// Makes missing target folders while building, so they exist before any question about replacing
// files is asked.
std::vector<TTrackCommand>
TExtMP3EncoderModel::BuildTrackCommands(const formats::TM3uListBox& List,
                                        const std::string& OutputFolder) const {
  // A program named without a folder is the file in the current folder, as
  // the existence check found it, not one on PATH.
  const std::string program =
      dfsProgram.find('/') == std::string::npos ? "./" + dfsProgram : dfsProgram;
  std::vector<TTrackCommand> commands;
  for (int i = 0; i < List.Count(); ++i) {
    const std::string line = List.Strings(i);
    const TTrackLineParts parts = SplitTrackLine(line);
    const formats::TM3UData* entry = List.Data(i);
    const std::string path = entry ? entry->Path() : std::string();
    std::string folder = OutputFolder;
    // The track's own folder goes first. If it is empty or cannot be made, the output folder is
    // used.
    if (!path.empty() && (platform::FolderExists(path) || platform::CreateFolders(path))) {
      folder = path;
    } else if (!platform::FolderExists(OutputFolder)) {
      // A missing output folder is made, as Encode makes it; if that fails
      // the program's own error says so at the end of the run.
      platform::CreateFolders(OutputFolder);
    }
    // With output folder "/out", extension "wav" and no track folder, "/music/a.b.mp3" becomes
    // "/out/a.b.wav", as the base name ends at the last dot.
    const std::string target = folder + "/" + parts.BaseName + "." + dfsFileExtension;
    TCommand command{program};
    for (auto& arg : FillArgumentTemplate(dfsArguments, PathArgument(line), PathArgument(target))) {
      command.push_back(std::move(arg));
    }
    // The target is kept without the "./" that PathArgument may add for the program, and the index
    // tells RunTrackCommands which line the command belongs to.
    commands.push_back({i, std::move(command), target});
  }
  return commands;
}

bool TExtMP3EncoderModel::StartRun(formats::TM3uListBox& List, const std::string& OutputFolder,
                                   TExternalCommandRunner& Runner,
                                   const TAskReplace& AskReplace) const {
  try {
    Runner.RunMode = RunMode();
    // Checked before the commands are built, so a missing program leaves no new folders behind.
    if (!ProgramExists()) {
      Error(ExtProgramMissingOnRunText(dfsProgram));
      return false;
    }
    return RunTrackCommands(List, BuildTrackCommands(List, OutputFolder), Runner, AskReplace);
  } catch (const std::exception&) {
    return false;
  }
}

} // namespace brimla::encoders
