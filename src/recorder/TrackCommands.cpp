/*
 * Renames a track together with its file, saves the track list as a playlist, and hands that
 * playlist to a separate encoder program. Row i of Rec.Tracks and entry i of Rec.lbM3U describe
 * the same track, and the row's FilePath says where its file is, with the output folder as
 * fallback. Before an export or a hand-off, AssignTrackPaths copies those paths into the playlist.
 * Rename and start failures come back as text, while save failures show a message box. The rest
 * moves dialog values into the audio source and words two warnings about track lengths.
 */
#include "recorder/TrackCommands.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "recorder/AudioRecorderMain.h"

namespace brimla::recorder {

namespace fs = std::filesystem;
using platform::ShowMessageBox;
using platform::TMsgDlgType;

namespace {

std::string LowerAscii(std::string S) {
  for (char& c : S) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return S;
}

// A bare name gives "." and "/a.wav" gives an empty string, so adding "/" and a new name works in
// both cases.
std::string FolderOf(const std::string& Path) {
  const auto slash = Path.rfind('/');
  return slash == std::string::npos ? std::string(".") : Path.substr(0, slash);
}

} // namespace

std::string TextWithExtension(const std::string& Text, const std::string& Ext) {
  const std::string e = LowerAscii(Ext);
  const auto dot = Text.rfind('.');
  const std::string base = dot == std::string::npos ? std::string() : Text.substr(0, dot);
  // Without a dot the whole text counts as the extension. Typing just "wav", or nothing, therefore
  // gives ".wav", which CheckTrackName refuses as a name without a base.
  const std::string ext = dot == std::string::npos ? Text : Text.substr(dot + 1);
  if (LowerAscii(ext) == e) {
    return base + "." + ext;
  }
  return Text + "." + e;
}

std::string CheckTrackName(const std::string& Name) {
  // A NUL would end the path early in c_str(), and the file would get another name than the row.
  if (Name.find('/') != std::string::npos || Name.find('\0') != std::string::npos) {
    return "A track name cannot hold the character \"/\".";
  }
  const auto dot = Name.rfind('.');
  if (Name.empty() || dot == 0) {
    return "Please enter a name for the track.";
  }
  return {};
}

bool RenameNoReplace(const std::string& From, const std::string& To, std::string* Error) {
  auto fail = [&](int Err) {
    if (Error) {
      *Error = Err == EEXIST ? "The file \"" + To + "\" already exists."
                             : "The file \"" + From + "\" cannot be renamed: " + std::strerror(Err);
    }
    return false;
  };
  if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // EINVAL comes from a file system that does not support RENAME_NOREPLACE, ENOSYS from a kernel
  // without the call. Other errors, EEXIST among them, are final.
  if (errno != EINVAL && errno != ENOSYS) {
    return fail(errno);
  }
  // A file system without the no-replace rename: a link cannot replace
  // either; the old name goes only once the new one exists.
  if (::link(From.c_str(), To.c_str()) != 0) {
    return fail(errno);
  }
  if (::unlink(From.c_str()) != 0) {
    // The second unlink can overwrite errno, so the reason is kept first.
    const int err = errno;
    ::unlink(To.c_str());
    return fail(err);
  }
  return true;
}

// The file is renamed first; the row, the playlist entry and the callback follow only on success.
// False can come without an Error text: a row out of range and an unchanged name set none.
bool RenameTrack(TFormAudioRecorderMain& Rec, const std::string& NewText, std::string* Error) {
  if (Rec.Row < 1 || Rec.Row > static_cast<int>(Rec.Tracks.size())) {
    return false;
  }
  TTrackRow& row = Rec.Tracks[static_cast<size_t>(Rec.Row - 1)];
  const std::string name = TextWithExtension(NewText, "WAV");
  if (name == row.Name) {
    return false;
  }
  if (std::string why = CheckTrackName(name); !why.empty()) {
    if (Error) {
      *Error = why;
    }
    return false;
  }
  const std::string from =
      row.FilePath.empty() ? Rec.GetOutputFolder() + "/" + row.Name : row.FilePath;
  const std::string to = FolderOf(from) + "/" + name;
  // RenameNoReplace sees only what is on disk. This also keeps two rows from naming one path when
  // the other row's file is gone.
  for (const TTrackRow& other : Rec.Tracks) {
    if (&other != &row && other.FilePath == to) {
      if (Error) {
        *Error = "The file \"" + to + "\" already exists.";
      }
      return false;
    }
  }
  if (!RenameNoReplace(from, to, Error)) {
    return false;
  }
  row.Name = name;
  row.FilePath = to;
  if (formats::TM3UData* entry = Rec.lbM3U.Data(Rec.Row - 1)) {
    entry->SetFName(name);
    Rec.lbM3U.SetStrings(Rec.Row - 1, name);
  }
  if (Rec.OnRowsChanged) {
    Rec.OnRowsChanged();
  }
  return true;
}

// Works on the list itself, not on a copy, so the full paths remain in it after a save. When it
// throws, the rows before the missing entry have already been changed.
void AssignTrackPaths(TFormAudioRecorderMain& Rec) {
  for (size_t i = 0; i < Rec.Tracks.size(); ++i) {
    const TTrackRow& row = Rec.Tracks[i];
    formats::TM3UData* entry = Rec.lbM3U.Data(static_cast<int>(i));
    if (!entry) {
      throw std::runtime_error("no playlist entry for a track");
    }
    const std::string path =
        row.FilePath.empty() ? Rec.GetOutputFolder() + "/" + row.Name : row.FilePath;
    entry->SetFName(path);
    Rec.lbM3U.SetStrings(static_cast<int>(i), path);
  }
}

bool ExportTrackList(TFormAudioRecorderMain& Rec, const std::string& FileName) {
  try {
    AssignTrackPaths(Rec);
    Rec.lbM3U.SaveToFile(FileName);
    return true;
  } catch (const std::exception&) {
    ShowMessageBox(TMsgDlgType::mtError, kSaveListError);
    return false;
  }
}

std::string OwnProgramFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

// With Path ".\", no Filename and OwnFolder "/opt/rec", the file becomes "BrimlaLameEncoder" and
// the result "/opt/rec/BrimlaLameEncoder". An absolute Filename wins over Path and is returned
// without normalizing.
std::string EncoderShellProgram(const std::string& Path, const std::string& Filename,
                                const std::string& OwnFolder) {
  auto slashes = [](std::string S) {
    for (char& c : S) {
      if (c == '\\') {
        c = '/';
      }
    }
    return S;
  };
  std::string folder = slashes(Path);
  std::string file = slashes(Filename.empty() ? std::string(kDefaultShellFilename) : Filename);
  if (file.size() > 4 && LowerAscii(file.substr(file.size() - 4)) == ".exe") {
    file.resize(file.size() - 4);
  }
  if (!file.empty() && file.front() == '/') {
    return file;
  }
  fs::path dir;
  if (!folder.empty() && folder.front() == '/') {
    dir = folder;
  } else {
    // Never the current folder: relative means beside the recorder.
    dir = fs::path(OwnFolder) / folder;
  }
  return (dir / file).lexically_normal().string();
}

bool WriteSessionForShell(TFormAudioRecorderMain& Rec) {
  try {
    AssignTrackPaths(Rec);
    Rec.lbM3U.SaveToFile(Rec.FSessionPlaylist);
    // Set after the file is saved, so SessionFile is not pointed at a list that failed to write. A
    // refused store is thrown to share the handler below.
    if (!platform::Registry::CurrentUser().WriteString(kEncoderShellKey, "SessionFile",
                                                       Rec.FSessionPlaylist)) {
      throw std::runtime_error("store");
    }
    return true;
  } catch (const std::exception&) {
    ShowMessageBox(TMsgDlgType::mtError, kSaveListError);
    return false;
  }
}

void RestoreSessionAfterShell(TFormAudioRecorderMain& Rec) {
  try {
    Rec.lbM3U.SaveToFile(Rec.FSessionPlaylist);
  } catch (const std::exception&) {
    // The list is still in memory and saved again at the close.
  }
}

pid_t StartProgram(const std::string& Program, std::string* Error) {
  // This gives an early reason, but X_OK also succeeds for a folder, so the spawn's own Error is
  // still checked.
  if (::access(Program.c_str(), X_OK) != 0) {
    if (Error) {
      *Error = "The encoder shell \"" + Program + "\" cannot be started: " + std::strerror(errno);
    }
    return -1;
  }
  // The shell shares our standard streams and nothing else of ours.
  const platform::TSpawned s = platform::SpawnProcess({Program});
  if (s.Error != 0) {
    if (Error) {
      *Error = "The encoder shell \"" + Program + "\" cannot be started: " + std::strerror(s.Error);
    }
    return -1;
  }
  return s.Pid;
}

// waitpid gives 0 while the child runs and Pid once when it has ended; after that, ECHILD keeps
// the answer true on later calls. Pid must not be StartProgram's -1, which waitpid takes as any
// child.
bool ProgramEnded(pid_t Pid) {
  int status = 0;
  const pid_t r = ::waitpid(Pid, &status, WNOHANG);
  return r == Pid || (r < 0 && errno == ECHILD);
}

} // namespace brimla::recorder

namespace brimla::recorder {

// Not a pure read: a source without a path is given the output folder and keeps it.
TAudioFileInfoModel AudioSourceDataShown(TFormAudioRecorderMain& Rec, int ThisYear) {
  formats::TM3UData& source = *Rec.FAudioSource;
  if (source.Path().empty()) {
    source.SetPath(Rec.GetOutputFolder());
  }
  TAudioFileInfoModel shown = Rec.AudioFileInfo;
  shown.Artist = source.Artist();
  shown.Album = source.Album();
  shown.Genre = source.Genre();
  shown.Path = source.Path();
  // atoi gives 0 for an empty or non-numeric year, and 0 selects ThisYear.
  const int year = std::atoi(source.Year().c_str());
  shown.Year = year != 0 ? year : ThisYear;
  return shown;
}

void AudioSourceDataAccepted(TFormAudioRecorderMain& Rec, const TAudioFileInfoModel& Values) {
  TAudioFileInfoModel& info = Rec.AudioFileInfo;
  formats::TM3UData& source = *Rec.FAudioSource;
  info.ArtistOn = Values.ArtistOn;
  info.AlbumOn = Values.AlbumOn;
  info.NameOn = Values.NameOn;
  info.YearOn = Values.YearOn;
  info.GenreOn = Values.GenreOn;
  info.PathOn = Values.PathOn;
  if (Values.ArtistOn) {
    info.Artist = Values.Artist;
    source.SetArtist(Values.Artist);
  }
  if (Values.AlbumOn) {
    info.Album = Values.Album;
    source.SetAlbum(Values.Album);
  }
  if (Values.YearOn) {
    info.Year = Values.Year;
    source.SetYear(std::to_string(Values.Year));
  }
  if (Values.GenreOn) {
    info.Genre = Values.Genre;
    source.SetGenre(Values.Genre);
  }
  if (Values.PathOn && !Values.Path.empty()) {
    source.SetPath(Values.Path);
  }
  // Runs even with the path unchecked: the output folder then follows the path the source already
  // has.
  if (!source.Path().empty()) {
    Rec.SetOutputFolder(source.Path());
  }
  info.SaveToKey(kMainKey);
  if (Rec.Row > 0 && !Rec.Tracks.empty()) {
    for (int i = 0; i < Rec.lbM3U.Count(); ++i) {
      if (formats::TM3UData* entry = Rec.lbM3U.Data(i)) {
        entry->AssignFrom(source, true);
      }
    }
  }
}

// Dividing by 60.0 keeps the fraction: 90 seconds are 1.5 minutes, so MinMin 1 warns and 2 does
// not. Equal limits, such as 2 and 120, pass.
std::string MinMinWarning(int MinMin, int MaxSec) {
  if (MinMin < MaxSec / 60.0) {
    return "Minimal value of \"Maxiaml Track Length\" should be greater that\n\rthe maximal "
           "value of \"Minimum Track Length\"!";
  }
  return {};
}

// The same test as MinMinWarning with the sides swapped, so both warn for the same pairs.
std::string MaxSecWarning(int MinMin, int MaxSec) {
  if (MaxSec / 60.0 > MinMin) {
    return "Maximal value of \"Minimal Track Length\" should be less that\n\rthe minimal value "
           "of \"Maximal Track Length\"!";
  }
  return {};
}

} // namespace brimla::recorder
