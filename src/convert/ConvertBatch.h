// A batch of brimla-convert: the files to convert, found in the arguments
// (files, folders, playlists), each with its entry, encoder and settings
// record as the encoder shell would give them; then the jobs, run on worker
// threads of their own, each through its own chain. The main thread only
// watches: it reads the counters and takes the finished jobs from a queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "audio/Loudness.h"
#include "convert/ConvertOptions.h"
#include "encoders/FhgOptions.h"
#include "formats/EncoderSettings.h"
#include "formats/M3UData.h"

namespace brimla::convert {

enum class TJobState { Pending, Converted, Skipped, Failed, Stopped };

struct TJob {
  std::string Source;  // absolute
  std::string Display; // as the user named it (or below the folder they named)
  std::string Target;  // absolute
  std::string Part;    // the hidden name the output is written under until it is whole
  std::unique_ptr<formats::TM3UData> Entry;
  int Track = 0; // 1-based position in its playlist; 0 outside one
  // What --shard hashes: the source below its argument (or, for albums, the
  // album's folder and name). Sharded false: the job is in every shard.
  std::string ShardKey;
  bool Sharded = true;
  // How the output is finished, set when planning.
  bool Id3v2 = true;    // the ID3v2.4 tag beside ID3v1
  bool Measure = false; // loudness for ReplayGain, while encoding
  bool Replace = false; // the final name may be replaced (--overwrite, --resume of a broken file)
  int Album = -1;       // --replaygain album: its album; waits, hidden, for the album's end
  std::unique_ptr<audio::TLoudness> Loudness;
  int64_t Bytes = 0; // of the finished output
  encoders::TBMMP3EncoderType Encoder = encoders::TBMMP3EncoderType::bmetLameEnc;
  formats::EncoderSettings Record{};
  int64_t DataBytes = 0;        // of the source's sound data, 0 when unknown
  double BytesPerSecond = 0;    // of the source, 0 when unknown
  std::atomic<int64_t> Done{0}; // source bytes pumped so far
  std::atomic<pid_t> Child{0};  // the decoding lame while it runs
  // Written by the worker before the job is queued as finished; read by the
  // main thread only after it took the job from the queue.
  TJobState State = TJobState::Pending;
  std::string Reason;
  bool Listed = false; // goes into the playlist (converted, or kept by --skip-existing)
  double WallSeconds = 0;

  double AudioSeconds() const {
    return BytesPerSecond > 0 ? static_cast<double>(DataBytes) / BytesPerSecond : 0;
  }
  double DoneSeconds() const {
    return BytesPerSecond > 0 ? static_cast<double>(Done.load()) / BytesPerSecond : 0;
  }
};

class TJobChain;

class TBatch {
public:
  explicit TBatch(TConvertOptions Options);
  ~TBatch();
  TBatch(const TBatch&) = delete;
  TBatch& operator=(const TBatch&) = delete;

  // Reads the MP3 options the shell stores and lays the command line over them.
  void LoadSettings();
  // Finds the files; those that cannot be converted are failed or skipped here.
  void Plan();
  // Binds the encoder libraries the jobs need, builds one chain per worker
  // and encoder, and starts the workers. Main thread.
  void Start();
  // Ends every job at its next buffer; running lame programs are terminated.
  // Safe from any thread but not from a signal handler.
  void RequestStop();
  bool StopRequested() const { return FStop.load(); }
  // Waits up to Timeout for a finished job; returns the jobs finished since
  // the last call, in the order they finished. Started, when given, gets the
  // jobs started since the last call, taken together with the finished ones
  // so that a job's start is never seen after its end.
  std::vector<TJob*> TakeFinished(std::chrono::milliseconds Timeout,
                                  std::vector<TJob*>* Started = nullptr);
  bool AllFinished() const;
  // Joins the workers. Jobs never started stay Pending.
  void Join();
  // Writes the listed jobs, in the order of the arguments, as an extended M3U.
  // False when the file could not be written.
  bool WritePlaylist(const std::string& FileName) const;

  const std::vector<std::unique_ptr<TJob>>& Jobs() const { return FJobs; }
  const TConvertOptions& Options() const { return FOptions; }
  const formats::EncoderSettings& BaseRecord() const { return FRecord; }
  // The MP3 options' failures while the settings were read (the shell's
  // error boxes); the files are converted with what could be read.
  const std::vector<std::string>& SettingsErrors() const { return FSettingsErrors; }
  encoders::TBMMP3EncoderType BaseEncoder() const { return FEncoder; }
  int Workers() const { return FWorkerCount; }
  // Counted by Start before the workers begin: the jobs left to run, and of
  // them those for the plug-in encoder.
  int PendingAtStart() const { return FPendingAtStart; }
  int PluginAtStart() const { return FPluginAtStart; }

  // The plug-in encoder's translation keeps one stream per process, so with
  // several workers its files are converted by child processes of this
  // program (Program --plugin-job ...). Empty: one at a time in this process.
  void SetChildProgram(const std::string& Program) { FChildProgram = Program; }

private:
  // Relative: the source below its argument, for --shard; Track: its
  // position in its playlist (0 outside one).
  void AddFile(const std::string& Path, const std::string& Display, const std::string& TargetDir,
               const formats::TM3UData* Entry, const std::string& Relative, int Track);
  // Why a source cannot be converted (the job fails), and its sizes; and
  // the track's own encoder and format text, as the shell applies them.
  void CheckSource(TJob& Job);
  // Plan's steps after the files were found.
  void CheckTargets();
  void KeepShard();
  void DecideExisting();
  void GroupAlbums();
  // A job of an album finished: when it was the album's last, the album's
  // gain goes into every converted file and they are renamed into place.
  void AlbumJobFinished(TJob& Job);
  void FinishAlbum(int Album);
  // After a stop: albums that never ended leave nothing behind.
  void SettleHeld();
  void AddFolder(const std::string& Folder);
  void AddPlaylist(const std::string& File);
  void Fail(TJob& Job, const std::string& Reason);
  void Finish(TJob& Job);
  void Queue(TJob& Job);
  void Worker(int Index);
  void RunEncode(int Worker, TJob& Job);
  void RunPluginChild(TJob& Job);
  void RunDecode(TJob& Job);
  // Starts Args with standard input from /dev/null and the standard output
  // (Stream 1) or error (Stream 2) into the returned pipe, the other to
  // /dev/null. Nothing starts once a stop was asked for.
  struct TSpawned {
    pid_t Pid = 0;
    int Fd = -1;
    int Error = 0; // ECANCELED after a stop
  };
  TSpawned Spawn(TJob& Job, const std::vector<std::string>& Args, int Stream);
  // Waits for the job's child and forgets it; its exit status (128 + signal).
  int Reap(TJob& Job, pid_t Pid);
  // A child's job from its exit status: converted, or its target removed and,
  // when stopping, stopped. False when it failed: the caller says why.
  bool SettleChild(TJob& Job, int Status);

  TConvertOptions FOptions;
  formats::EncoderSettings FRecord{};
  std::vector<std::string> FSettingsErrors;
  encoders::TBMMP3EncoderType FEncoder = encoders::TBMMP3EncoderType::bmetFraunhofer;
  std::string FLameEncName;
  // A WAV named without a playlist gets the entry the shell's Add gives it:
  // the options' Out Format text and encoder name. Not when -b or -m say
  // what no format text can (joint and dual stereo): the record goes as is.
  bool FBareLikeShell = false;
  std::string FBareFormat;
  std::string FBareEncoder;
  std::string FLameProgram;
  std::string FChildProgram;
  std::vector<std::unique_ptr<TJob>> FJobs;
  // Per worker, one chain per encoder (built on the main thread, so that no
  // link changes while jobs run).
  std::vector<std::vector<std::unique_ptr<TJobChain>>> FChains;
  std::vector<std::thread> FThreads;
  int FWorkerCount = 0;
  int FPendingAtStart = 0;
  int FPluginAtStart = 0;
  struct TAlbum {
    std::vector<TJob*> Jobs;
    int Remaining = 0; // jobs not finished yet; under FLock
    bool Ended = false;
  };
  std::vector<TAlbum> FAlbums;
  std::atomic<int> FWorkersLeft{0};
  std::vector<TJob*> FStarted;
  std::atomic<size_t> FNext{0};
  std::atomic<bool> FStop{false};
  std::atomic<int> FRunning{0};
  mutable std::mutex FLock;
  std::condition_variable FFinishedCond;
  std::vector<TJob*> FFinished;
  size_t FFinishedCount = 0;
};

// The child's side of a plug-in job: Args are the arguments after
// --plugin-job. Reports "P <bytes>" lines and, on failure, "E <reason>" on
// standard output; returns the exit status (0, 1, kChildExists when a file
// appeared under the target's name, or 130 when stopped).
inline constexpr int kChildExists = 3;
int RunPluginJob(const std::vector<std::string>& Args, const std::atomic<bool>& Stop);
// The arguments after --plugin-job for a job.
std::vector<std::string> PluginJobArguments(const TJob& Job);

// Exit status of a finished batch: 0 all converted or skipped, 1 some failed
// (or never started), 130 when it was stopped.
int ExitStatus(const TBatch& Batch);

} // namespace brimla::convert
