// The work a batch gives to other programs: the plug-in encoder's files to
// child processes of this program, decoding to lame. Nothing runs through a
// shell; every child's pipe is close-on-exec so that no other child holds it.
#include "convert/JobChain.h"
#include "convert/JobOutput.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "encoders/ExtCmdProcess.h"
#include "encoders/MMBrim.h"
#include "formats/M3UListBox.h"
#include "platform/Process.h"
#include "platform/SystemServices.h"

namespace brimla::convert {

namespace fs = std::filesystem;
using formats::TM3UData;

namespace {

// Writes two lower-case digits per byte, the high half first, in memory order: the byte 175
// becomes "af". Unhex reads back exactly this form, so the two must change together.
std::string Hex(const void* Data, size_t Size) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  const auto* p = static_cast<const unsigned char*>(Data);
  for (size_t i = 0; i < Size; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

// Takes only what Hex writes: exactly two digits for each of the Size bytes, and no capital
// letters. A wrong length is refused before Data is touched, but a bad digit further on leaves the
// bytes before it overwritten, so Data counts only when this returns true.
bool Unhex(const std::string& Text, void* Data, size_t Size) {
  if (Text.size() != 2 * Size) {
    return false;
  }
  auto* p = static_cast<unsigned char*>(Data);
  for (size_t i = 0; i < Size; ++i) {
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = Text[2 * i + static_cast<size_t>(k)];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) {
        return false;
      }
      // The high digit comes first: for "1f", v is 1 after the first round and 1 * 16 + 15 = 31
      // after the second.
      v = v * 16 + d;
    }
    p[i] = static_cast<unsigned char>(v);
  }
  return true;
}

} // namespace

// RunPluginJob picks these up by index and insists on ten of them, so a new field means a change
// on both sides. The settings record crosses as its raw bytes, which works only while parent and
// child share one layout of the struct. Job.Entry must be set.
std::vector<std::string> PluginJobArguments(const TJob& Job) {
  const TM3UData& e = *Job.Entry;
  // How the output is finished: "2" ID3v2, "m" measure, "r" may replace.
  std::string how;
  how += Job.Id3v2 ? "2" : "";
  how += Job.Measure ? "m" : "";
  how += Job.Replace ? "r" : "";
  // The "=" keeps the last argument from being empty when no letter applies: ID3v2 with measuring
  // gives "=2m", a job with none of the three gives just "=".
  return {
      Job.Source, Job.Target, Hex(&Job.Record, sizeof Job.Record), e.Artist(), e.Album(), e.Name(),
      e.Year(),   e.Genre(),  std::to_string(Job.Track),           "=" + how};
}

int RunPluginJob(const std::vector<std::string>& Args, const std::atomic<bool>& Stop) {
  TJob job;
  // The parent takes each line as one message, so line breaks inside a reason become blanks. The
  // flush is needed because standard output is fully buffered when it is a pipe; without it the
  // progress would arrive late and in lumps.
  auto say = [](const std::string& Line) {
    std::string l = Line;
    std::replace(l.begin(), l.end(), '\n', ' ');
    std::printf("%s\n", l.c_str());
    std::fflush(stdout);
  };
  if (Args.size() != 10 || !Unhex(Args[2], &job.Record, sizeof job.Record) || Args[9].empty() ||
      Args[9][0] != '=') {
    say("E bad plug-in job arguments");
    return 2;
  }
  job.Track = std::atoi(Args[8].c_str());
  job.Id3v2 = Args[9].find('2') != std::string::npos;
  job.Measure = Args[9].find('m') != std::string::npos;
  job.Replace = Args[9].find('r') != std::string::npos;
  job.Source = Args[0];
  job.Target = Args[1];
  job.Encoder = TBMMP3EncoderType::bmetFraunhofer;
  job.Entry = std::make_unique<TM3UData>(Args[3], Args[4], "", Args[5], false, Args[6], "", "",
                                         Args[7], Args[5], false);
  if (!encoders::BindFhgEncoderLibrary()) {
    say("E the encoder library " + EncoderLibraryText(job.Encoder) + " could not be loaded from " +
        platform::SystemFolder());
    return 1;
  }
  auto chain = std::make_unique<TJobChain>(job.Encoder, shell::kDefaultLameEnc);
  std::atomic<bool> done{false};
  std::thread progress([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      say("P " + std::to_string(job.Done.load()));
    }
  });
  EncodeFile(*chain, job, Stop);
  // The progress thread notices this only when it wakes, so the join can take about 100 ms. It has
  // to be joined before job and done go out of scope, and before an "E" line is written below.
  done = true;
  progress.join();
  chain.reset();
  // The exit status carries the outcome and the "E" line only the reason. A skipped job has a
  // status of its own so that RunPluginChild can tell it from a failure.
  switch (job.State) {
  case TJobState::Converted:
    return 0;
  case TJobState::Skipped:
    say("E " + job.Reason);
    return kChildExists;
  case TJobState::Stopped:
    return 130;
  default:
    say("E " + job.Reason);
    return 1;
  }
}

// On success the caller owns both results: it has to read and close Fd and then pass Pid to Reap.
// On an error Pid stays 0 and Fd stays -1, so there is nothing to close or wait for.
TBatch::TSpawned TBatch::Spawn(TJob& Job, const std::vector<std::string>& Args, int Stream) {
  TSpawned s;
  platform::TSpawnOptions options;
  options.Input = platform::TChildStream::Null;
  options.Output = Stream == 1 ? platform::TChildStream::Pipe : platform::TChildStream::Null;
  options.Errors = Stream == 1 ? platform::TChildStream::Null : platform::TChildStream::Pipe;
  platform::TSpawned child;
  {
    // A stop between the check and the spawn would miss this child.
    std::lock_guard<std::mutex> g(FLock);
    if (FStop) {
      s.Error = ECANCELED;
      return s;
    }
    child = platform::SpawnProcess(Args, options);
    if (child.Error == 0) {
      Job.Child = child.Pid;
    }
  }
  if (child.Error != 0) {
    s.Error = child.Error;
    return s;
  }
  s.Pid = child.Pid;
  s.Fd = Stream == 1 ? child.Output : child.Errors;
  return s;
}

// Blocks until the child has ended, waiting again when a signal interrupts the call. A child ended
// by signal 15 gives 128 + 15 = 143.
int TBatch::Reap(TJob& Job, pid_t Pid) {
  int status = 0;
  while (::waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> g(FLock);
    Job.Child = 0;
  }
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

void TBatch::RunPluginChild(TJob& Job) {
  std::vector<std::string> args = {FChildProgram, "--plugin-job"};
  for (std::string& a : PluginJobArguments(Job)) {
    args.push_back(std::move(a));
  }
  const TSpawned s = Spawn(Job, args, 1);
  if (s.Error != 0) {
    if (s.Error == ECANCELED) {
      Job.State = TJobState::Stopped;
      Job.Reason = "stopped";
    } else {
      Fail(Job, FChildProgram + ": " + std::strerror(s.Error));
    }
    return;
  }
  std::string pending, reason;
  platform::ReadUntilClosed(s.Fd, [&](std::string_view Piece) {
    // A piece can end in the middle of a line, so the rest waits in pending: "P 40" followed by
    // "96" and a line break is read as 4096. The pipe is emptied before Reap, since a child
    // blocked on a full pipe would never exit.
    pending.append(Piece);
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (line.rfind("P ", 0) == 0) {
        Job.Done = std::strtoll(line.c_str() + 2, nullptr, 10);
      } else if (line.rfind("E ", 0) == 0) {
        reason = line.substr(2);
      }
    }
  });
  ::close(s.Fd);
  const int status = Reap(Job, s.Pid);
  // A stop outranks what the child reports: once FStop is set, this status goes on to SettleChild,
  // which marks the job stopped.
  if (status == kChildExists && !FStop) {
    Job.State = TJobState::Skipped;
    Job.Reason = reason;
    return;
  }
  if (!SettleChild(Job, status)) {
    Fail(Job,
         reason.empty() ? "the plug-in job ended with status " + std::to_string(status) : reason);
  }
}

bool TBatch::SettleChild(TJob& Job, int Status) {
  std::error_code ec;
  if (Status == 0 && !FStop) {
    // The plug-in child renamed its file into place; lame's is renamed here.
    if (fs::exists(Job.Part, ec)) {
      // True is returned whatever PublishJob made of the job, so the callers add no failure of
      // their own.
      PublishJob(Job);
      return true;
    }
    const auto size = fs::file_size(Job.Target, ec);
    Job.Bytes = ec ? 0 : static_cast<int64_t>(size);
    Job.State = TJobState::Converted;
    Job.Listed = true;
    return true;
  }
  // Only the hidden file: the final name holds nothing of this job.
  fs::remove(Job.Part, ec);
  if (FStop) {
    Job.State = TJobState::Stopped;
    Job.Reason = "stopped";
    return true;
  }
  return false;
}

void TBatch::RunDecode(TJob& Job) {
  const std::string folder = fs::path(Job.Target).parent_path().string();
  // The shell's command for this one line.
  formats::TM3uListBox one;
  // A list of one entry must give exactly one command; any other count is handled as a failure
  // below.
  one.Add(Job.Source, *Job.Entry);
  const encoders::TCommandList commands = encoders::BuildDecodeCommands(one, folder, FLameProgram);
  if (commands.size() != 1 || !platform::FolderExists(folder)) {
    Fail(Job, "cannot create the folder " + folder);
    return;
  }
  // lame writes under the hidden name; the file is renamed when lame is done.
  std::vector<std::string> command = commands.front();
  // The last argument of the command is the output name; only that one is replaced.
  command.back() = encoders::PathArgument(Job.Part);
  const TSpawned s = Spawn(Job, command, 2);
  if (s.Error != 0) {
    if (s.Error == ECANCELED) {
      Job.State = TJobState::Stopped;
      Job.Reason = "stopped";
    } else {
      Fail(Job, commands.front()[0] + ": " + std::strerror(s.Error));
    }
    return;
  }
  // lame talks on standard error; its last line says why it failed.
  const std::string text = platform::ReadTail(s.Fd, platform::kErrorOutputKeep);
  ::close(s.Fd);
  if (SettleChild(Job, Reap(Job, s.Pid))) {
    return;
  }
  std::string last;
  // Trailing blanks and line ends are cut first, then the text after the last remaining line end
  // is taken. A carriage return counts as a line end too. For "a\nbad file\n", end is 9, nl is 1
  // and begin is 2, which leaves the 8 characters "bad file".
  const size_t end = text.find_last_not_of("\r\n \t");
  if (end != std::string::npos) {
    const size_t nl = text.find_last_of("\r\n", end);
    const size_t begin = nl == std::string::npos ? 0 : nl + 1;
    last = text.substr(begin, end + 1 - begin);
  }
  Fail(Job, "lame failed" + (last.empty() ? std::string() : ": " + last));
}

} // namespace brimla::convert
