#include "convert/ConvertBatch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "audio/MMACMCvt.h"
#include "audio/MMWave.h"
#include "audio/MMWaveFile.h"
#include "convert/DirectPump.h"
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

extern char** environ;

namespace brimla::convert {

namespace fs = std::filesystem;
using encoders::TBMMP3EncoderType;
using formats::EncoderSettings;
using formats::TM3UData;

namespace {

constexpr int kEncoderTypes = 3;

int TypeIndex(TBMMP3EncoderType T) {
  return static_cast<int>(T);
}

// The plug-in encoder's translation keeps one stream per process (one
// instance, one library handle): its files go one at a time.
std::mutex GPluginLock;

std::string Lower(std::string S) {
  std::transform(S.begin(), S.end(), S.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return S;
}

bool HasExtension(const fs::path& P, const char* Ext) {
  return Lower(P.extension().string()) == Ext;
}

std::string Absolute(const std::string& Path) {
  std::error_code ec;
  fs::path p = fs::absolute(Path, ec);
  std::string s = (ec ? fs::path(Path) : p).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') {
    s.pop_back();
  }
  return s;
}

std::string EncoderLibraryText(TBMMP3EncoderType T) {
  switch (T) {
  case TBMMP3EncoderType::bmetLameEnc:
    return encoders::LibraryFileName(shell::kDefaultLameEnc);
  case TBMMP3EncoderType::bmetBladeEnc:
    return encoders::LibraryFileName(encoders::TMMMP3Encoder::kLibraryName);
  default:
    return encoders::LibraryFileName(encoders::FhgEncoderLibraryName());
  }
}

} // namespace

// --- One chain: reader -> pump -> PCM converter -> encoder, as the shell builds it.

class TJobChain {
public:
  explicit TJobChain(TBMMP3EncoderType Type, const std::string& LameEnc) : FType(Type) {
    PCMConverter.SetQuality(audio::TMMConvertQuality::cqHigh);
    PCMConverter.SetSampleRate(44100);
    PCMConverter.SetBitLength(audio::TMMBits::b16Bit);
    PCMConverter.SetMode(static_cast<int>(audio::TMMMode::mStereo));
    PCMConverter.SetRequired(audio::kAllRequired);
    Pump.SetBufferSize(2304);
    switch (Type) {
    case TBMMP3EncoderType::bmetLameEnc: {
      auto e = std::make_unique<encoders::TMMLameEnc>("FLameEnc");
      e->DLLFile = LameEnc;
      Encoder = std::move(e);
      break;
    }
    case TBMMP3EncoderType::bmetBladeEnc:
      Encoder = std::make_unique<encoders::TMMMP3Encoder>("FBladeEnc");
      break;
    default: {
      auto e = std::make_unique<encoders::TMMBrimEnc>("FBrimEnc");
      e->DLLFile = shell::kPluginLibraryName;
      Encoder = std::move(e);
      break;
    }
    }
    Pump.SetInput(&SrcFile);
    Pump.SetOutput(&PCMConverter);
    PCMConverter.SetOutput(Encoder.get());
  }

  ~TJobChain() {
    // Links first, while every component still exists.
    PCMConverter.SetOutput(nullptr);
    Pump.SetOutput(nullptr);
    Pump.SetInput(nullptr);
  }

  void Configure(const std::string& Mp3, const EncoderSettings& Record) {
    Encoder->SetFileName(Mp3);
    switch (FType) {
    case TBMMP3EncoderType::bmetLameEnc:
      static_cast<encoders::TMMLameEnc&>(*Encoder).SetConfig(Record);
      break;
    case TBMMP3EncoderType::bmetBladeEnc:
      static_cast<encoders::TMMMP3Encoder&>(*Encoder).SetConfig(Record);
      break;
    default:
      static_cast<encoders::TMMBrimEnc&>(*Encoder).SetConfig(Record);
      break;
    }
  }

  audio::TMMWaveFile SrcFile{"SrcFile"};
  TMMDirectPump Pump{"Trigger"};
  audio::TMMPCMConverter PCMConverter{"PCMConverter"};
  std::unique_ptr<encoders::TMMEncoderFrame> Encoder;

private:
  TBMMP3EncoderType FType;
};

namespace {

// What the encoder components take: 16-bit PCM at 32, 44.1 or 48 kHz.
bool EncoderTakes(const audio::WAVEFORMATEX* F) {
  return F && F->wFormatTag == audio::WAVE_FORMAT_PCM && F->wBitsPerSample == 16 &&
         F->nChannels >= 1 && F->nChannels <= 2 &&
         (F->nSamplesPerSec == 32000 || F->nSamplesPerSec == 44100 || F->nSamplesPerSec == 48000);
}

// The shell's converter passes PCM through unchanged, so it fails on PCM the
// encoders cannot take (8 or 24 bits, other rates). Only for such a file the
// converter makes 16-bit 44.1 kHz of it, keeping mono and stereo; every file
// the shell can convert goes through exactly the shell's chain.
void UseShellConversion(TJobChain& Chain) {
  Chain.PCMConverter.SetRequired(audio::kAllRequired);
  Chain.PCMConverter.SetAutoConvert(true);
  if (EncoderTakes(Chain.Encoder->GetWaveFormat())) {
    return;
  }
  const audio::WAVEFORMATEX* src = Chain.SrcFile.GetWaveFormat();
  if (src && src->nChannels <= 2) {
    Chain.PCMConverter.SetRequired(audio::RequiredBit(audio::TMMRequiredParam::rpBits) |
                                   audio::RequiredBit(audio::TMMRequiredParam::rpSampleRate));
  }
  Chain.PCMConverter.SetAutoConvert(false);
}

} // namespace

// --- Planning -----------------------------------------------------------------------

TBatch::TBatch(TConvertOptions Options) : FOptions(std::move(Options)) {}

TBatch::~TBatch() {
  RequestStop();
  Join();
}

void TBatch::LoadSettings() {
  // The shell's way: the stored options into the model, the record from it.
  encoders::TFhgOptionsModel model;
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
  FRecord = model.CurrentRecord();
  FBareFormat = model.OutFormat();
  FBareEncoder = model.EncoderDescription();
  FBareLikeShell = !o.Bitrate && !o.Mode && FBareEncoder != encoders::kNoEncoderDescription;
  if (o.Bitrate) {
    FRecord.dwBitrate = static_cast<uint32_t>(*o.Bitrate);
  }
  if (o.Mode) {
    FRecord.nMode = *o.Mode;
  }
}

void TBatch::Fail(TJob& Job, const std::string& Reason) {
  Job.State = TJobState::Failed;
  Job.Reason = Reason;
}

void TBatch::AddFile(const std::string& Path, const std::string& Display,
                     const std::string& TargetDir, const TM3UData* Entry) {
  auto job = std::make_unique<TJob>();
  TJob& j = *job;
  FJobs.push_back(std::move(job));
  j.Source = Absolute(Path);
  j.Display = Display;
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

  std::error_code ec;
  const auto status = fs::status(j.Source, ec);
  if (!fs::exists(status)) {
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

void TBatch::AddFolder(const std::string& Folder) {
  const char* ext = FOptions.Decode ? ".mp3" : ".wav";
  std::vector<fs::path> files;
  std::error_code ec;
  auto take = [&](const fs::directory_entry& E) {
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
    Fail(*job, ec.message());
    FJobs.push_back(std::move(job));
    return;
  }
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
    AddFile(f.string(), (fs::path(Folder) / rel).string(), targetDir, nullptr);
  }
}

void TBatch::AddPlaylist(const std::string& File) {
  formats::TM3uListBox list;
  list.LoadFromFile(File);
  const fs::path base = fs::path(Absolute(File)).parent_path();
  for (int i = 0; i < list.Count(); ++i) {
    std::string line = list.Strings(i);
    // A relative line is relative to the playlist's own folder.
    const std::string path = fs::path(line).is_absolute() ? line : (base / line).string();
    AddFile(path, line, FOptions.OutDir, list.Data(i));
  }
}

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
      AddFile(in, in, FOptions.OutDir, nullptr);
    }
  }
  if (FOptions.Decode) {
    FLameProgram = encoders::FindLameProgram();
  }
  // Outputs: never the source, never two jobs on one file, never an existing
  // file unless asked.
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
    auto [it, fresh] = targets.emplace(j.Target, &j);
    if (!fresh) {
      Fail(j, "same output file as " + it->second->Display);
      continue;
    }
    std::error_code ec;
    if (fs::exists(j.Target, ec)) {
      switch (FOptions.Existing) {
      case TExisting::Overwrite:
        break;
      case TExisting::Skip:
        j.State = TJobState::Skipped;
        j.Reason = "exists already";
        j.Listed = true;
        break;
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
  if (needed[TypeIndex(TBMMP3EncoderType::bmetLameEnc)]) {
    bound[TypeIndex(TBMMP3EncoderType::bmetLameEnc)] =
        encoders::TMMLameEnc::BindLibrary(shell::kDefaultLameEnc);
  }
  if (needed[TypeIndex(TBMMP3EncoderType::bmetBladeEnc)]) {
    bound[TypeIndex(TBMMP3EncoderType::bmetBladeEnc)] = encoders::TMMMP3Encoder::BindLibrary();
  }
  if (needed[TypeIndex(TBMMP3EncoderType::bmetFraunhofer)]) {
    bound[TypeIndex(TBMMP3EncoderType::bmetFraunhofer)] = encoders::BindFhgEncoderLibrary();
  }
  for (auto& j : FJobs) {
    if (j->State == TJobState::Pending && !FOptions.Decode && !bound[TypeIndex(j->Encoder)]) {
      Fail(*j, "the encoder library " + EncoderLibraryText(j->Encoder) +
                   " could not be loaded from " + platform::SystemFolder());
      --pending;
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
  workers = static_cast<int>(std::min<size_t>(static_cast<size_t>(workers), pending));
  FChains.resize(static_cast<size_t>(workers));
  if (!FOptions.Decode) {
    for (auto& chains : FChains) {
      chains.resize(kEncoderTypes);
      for (int t = 0; t < kEncoderTypes; ++t) {
        if (needed[t] && bound[t]) {
          chains[static_cast<size_t>(t)] =
              std::make_unique<TJobChain>(static_cast<TBMMP3EncoderType>(t), FLameEncName);
        }
      }
    }
  }
  FRunning = workers;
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
    const auto t0 = std::chrono::steady_clock::now();
    if (FOptions.Decode) {
      RunDecode(job);
    } else {
      RunEncode(Index, job);
    }
    job.WallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Finish(job);
  }
  {
    std::lock_guard<std::mutex> g(FLock);
    --FRunning;
  }
  FFinishedCond.notify_all();
}

void TBatch::Finish(TJob& Job) {
  {
    std::lock_guard<std::mutex> g(FLock);
    FFinished.push_back(&Job);
    ++FFinishedCount;
  }
  FFinishedCond.notify_all();
}

namespace {

void FailJob(TJob& Job, const std::string& Reason) {
  Job.State = TJobState::Failed;
  Job.Reason = Reason;
}

// Converts one file through Chain (whose encoder is the job's) on the calling
// thread. A file that does not finish is removed.
void EncodeFile(TJobChain& Chain, TJob& Job, const std::atomic<bool>& Stop) {
  std::error_code ec;
  bool created = false;
  try {
    const std::string folder = fs::path(Job.Target).parent_path().string();
    if (!platform::FolderExists(folder) && !platform::CreateFolders(folder)) {
      FailJob(Job, "cannot create the folder " + folder);
      return;
    }
    Chain.SrcFile.Wave().SetFileName(Job.Source);
    // A file that no longer parses would leave the previous one selected.
    if (fs::path(Chain.SrcFile.Wave().FileName()).lexically_normal() != fs::path(Job.Source) ||
        !Chain.SrcFile.GetWaveFormat()) {
      FailJob(Job, "not a WAV file this program can read");
      return;
    }
    UseShellConversion(Chain);
    Chain.Configure(Job.Target, Job.Record);
    encoders::TMMEncoderFrame* encoder = Chain.Encoder.get();
    created = true;
    bool writeFailed = false;
    Chain.Pump.OnStopped = [&] { writeFailed = !encoder->EncoderOpened(); };
    const auto result = Chain.Pump.Run(Stop, Job.Done);
    Chain.Pump.OnStopped = nullptr;
    if (writeFailed) {
      FailJob(Job, "the MP3 could not be written (is the disk full?)");
    } else if (result == TMMDirectPump::TResult::Stopped) {
      Job.State = TJobState::Stopped;
      Job.Reason = "stopped";
    } else {
      Job.Entry->WriteTag(Job.Target);
      Job.State = TJobState::Converted;
      Job.Listed = true;
      return;
    }
  } catch (const std::exception& e) {
    Chain.Pump.OnStopped = nullptr;
    std::string what = e.what();
    std::replace(what.begin(), what.end(), '\n', ' ');
    what.erase(std::remove(what.begin(), what.end(), '\r'), what.end());
    FailJob(Job, what);
  }
  // A file that did not finish leaves nothing behind.
  if (created) {
    fs::remove(Job.Target, ec);
  }
}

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
      v = v * 16 + d;
    }
    p[i] = static_cast<unsigned char>(v);
  }
  return true;
}

} // namespace

void TBatch::RunEncode(int Worker, TJob& Job) {
  if (Job.Encoder == TBMMP3EncoderType::bmetFraunhofer && !FChildProgram.empty() &&
      FWorkerCount > 1) {
    RunPluginChild(Job);
    return;
  }
  TJobChain& chain =
      *FChains[static_cast<size_t>(Worker)][static_cast<size_t>(TypeIndex(Job.Encoder))];
  std::unique_lock<std::mutex> plugin(GPluginLock, std::defer_lock);
  if (Job.Encoder == TBMMP3EncoderType::bmetFraunhofer) {
    plugin.lock();
  }
  EncodeFile(chain, Job, FStop);
}

std::vector<std::string> PluginJobArguments(const TJob& Job) {
  const TM3UData& e = *Job.Entry;
  return {Job.Source, Job.Target, Hex(&Job.Record, sizeof Job.Record),
          e.Artist(), e.Album(),  e.Name(),
          e.Year(),   e.Genre()};
}

int RunPluginJob(const std::vector<std::string>& Args, const std::atomic<bool>& Stop) {
  TJob job;
  auto say = [](const std::string& Line) {
    std::string l = Line;
    std::replace(l.begin(), l.end(), '\n', ' ');
    std::printf("%s\n", l.c_str());
    std::fflush(stdout);
  };
  if (Args.size() != 8 || !Unhex(Args[2], &job.Record, sizeof job.Record)) {
    say("E bad plug-in job arguments");
    return 2;
  }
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
  done = true;
  progress.join();
  chain.reset();
  switch (job.State) {
  case TJobState::Converted:
    return 0;
  case TJobState::Stopped:
    return 130;
  default:
    say("E " + job.Reason);
    return 1;
  }
}

TBatch::TSpawned TBatch::Spawn(TJob& Job, const std::vector<std::string>& Args, int Stream) {
  TSpawned s;
  std::vector<char*> argv;
  for (const std::string& a : Args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  int fds[2];
  // Close-on-exec, so that no other child keeps this pipe open.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    s.Error = errno;
    return s;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, Stream == 1 ? 2 : 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], Stream == 1 ? 1 : 2);
  {
    // A stop between the check and the spawn would miss this child.
    std::lock_guard<std::mutex> g(FLock);
    s.Error =
        FStop ? ECANCELED : posix_spawn(&s.Pid, argv[0], &actions, nullptr, argv.data(), environ);
    if (s.Error == 0) {
      Job.Child = s.Pid;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (s.Error != 0) {
    ::close(fds[0]);
    s.Pid = 0;
    return s;
  }
  s.Fd = fds[0];
  return s;
}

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
  char buf[512];
  for (;;) {
    const ssize_t n = ::read(s.Fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    pending.append(buf, static_cast<size_t>(n));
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
  }
  ::close(s.Fd);
  const int status = Reap(Job, s.Pid);
  std::error_code ec;
  if (status == 0 && !FStop) {
    Job.State = TJobState::Converted;
    Job.Listed = true;
    return;
  }
  fs::remove(Job.Target, ec);
  if (FStop) {
    Job.State = TJobState::Stopped;
    Job.Reason = "stopped";
  } else {
    Fail(Job,
         reason.empty() ? "the plug-in job ended with status " + std::to_string(status) : reason);
  }
}

void TBatch::RunDecode(TJob& Job) {
  const std::string folder = fs::path(Job.Target).parent_path().string();
  // The shell's command for this one line.
  formats::TM3uListBox one;
  one.Add(Job.Source, *Job.Entry);
  const encoders::TCommandList commands = encoders::BuildDecodeCommands(one, folder, FLameProgram);
  if (commands.size() != 1 || !platform::FolderExists(folder)) {
    Fail(Job, "cannot create the folder " + folder);
    return;
  }
  const TSpawned s = Spawn(Job, commands.front(), 2);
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
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(s.Fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > 65536) {
      text.erase(0, text.size() - 4096);
    }
  }
  ::close(s.Fd);
  const int status = Reap(Job, s.Pid);
  std::error_code ec;
  if (status == 0 && !FStop) {
    Job.State = TJobState::Converted;
    Job.Listed = true;
    return;
  }
  fs::remove(Job.Target, ec);
  if (FStop) {
    Job.State = TJobState::Stopped;
    Job.Reason = "stopped";
    return;
  }
  std::string last;
  const size_t end = text.find_last_not_of("\r\n \t");
  if (end != std::string::npos) {
    const size_t nl = text.find_last_of("\r\n", end);
    const size_t begin = nl == std::string::npos ? 0 : nl + 1;
    last = text.substr(begin, end + 1 - begin);
  }
  Fail(Job, "lame failed" + (last.empty() ? std::string() : ": " + last));
}

void TBatch::RequestStop() {
  std::lock_guard<std::mutex> g(FLock);
  FStop = true;
  for (auto& j : FJobs) {
    if (pid_t p = j->Child.load(); p > 0) {
      ::kill(p, SIGTERM);
    }
  }
}

std::vector<TJob*> TBatch::TakeFinished(std::chrono::milliseconds Timeout) {
  std::unique_lock<std::mutex> g(FLock);
  FFinishedCond.wait_for(g, Timeout, [&] { return !FFinished.empty() || FRunning == 0; });
  std::vector<TJob*> out;
  out.swap(FFinished);
  return out;
}

bool TBatch::AllFinished() const {
  std::lock_guard<std::mutex> g(FLock);
  return FRunning == 0 && FFinished.empty();
}

void TBatch::Join() {
  for (std::thread& t : FThreads) {
    if (t.joinable()) {
      t.join();
    }
  }
  FThreads.clear();
  FChains.clear();
}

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
