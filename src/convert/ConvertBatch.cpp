/*
 * Turns the inputs of a run into a list of jobs and converts them on worker threads, between WAV
 * and MP3. Planning runs first: each pass settles one question (clashing targets, shards, existing
 * outputs, albums) by changing job states or dropping jobs. Start then binds the encoder libraries
 * and launches workers, which take the jobs still Pending from a shared index and queue them for
 * the caller, who drains the queue with TakeFinished until AllFinished. LoadSettings has to come
 * before Plan, as each job copies its record and encoder. The job list must not change after
 * Start, because workers and queues hold plain pointers into it.
 */
#include "convert/ConvertBatch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include <unistd.h>

#include "audio/MMACMCvt.h"
#include "audio/MMWave.h"
#include "audio/MMWaveFile.h"
#include "convert/JobChain.h"
#include "convert/JobOutput.h"
#include "encoders/ExtCmdProcess.h"
#include "encoders/MMBlade.h"
#include "encoders/MMBrim.h"
#include "encoders/MMLame.h"
#include "formats/FileInfo.h"
#include "formats/M3UListBox.h"
#include "formats/StringFunc.h"
#include "platform/Registry.h"
#include "platform/SystemServices.h"
#include "shell/BrimShell.h"

namespace brimla::convert {

namespace fs = std::filesystem;
using encoders::TBMMP3EncoderType;
using formats::EncoderSettings;
using formats::TM3UData;

namespace {

// Sizes the needed, bound and chain tables that TypeIndex indexes, so the encoder enum's values
// must stay within 0 to 2; a further encoder type needs this raised.
constexpr int kEncoderTypes = 3;

int TypeIndex(TBMMP3EncoderType T) {
  return static_cast<int>(T);
}

// The plug-in encoder's translation keeps one stream per process (one
// instance, one library handle): its files go one at a time.
std::mutex GPluginLock;

// A message written for a box, on one line of the report.
std::string OneLine(std::string Text) {
  // The two-character breaks go first, so that a pair becomes one space and not two: "a\r\nb"
  // gives "a b". Searching on from at + 1 steps over the space just put in.
  for (const char* brk : {"\n\r", "\r\n", "\n", "\r"}) {
    for (size_t at = Text.find(brk); at != std::string::npos; at = Text.find(brk, at + 1)) {
      Text.replace(at, std::char_traits<char>::length(brk), " ");
    }
  }
  return Text;
}

std::string Lower(std::string S) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // plain char can hold for bytes above 127.
  std::transform(S.begin(), S.end(), S.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return S;
}

// Ext must be lower case and include its dot, since only the path's side is lowered: "A.WAV"
// matches ".wav" but not "WAV".
bool HasExtension(const fs::path& P, const char* Ext) {
  return Lower(P.extension().string()) == Ext;
}

// Gives paths one spelling so that they can be compared as strings: "/a/./b/../c/" becomes "/a/c".
// The work is purely on the text, so symbolic links are not resolved. If no absolute path can be
// made, the path as given is normalised instead. The root "/" keeps its slash.
std::string Absolute(const std::string& Path) {
  std::error_code ec;
  fs::path p = fs::absolute(Path, ec);
  std::string s = (ec ? fs::path(Path) : p).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') {
    s.pop_back();
  }
  return s;
}

} // namespace

// --- Planning -----------------------------------------------------------------------

TBatch::TBatch(TConvertOptions Options) : FOptions(std::move(Options)) {}

// The threads capture this, so they must have ended before the members go. Stopping first keeps
// the wait to the jobs already under way.
TBatch::~TBatch() {
  RequestStop();
  Join();
}

// Lays the command's options over the stored settings. Options left unset keep the stored value.
// Most go into the model before the record is taken from it; bitrate and mode go straight into the
// record afterwards.
void TBatch::LoadSettings() {
  // The shell's way: the stored options into the model, the record from it.
  encoders::TFhgOptionsModel model;
  // What the shell shows in a box goes into the report.
  model.OnError = [this](const std::string& Text) { FSettingsErrors.push_back(Text); };
  EncoderSettings stored{};
  model.LoadFromRegistry(stored);
  FEncoder = model.EncoderType();
  FLameEncName = platform::Registry::CurrentUser().ReadString(shell::kShellKey, "LameEnc",
                                                              shell::kDefaultLameEnc);
  const TConvertOptions& o = FOptions;
  if (o.Encoder) {
    FEncoder = *o.Encoder;
  }
  if (o.Mode) {
    // The model only learns whether the mode is joint stereo; the exact mode is written into the
    // record further down.
    model.cbMidside = *o.Mode == formats::kModeJointStereo;
  }
  if (o.VbrQuality) {
    model.cbVBROn = true;
    model.cbVBR = std::to_string(*o.VbrQuality);
  }
  if (o.Copyright) {
    model.cbCopyright = *o.Copyright;
  }
  if (o.Original) {
    model.cbOriginal = *o.Original;
  }
  if (o.Crc) {
    model.cbCRC = *o.Crc;
  }
  if (o.Private) {
    model.cbPrivate = *o.Private;
  }
  if (o.Encoder) {
    model.SetEncoderType(*o.Encoder);
  }
  // From here on changes to the model no longer reach the record, so each model option has to be
  // set above this line.
  FRecord = model.CurrentRecord();
  FBareFormat = model.OutFormat();
  FBareEncoder = model.EncoderDescription();
  // The model's format text knows nothing of a bitrate or mode set directly in the record. Were it
  // attached to a bare file, CheckSource would parse it over the record and undo those options, so
  // the text is left empty when either is given.
  FBareLikeShell = !o.Bitrate && !o.Mode && FBareEncoder != encoders::kNoEncoderDescription;
  if (o.Bitrate) {
    FRecord.dwBitrate = static_cast<uint32_t>(*o.Bitrate);
  }
  if (o.Mode) {
    FRecord.nMode = *o.Mode;
  }
}

// Only marks the job. Reporting is separate: Start queues jobs that failed while planning, and
// later failures are queued by whoever finishes the job.
void TBatch::Fail(TJob& Job, const std::string& Reason) {
  Job.State = TJobState::Failed;
  Job.Reason = Reason;
}

// Adds one job, even for a file that turns out unusable, so that the failure shows up in the
// report. Entry is cloned and may be null for a file outside a playlist. Relative feeds the shard
// key, and Track is 0 without a playlist.
void TBatch::AddFile(const std::string& Path, const std::string& Display,
                     const std::string& TargetDir, const TM3UData* Entry,
                     const std::string& Relative, int Track) {
  auto job = std::make_unique<TJob>();
  TJob& j = *job;
  // j stays valid after the move, since only the owning pointer changes hands, not the job.
  FJobs.push_back(std::move(job));
  j.Source = Absolute(Path);
  j.Display = Display;
  j.ShardKey = fs::path(Relative).lexically_normal().string();
  j.Track = Track;
  j.Record = FRecord;
  j.Encoder = FEncoder;
  if (Entry) {
    j.Entry = Entry->Clone();
  } else {
    // As the shell's Add: the file name is the track's name, so its title.
    j.Entry = std::make_unique<TM3UData>(
        "", "", "", "", false, "", FBareLikeShell ? FBareFormat : std::string(),
        FBareLikeShell ? FBareEncoder : std::string(), "", j.Source, false);
  }
  const fs::path src(j.Source);
  // An empty TargetDir means the output goes beside its source.
  std::string folder = TargetDir.empty() ? src.parent_path().string() : Absolute(TargetDir);
  // A track with a folder of its own goes there, as in the shell.
  if (!j.Entry->Path().empty()) {
    folder = Absolute(j.Entry->Path());
  }
  const std::string name = src.filename().string();
  if (FOptions.Decode) {
    j.Target = folder + "/" + encoders::SplitTrackLine(j.Source).BaseName + ".wav";
  } else {
    j.Target = folder + "/" + formats::TFileInfo::ExtractName(shell::Mp3NameOf(name));
  }
  // A shard looks only into its own files, after they were shared out.
  if (FOptions.ShardCount == 0) {
    CheckSource(j);
  }
}

// Checks the source in an order that gives the most telling reason: missing, folder, unreadable,
// then wrong kind of file. When encoding it also settles the job's encoder and record, so it must
// run before Start looks at which libraries are needed.
void TBatch::CheckSource(TJob& j) {
  std::error_code ec;
  const auto status = fs::status(j.Source, ec);
  if (!fs::exists(status)) {
    // A missing file may come back as a status without an error code, hence the ENOENT fallback.
    Fail(j, std::strerror(ec ? ec.value() : ENOENT));
    return;
  }
  if (fs::is_directory(status)) {
    Fail(j, "is a folder");
    return;
  }
  if (::access(j.Source.c_str(), R_OK) != 0) {
    Fail(j, std::strerror(errno));
    return;
  }
  if (!FOptions.Decode) {
    // The track's own encoder and format text, as the shell applies them.
    const std::string encoderName = j.Entry->Encoder();
    // Without an encoder name the track keeps the batch's encoder and record, and its format text
    // is ignored.
    if (!encoderName.empty()) {
      if (!j.Entry->Format().empty()) {
        j.Entry->ParseFormat(j.Record, j.Entry->Format());
      }
      using formats::TStringFunc;
      if (TStringFunc::StartsWithText(encoders::kBladeDescription, encoderName)) {
        j.Encoder = TBMMP3EncoderType::bmetBladeEnc;
      } else if (TStringFunc::StartsWithText(encoders::kFraunhoferDescription, encoderName)) {
        j.Encoder = TBMMP3EncoderType::bmetFraunhofer;
      } else if (TStringFunc::StartsWithText(encoders::kLameDescription, encoderName)) {
        j.Encoder = TBMMP3EncoderType::bmetLameEnc;
      } else {
        Fail(j, "the track names no MP3 encoder (\"" + encoderName + "\")");
        return;
      }
    }
    if (!shell::IsRiffWaveFile(j.Source)) {
      Fail(j, "not a WAV file");
      return;
    }
    try {
      audio::TMMWave wave;
      wave.SetFileName(j.Source);
      if (const audio::WAVEFORMATEX* f = wave.WaveFormat()) {
        j.BytesPerSecond = f->nAvgBytesPerSec;
        j.DataBytes = wave.LengthBytes();
      }
    } catch (...) {
      // The job finds out again and says why.
    }
  }
}

// Gathers the matching files first and adds them after the walk. If the walk breaks off, the files
// found so far are dropped and one failed job stands for the folder.
void TBatch::AddFolder(const std::string& Folder) {
  const char* ext = FOptions.Decode ? ".mp3" : ".wav";
  std::vector<fs::path> files;
  std::error_code ec;
  auto take = [&](const fs::directory_entry& E) {
    // A separate error code, so that one file whose type cannot be read is passed over without
    // ending the walk, which stops on ec.
    std::error_code e2;
    if (E.is_regular_file(e2) && HasExtension(E.path(), ext)) {
      files.push_back(E.path());
    }
  };
  if (FOptions.Recursive) {
    for (fs::recursive_directory_iterator
             it(Folder, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
      take(*it);
    }
  } else {
    for (fs::directory_iterator it(Folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      take(*it);
    }
  }
  if (ec) {
    auto job = std::make_unique<TJob>();
    job->Display = Folder;
    job->Source = Absolute(Folder);
    job->Sharded = false; // no shard sees its part of the folder
    Fail(*job, ec.message());
    FJobs.push_back(std::move(job));
    return;
  }
  // Directory order is unspecified. Sorting gives each run the same job order, and with it the
  // same winner when two files share a target.
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    const fs::path rel = f.lexically_relative(Folder);
    std::string targetDir;
    if (!FOptions.OutDir.empty()) {
      // Sub-folders are kept below the output folder.
      targetDir = rel.parent_path().empty()
                      ? FOptions.OutDir
                      : (fs::path(FOptions.OutDir) / rel.parent_path()).lexically_normal().string();
    }
    AddFile(f.string(), (fs::path(Folder) / rel).string(), targetDir, nullptr, rel.string(), 0);
  }
}

// The line serves as display text and shard key just as written, so the key does not depend on
// where the playlist lies. Track numbers start at 1.
void TBatch::AddPlaylist(const std::string& File) {
  formats::TM3uListBox list;
  list.LoadFromFile(File);
  const fs::path base = fs::path(Absolute(File)).parent_path();
  for (int i = 0; i < list.Count(); ++i) {
    std::string line = list.Strings(i);
    // A relative line is relative to the playlist's own folder.
    const std::string path = fs::path(line).is_absolute() ? line : (base / line).string();
    AddFile(path, line, FOptions.OutDir, list.Data(i), line, i + 1);
  }
}

// The order of the passes matters. Clashes are settled over the full list, then foreign shards are
// dropped, then a shard checks its own sources. DecideExisting must come before GroupAlbums, which
// may turn skipped jobs back to Pending.
void TBatch::Plan() {
  for (const std::string& in : FOptions.Inputs) {
    std::error_code ec;
    const bool folder = fs::is_directory(in, ec);
    if (folder) {
      AddFolder(in);
    } else if ((HasExtension(in, ".m3u") || HasExtension(in, ".m3u8")) &&
               fs::is_regular_file(in, ec)) {
      AddPlaylist(in);
    } else {
      AddFile(in, in, FOptions.OutDir, nullptr, fs::path(in).filename().string(), 0);
    }
  }
  if (FOptions.Decode) {
    // Looked up before DecideExisting, which fails decode jobs when the program is not found.
    FLameProgram = encoders::FindLameProgram();
  }
  CheckTargets();
  KeepShard();
  if (FOptions.ShardCount > 0) {
    for (auto& j : FJobs) {
      if (j->State == TJobState::Pending && j->Sharded) {
        CheckSource(*j);
      }
    }
  }
  DecideExisting();
  GroupAlbums();
}

void TBatch::CheckTargets() {
  // Never the source, never two jobs on one file. Before the shards are
  // taken, so that every shard settles a clash the same way.
  std::map<std::string, TJob*> targets;
  for (auto& job : FJobs) {
    TJob& j = *job;
    if (j.State != TJobState::Pending) {
      continue;
    }
    if (j.Target == j.Source) {
      Fail(j, "the output would replace the source");
      continue;
    }
    // emplace leaves an earlier entry alone, so the first job keeps the target and later ones
    // fail. For example, a/x.wav and b/x.wav sent to one output folder want the same file, and b's
    // job fails.
    auto [it, fresh] = targets.emplace(j.Target, &j);
    if (!fresh) {
      Fail(j, "same output file as " + it->second->Display);
    }
  }
}

// Destroys the jobs of other shards. This is only possible while no one holds pointers to them, so
// it must precede GroupAlbums and Start.
void TBatch::KeepShard() {
  if (FOptions.ShardCount <= 0) {
    return;
  }
  const bool albums = FOptions.ReplayGain == TReplayGain::Album && !FOptions.Decode;
  const auto count = static_cast<uint64_t>(FOptions.ShardCount);
  // ShardIndex counts from 1, the remainder from 0: shard 2 of 4 keeps the keys whose hash leaves
  // 1.
  const auto index = static_cast<uint64_t>(FOptions.ShardIndex - 1);
  auto other = [&](const std::unique_ptr<TJob>& J) {
    // Such a job stays in every shard, so each one reports the folder it could not read.
    if (!J->Sharded) {
      return false;
    }
    std::string key = J->ShardKey;
    if (albums) {
      // An album is measured as a whole, so it stays in one shard.
      key = fs::path(key).parent_path().string() + '\0' + J->Entry->Album();
    }
    return StableHash(key) % count != index;
  };
  FJobs.erase(std::remove_if(FJobs.begin(), FJobs.end(), other), FJobs.end());
}

void TBatch::DecideExisting() {
  for (auto& job : FJobs) {
    TJob& j = *job;
    // These fields are set for jobs in any state, because GroupAlbums can bring a skipped job back
    // and it then needs its part name and measuring flag.
    j.Id3v2 = !FOptions.Id3v1Only && !FOptions.Decode;
    j.Measure = FOptions.ReplayGain != TReplayGain::None && !FOptions.Decode;
    j.Part = PartNameOf(j.Target);
    if (j.State != TJobState::Pending) {
      continue;
    }
    std::error_code ec;
    if (fs::exists(j.Target, ec)) {
      switch (FOptions.Existing) {
      case TExisting::Overwrite:
        j.Replace = true;
        break;
      case TExisting::Resume:
        // Only a whole file ever gets a final name; one that is not (from
        // another program, or an older run) is converted again.
        if (FOptions.Decode ? shell::IsRiffWaveFile(j.Target) : IsCompleteMp3(j.Target)) {
          j.State = TJobState::Skipped;
          j.Reason = "exists already";
          // Listed keeps the existing file in the written playlist. It also tells GroupAlbums that
          // this skipped job may be taken up again.
          j.Listed = true;
          fs::remove(j.Part, ec); // left by a run killed after the rename
        } else {
          j.Replace = true;
        }
        break;
      case TExisting::Skip:
        j.State = TJobState::Skipped;
        j.Reason = "exists already";
        j.Listed = true;
        break;
      // Unlike Skip, a refused job is not listed, so it is left out of the playlist.
      case TExisting::Refuse:
        j.State = TJobState::Skipped;
        j.Reason = "exists already: " + j.Target + " (--overwrite replaces it)";
        break;
      }
      continue;
    }
    if (FOptions.Decode && FLameProgram.empty()) {
      Fail(j, encoders::LameMissingText());
    }
  }
}

// --- Running -----------------------------------------------------------------------

void TBatch::Start() {
  // Decode jobs need no encoder library, so the table stays false for them and no chain is built.
  bool needed[kEncoderTypes] = {};
  size_t pending = 0;
  for (auto& j : FJobs) {
    if (j->State == TJobState::Pending) {
      ++pending;
      needed[TypeIndex(j->Encoder)] = !FOptions.Decode;
    }
  }
  // Libraries are bound once, here, before any thread could race to bind them.
  bool bound[kEncoderTypes] = {};
  std::string pluginWhy;
  if (needed[TypeIndex(TBMMP3EncoderType::bmetLameEnc)]) {
    bound[TypeIndex(TBMMP3EncoderType::bmetLameEnc)] =
        encoders::TMMLameEnc::BindLibrary(shell::kDefaultLameEnc);
  }
  if (needed[TypeIndex(TBMMP3EncoderType::bmetBladeEnc)]) {
    bound[TypeIndex(TBMMP3EncoderType::bmetBladeEnc)] = encoders::TMMMP3Encoder::BindLibrary();
  }
  if (needed[TypeIndex(TBMMP3EncoderType::bmetFraunhofer)]) {
    bound[TypeIndex(TBMMP3EncoderType::bmetFraunhofer)] =
        encoders::BindFhgEncoderLibrary(&pluginWhy);
  }
  for (auto& j : FJobs) {
    if (j->State == TJobState::Pending && !FOptions.Decode && !bound[TypeIndex(j->Encoder)]) {
      const bool plugin = j->Encoder == TBMMP3EncoderType::bmetFraunhofer;
      Fail(*j, "the encoder library " + EncoderLibraryText(j->Encoder) +
                   " could not be loaded from " + platform::SystemFolder() +
                   (plugin && !pluginWhy.empty() ? ": " + OneLine(pluginWhy) : std::string()));
      // Keeps pending in step with the states, as it limits the number of workers below.
      --pending;
      if (j->Album >= 0) {
        // Needs no lock, as no worker runs yet. An album of three with one such track starts at 2,
        // so the last of the others still brings it to 0 and ends it.
        --FAlbums[static_cast<size_t>(j->Album)].Remaining; // its album ends without it
      }
    }
  }
  // Jobs settled while planning are reported first.
  {
    std::lock_guard<std::mutex> g(FLock);
    for (auto& j : FJobs) {
      if (j->State != TJobState::Pending) {
        FFinished.push_back(j.get());
        ++FFinishedCount;
      }
    }
  }
  int workers = FOptions.Jobs > 0
                    ? FOptions.Jobs
                    : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // No more workers than pending jobs: with 8 allowed and 3 pending, 3 start. With none pending no
  // thread starts, and AllFinished holds once the queue is drained.
  workers = static_cast<int>(std::min<size_t>(static_cast<size_t>(workers), pending));
  FChains.resize(static_cast<size_t>(workers));
  if (!FOptions.Decode) {
    for (auto& chains : FChains) {
      // Each worker gets its own chain per encoder in use, so chains are not shared between
      // threads. Slots of unused encoders stay null.
      chains.resize(kEncoderTypes);
      for (int t = 0; t < kEncoderTypes; ++t) {
        if (needed[t] && bound[t]) {
          chains[static_cast<size_t>(t)] =
              std::make_unique<TJobChain>(static_cast<TBMMP3EncoderType>(t), FLameEncName);
        }
      }
    }
  }
  // The counters must be set before the first thread starts, since a worker may end and count them
  // down at once.
  FRunning = workers;
  FWorkersLeft = workers;
  FWorkerCount = workers;
  FPendingAtStart = static_cast<int>(pending);
  for (auto& j : FJobs) {
    FPluginAtStart += j->State == TJobState::Pending && !FOptions.Decode &&
                              j->Encoder == TBMMP3EncoderType::bmetFraunhofer
                          ? 1
                          : 0;
  }
  for (int w = 0; w < workers; ++w) {
    FThreads.emplace_back([this, w] { Worker(w); });
  }
}

// Takes the next index until the list runs out or a stop is requested. After a stop, jobs not yet
// begun stay Pending and are not queued.
void TBatch::Worker(int Index) {
  for (;;) {
    const size_t i = FNext++;
    if (i >= FJobs.size() || FStop) {
      break;
    }
    TJob& job = *FJobs[i];
    if (job.State != TJobState::Pending) {
      continue;
    }
    {
      std::lock_guard<std::mutex> g(FLock);
      FStarted.push_back(&job);
    }
    const auto t0 = std::chrono::steady_clock::now();
    if (FOptions.Decode) {
      RunDecode(job);
    } else {
      RunEncode(Index, job);
    }
    job.WallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Finish(job);
  }
  // Counted apart from FRunning on purpose. The last worker settles held album files first and
  // lowers FRunning afterwards, so the caller cannot see the batch as finished while those jobs
  // are still to be queued.
  if (--FWorkersLeft == 0) {
    // The others are gone: no album can end any more.
    SettleHeld();
  }
  {
    std::lock_guard<std::mutex> g(FLock);
    --FRunning;
  }
  FFinishedCond.notify_all();
}

void TBatch::Queue(TJob& Job) {
  {
    std::lock_guard<std::mutex> g(FLock);
    FFinished.push_back(&Job);
    ++FFinishedCount;
  }
  FFinishedCond.notify_all();
}

// A converted album track is not reported yet, as its gain and final name wait for the whole
// album.
void TBatch::Finish(TJob& Job) {
  if (Job.Album >= 0) {
    AlbumJobFinished(Job);
    return;
  }
  Queue(Job);
}

// Picks where the job runs. The plug-in handles one stream per process, so child processes let
// several of its files run at once; with a single worker that would gain nothing.
void TBatch::RunEncode(int Worker, TJob& Job) {
  // An album's loudness is measured in this process, where the album ends.
  if (Job.Encoder == TBMMP3EncoderType::bmetFraunhofer && !FChildProgram.empty() &&
      FWorkerCount > 1 && Job.Album < 0) {
    RunPluginChild(Job);
    return;
  }
  // The slot is filled, because Start has failed each pending job whose library did not bind.
  TJobChain& chain =
      *FChains[static_cast<size_t>(Worker)][static_cast<size_t>(TypeIndex(Job.Encoder))];
  // Locked only for the plug-in and held until EncodeFile returns, so the other encoders keep
  // running in parallel.
  std::unique_lock<std::mutex> plugin(GPluginLock, std::defer_lock);
  if (Job.Encoder == TBMMP3EncoderType::bmetFraunhofer) {
    plugin.lock();
  }
  EncodeFile(chain, Job, FStop);
}

// Returns without waiting; Join does that. Workers see FStop before their next job, and EncodeFile
// is given it too.
void TBatch::RequestStop() {
  std::lock_guard<std::mutex> g(FLock);
  FStop = true;
  for (auto& j : FJobs) {
    // Only a positive number names one child: kill with 0 would signal this program's whole
    // process group.
    if (pid_t p = j->Child.load(); p > 0) {
      ::kill(p, SIGTERM);
    }
  }
}

// Waits until a job is finished, the workers are gone or Timeout passes, so an empty result does
// not by itself mean the end; AllFinished tells. The jobs stay owned by the batch. Started, if
// given, is replaced with the jobs begun since it was last collected.
std::vector<TJob*> TBatch::TakeFinished(std::chrono::milliseconds Timeout,
                                        std::vector<TJob*>* Started) {
  std::unique_lock<std::mutex> g(FLock);
  FFinishedCond.wait_for(g, Timeout, [&] { return !FFinished.empty() || FRunning == 0; });
  std::vector<TJob*> out;
  out.swap(FFinished);
  if (Started) {
    Started->clear();
    Started->swap(FStarted);
  }
  return out;
}

bool TBatch::AllFinished() const {
  std::lock_guard<std::mutex> g(FLock);
  // Both parts are needed: jobs can still lie in the queue after the last worker has gone.
  return FRunning == 0 && FFinished.empty();
}

// Must not be called with FLock held, since workers take it on their way out. The chains go last
// because running workers use them. A second call does nothing.
void TBatch::Join() {
  for (std::thread& t : FThreads) {
    if (t.joinable()) {
      t.join();
    }
  }
  FThreads.clear();
  FChains.clear();
}

// Lists targets in job order, whatever order they finished in. Returns false if saving throws a
// standard exception.
bool TBatch::WritePlaylist(const std::string& FileName) const {
  formats::TM3uListBox list;
  for (const auto& j : FJobs) {
    if (j->Listed) {
      list.Add(j->Target, *j->Entry);
    }
  }
  try {
    if (list.Count() == 0) {
      // An empty run still leaves an empty playlist, not an old one.
      list.SaveRangeToFile(FileName, 0, -1);
    } else {
      list.SaveToFile(FileName);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A stop wins over failures. A job still Pending counts as a failure, so the status is meant for a
// batch that has ended; skipped jobs, refused ones included, leave it at 0.
int ExitStatus(const TBatch& Batch) {
  if (Batch.StopRequested()) {
    return 130;
  }
  for (const auto& j : Batch.Jobs()) {
    if (j->State == TJobState::Failed || j->State == TJobState::Pending ||
        j->State == TJobState::Stopped) {
      return 1;
    }
  }
  return 0;
}

} // namespace brimla::convert
