// The external encoder without its dialog (TFormExtMP3Encoder): a stored
// description of a command-line program (name, program file, argument
// template with "$1" for the source and "$2" for the target, output
// extension, run mode), kept by name in the settings store, and the commands
// built from it for every line of the track list.
#pragma once

#include <string>
#include <vector>

#include "encoders/ErrorEvent.h"
#include "encoders/ExtCmdProcess.h"
#include "platform/Registry.h"

namespace brimla::formats {
class TM3uListBox;
}

namespace brimla::encoders {

inline const std::string kExtEncoderKey =
    "\\" + platform::kEncoderSettingsKey + "\\External Encoder";
inline constexpr const char* kExtEncoderCaption = "External MP3 Encoders";
inline constexpr int kExtEncoderHelpContext = 7300;
inline constexpr const char* kExtEncoderHelpTopic = "::/ExternalEncoder.htm";
// A drop-down history is stored as one text of at most this many characters.
inline constexpr size_t kHistoryMaxChars = 65534;

// The program file is missing: in the dialog on OK, and before a run.
std::string ExtProgramMissingOnOKText(const std::string& Program);
std::string ExtProgramMissingOnRunText(const std::string& Program);

// History texts: lines joined by CR LF; read back at CR LF, CR or LF.
std::string JoinHistory(const std::vector<std::string>& Lines);
std::vector<std::string> SplitHistory(const std::string& Text);

// The arguments of a template with the first "$1" and then the first "$2"
// (in the template, never inside a filled-in value) replaced. The template
// is split into arguments first, so a value is always part of one argument.
std::vector<std::string> FillArgumentTemplate(const std::string& Template,
                                              const std::string& Source, const std::string& Target);

class TExtMP3EncoderModel {
public:
  // Sets SubKey and loads from it.
  explicit TExtMP3EncoderModel(std::string Key = kExtEncoderKey);

  std::string SubKey;
  bool Accepted = false;
  // A failure as it happens (the store, a missing program): the text of the
  // error box the owner shows. The call then goes on as the failure allows.
  TErrorEvent OnError;

  // The fields of the dialog and their drop-down histories.
  std::string dfsName;
  std::string dfsProgram;
  std::string dfsArguments;
  std::string dfsFileExtension = "wav";
  std::vector<std::string> NameItems;
  std::vector<std::string> ProgramItems;
  std::vector<std::string> ArgumentItems;
  static const std::vector<std::string>& FileExtensionItems();
  bool cbReplaceSpaces = false; // stored and shown; commands do not use it

  // Run-mode radios: checking one unchecks the others.
  bool rbBackground() const { return FRunRadios[0]; }
  bool rbMinimized() const { return FRunRadios[1]; }
  bool rbNormal() const { return FRunRadios[2]; }
  void SetRunRadio(int Mode, bool Checked);
  int RunMode() const;

  // The quoted program, a space, the argument text and a trailing space.
  std::string CommandTemplate() const;
  const std::string& ProgramFile() const { return dfsProgram; }
  const std::string& Arguments() const { return dfsArguments; }
  const std::string& Extension() const { return dfsFileExtension; }
  // Whether the program field names an existing file.
  bool ProgramExists() const;

  void Load(const std::string& Key);
  void Save(const std::string& Key);
  void SavePerName(const std::string& Key, platform::RegistryBatch& Batch);

  // Dialog commands. The dialog closes after OK, Save's message or Cancel.
  void dfsNameExtChange(); // the name changed: load that description
  void pbNewClick();
  void pbSaveClick();
  void pbOKClick();
  void pbCancelClick() { Accepted = false; }
  void lblReplaceSpacesClick() { cbReplaceSpaces = !cbReplaceSpaces; }

  // One command per line of the list: the program, then the template's
  // arguments with "$1" the line and "$2" the target file in the target
  // folder (the track's Path when it exists or can be made, else the output
  // folder, which is then made, as Encode makes it).
  TCommandList BuildCommands(const formats::TM3uListBox& List,
                             const std::string& OutputFolder) const;
  std::vector<TTrackCommand> BuildTrackCommands(const formats::TM3uListBox& List,
                                                const std::string& OutputFolder) const;

  // The shell's run over the track list after the dialog was accepted:
  // checks the program (OnError when missing), builds the commands, asks
  // before any existing file is replaced, takes the lines that run out of
  // the list and starts the runner with this run mode. The caller shows the
  // runner's window until it closes. False when nothing was started.
  bool StartRun(formats::TM3uListBox& List, const std::string& OutputFolder,
                TExternalCommandRunner& Runner, const TAskReplace& AskReplace = nullptr) const;

private:
  std::string PerNameKey(const std::string& Key) const;
  void LoadPerName(const std::string& Key);
  void Error(const std::string& Text) const;
  bool FRunRadios[3] = {true, false, false};
};

} // namespace brimla::encoders
