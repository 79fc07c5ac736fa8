/*
 * Runs brimla-convert as a real child process and reads back what it left: its output, playlists,
 * file trees and tags. RunConvert chains the steps: StartConvert spawns the program with both
 * output streams going to a log, WaitChild waits for its end, and only then is the log read, when
 * it is complete. A test that must act while the program runs calls StartConvert and WaitChild
 * itself.
 */
#include "ConvertTestSupport.h"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include "formats/M3UListBox.h"
#include "support/TestSupport.h"

extern char** environ;

namespace brimla::test {

namespace fs = std::filesystem;

const std::string kConvertProgram = std::string(BRIMLA_BIN_DIR) + "/brimla-convert";

void StoreOptions(encoders::TBMMP3EncoderType Type, bool Midside) {
  encoders::TFhgOptionsModel m;
  m.SetEncoderType(Type);
  m.cbMidside = Midside;
  m.SaveToRegistry(m.CurrentRecord());
}

pid_t StartConvert(const std::vector<std::string>& Args, const std::string& LogFile,
                   const std::vector<std::string>& Prefix) {
  std::vector<std::string> all = Prefix;
  all.push_back(kConvertProgram);
  all.insert(all.end(), Args.begin(), Args.end());
  std::vector<char*> argv;
  // argv points into the strings of all, so all must be complete before this loop and must outlive
  // the spawn.
  for (auto& a : all) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, LogFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Standard error joins the log just opened as descriptor 1; placed before the open, this would
  // copy the parent's output instead.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = 0;
  // The p variant searches PATH, which a Prefix such as setpriv needs; kConvertProgram contains a
  // slash and is taken as a path.
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

int WaitChild(pid_t Pid) {
  int status = 0;
  while (waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TRun RunConvert(const std::vector<std::string>& Args, const std::vector<std::string>& Prefix) {
  const std::string log =
      fs::temp_directory_path() / ("convert-" + std::to_string(getpid()) + ".log");
  TRun r;
  const pid_t pid = StartConvert(Args, log, Prefix);
  if (pid < 0) {
    return r;
  }
  r.Status = WaitChild(pid);
  r.Output = ReadFileBytes(log);
  fs::remove(log);
  return r;
}

bool Contains(const std::string& Text, const std::string& Part) {
  return Text.find(Part) != std::string::npos;
}

std::vector<std::string> PlaylistPaths(const std::string& File) {
  formats::TM3uListBox list;
  list.LoadFromFile(File);
  return list.Lines();
}

bool Sox(const std::string& Args) {
  return RunShell("sox " + Args + " 2>/dev/null") == 0;
}

std::map<std::string, std::string> FilesUnder(const std::string& Folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  // A folder that cannot be opened sets ec and yields an empty map.
  for (fs::recursive_directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) {
      files[it->path().lexically_relative(Folder).string()] = ReadFileBytes(it->path().string());
    }
  }
  return files;
}

std::map<std::string, std::string> ReadId3v2(const std::string& Mp3) {
  std::map<std::string, std::string> frames;
  TagLib::MPEG::File file(Mp3.c_str(), false);
  if (!file.isValid() || !file.hasID3v2Tag()) {
    return frames;
  }
  for (TagLib::ID3v2::Frame* f : file.ID3v2Tag()->frameList()) {
    std::string id(f->frameID().data(), f->frameID().size());
    if (auto* user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(f)) {
      // The field list of a TXXX frame starts with its description; the value is the second entry,
      // and a frame without one is stored as empty text.
      const TagLib::StringList fields = user->fieldList();
      frames["TXXX:" + user->description().to8Bit(true)] =
          fields.size() > 1 ? fields[1].to8Bit(true) : std::string();
    } else {
      frames[id] = f->toString().to8Bit(true);
    }
  }
  return frames;
}

} // namespace brimla::test
