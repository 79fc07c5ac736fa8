// What the converter's tests share: the program run as a child process, the
// shell's stored MP3 options, file trees compared byte for byte, and tags
// read back through TagLib.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

#include "encoders/FhgApi.h"
#include "encoders/FhgOptions.h"

namespace brimla::test {

extern const std::string kConvertProgram;

// Stores MP3 options choosing Type, as the shell's options dialog would.
void StoreOptions(encoders::TBMMP3EncoderType Type, bool Midside = false);

// Starts the program with Args (behind Prefix, when given); its output and
// errors go to LogFile. -1 when it cannot be started.
pid_t StartConvert(const std::vector<std::string>& Args, const std::string& LogFile,
                   const std::vector<std::string>& Prefix = {});
// Waits for the child: its exit status, or 128 + the signal that ended it.
int WaitChild(pid_t Pid);

struct TRun {
  int Status = -1;
  std::string Output;
};
TRun RunConvert(const std::vector<std::string>& Args, const std::vector<std::string>& Prefix = {});

bool Contains(const std::string& Text, const std::string& Part);
std::vector<std::string> PlaylistPaths(const std::string& File);
bool Sox(const std::string& Args);

// Every file below Folder, hidden ones too, by its path below Folder.
std::map<std::string, std::string> FilesUnder(const std::string& Folder);

// The ID3v2 frames of an MP3 as TagLib reads them: frame id (or, for TXXX,
// "TXXX:" and the description) to text.
std::map<std::string, std::string> ReadId3v2(const std::string& Mp3);

} // namespace brimla::test
