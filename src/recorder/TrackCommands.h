// What the user does with recorded tracks beyond playing them: rename a
// track and its file, export the list as a playlist, and hand the list to the
// encoder shell. Each row keeps the full path its file was written to, so
// these commands work on that file wherever the track was recorded.
#pragma once

#include <string>
#include <sys/types.h>

namespace brimla::recorder {

class TFormAudioRecorderMain;

inline constexpr const char* kEncoderShellKey = "SOFTWARE\\Brimla\\Brimla MP3 Encoder";
inline constexpr const char* kDefaultShellPath = ".\\";
inline constexpr const char* kDefaultShellFilename = "BrimlaLameEncoder.exe";
inline constexpr const char* kSaveListError = "Can not save the file list to the registry!";

// The edit dialog's text rule: Text with the extension Ext unless it already
// ends in it (compared without case), so "My Song" gives "My Song.wav" and
// "My Song.WAV" stays as typed.
std::string TextWithExtension(const std::string& Text, const std::string& Ext);

// Why a new track name cannot be used ("" when it can): a folder separator
// would move the file out of its folder, and a name without a base (".wav")
// would hide it.
std::string CheckTrackName(const std::string& Name);

// Renames From to To without ever replacing an existing To; false with
// Error set when To exists or the rename failed.
bool RenameNoReplace(const std::string& From, const std::string& To, std::string* Error = nullptr);

// Renames the current row's track to NewText (the edit dialog's text, the
// extension added by the rule above). The cell and the file keep the old name
// when the name is refused or the file cannot be renamed; true when renamed.
bool RenameTrack(TFormAudioRecorderMain& Rec, const std::string& NewText,
                 std::string* Error = nullptr);

// Every track row's playlist entry and line take the row's file path.
// Throws std::runtime_error when a row has no entry.
void AssignTrackPaths(TFormAudioRecorderMain& Rec);

// Export: the list as an extended M3U file; false (and the message shown)
// when it could not be written.
bool ExportTrackList(TFormAudioRecorderMain& Rec, const std::string& FileName);

// The encoder shell's program from the stored Path and Filename: the
// defaults (".\", an empty or "." path) name the recorder's own folder
// OwnFolder, a relative path is taken from there, an absolute path as it is;
// a trailing ".exe" of the file name is dropped and backslashes become "/".
std::string EncoderShellProgram(const std::string& Path, const std::string& Filename,
                                const std::string& OwnFolder);
// The folder of the running program.
std::string OwnProgramFolder();

// The hand-off's first half: the session playlist written, SessionFile set.
// False (and the message shown) on failure.
bool WriteSessionForShell(TFormAudioRecorderMain& Rec);
// Once the shell has ended: it writes what is left of its own list (after a
// batch, nothing) into the same playlist, so the recorder's list goes back.
void RestoreSessionAfterShell(TFormAudioRecorderMain& Rec);

// Starts Program without arguments and without a shell, sharing our standard
// streams and no other descriptor; the process id, or -1 with Error set.
pid_t StartProgram(const std::string& Program, std::string* Error);
// True once Pid has ended (reaped); never blocks.
bool ProgramEnded(pid_t Pid);

} // namespace brimla::recorder

namespace brimla::recorder {

struct TAudioFileInfoModel;

// What Audio Source Data shows: the fields' switches as kept, the audio
// source's fields, the output folder while the source has no path (it takes
// it then), and ThisYear while it has no year.
TAudioFileInfoModel AudioSourceDataShown(TFormAudioRecorderMain& Rec, int ThisYear);
// Audio Source Data confirmed: each checked field goes into the audio source
// (the name never), a path becomes the output folder, the fields are saved,
// and the listed tracks' entries take the new data.
void AudioSourceDataAccepted(TFormAudioRecorderMain& Rec, const TAudioFileInfoModel& Values);

// The General Options warnings ("" when the values agree).
std::string MinMinWarning(int MinMin, int MaxSec);
std::string MaxSecWarning(int MinMin, int MaxSec);

} // namespace brimla::recorder
