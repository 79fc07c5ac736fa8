#include "audio/MMWRec.h"

#include <algorithm>
#include <cstring>

#include "audio/MMACMApi.h"

namespace brimla::audio {

namespace {

// The recorder whose data event runs on this thread, and its buffer.
thread_local TMMWaveRecorder* tDataRecorder = nullptr;
thread_local ChainHeader* tDataHeader = nullptr;

struct TDataScope {
  TMMWaveRecorder* SavedRecorder;
  ChainHeader* SavedHeader;
  TDataScope(TMMWaveRecorder* R, ChainHeader* H)
      : SavedRecorder(tDataRecorder), SavedHeader(tDataHeader) {
    tDataRecorder = R;
    tDataHeader = H;
  }
  ~TDataScope() {
    tDataRecorder = SavedRecorder;
    tDataHeader = SavedHeader;
  }
  TDataScope(const TDataScope&) = delete;
  TDataScope& operator=(const TDataScope&) = delete;
};

} // namespace

TMMWaveRecorder::TMMWaveRecorder(std::string Name) : TMMDSPComponent(std::move(Name)) {
  FWaveFile = std::make_unique<TMMWaveFile>(FName + ".WaveFile");
  FWaveFile->Wave().SetFileMustExist(false);
  FWaveIn = std::make_unique<TMMWaveIn>(FName + ".WaveIn");
  FWaveIn->SetOutput(FWaveFile.get());
  // The file may name us as its output although we publish no Input.
  AcceptInputLink = true;
  FWaveFile->SetOutput(this);
  AcceptInputLink = false;

  FWaveIn->OnOpen = [this](TMMDSPComponent*) {
    // A new file's header describes its empty data from the start, not only
    // after the first second (and before any buffer can be written).
    if (FWaveFile->FileOpened()) {
      FWaveFile->Wave().UpdateSizes();
    }
    if (!FRecDestroying && OnStart) {
      OnStart(this);
    }
  };
  FWaveIn->OnStop = [this](TMMDSPComponent*) {
    FWaveIn->CloseDevice(); // finalises the file before anyone hears of the stop
    if (!FRecDestroying && OnStop) {
      OnStop(this);
    }
  };
  FWaveIn->OnPause = [this](TMMDSPComponent*) {
    if (!FRecDestroying && OnPause) {
      OnPause(this);
    }
  };
  FWaveIn->OnRestart = [this](TMMDSPComponent*) {
    if (!FRecDestroying && OnRestart) {
      OnRestart(this);
    }
  };
  FWaveIn->OnBufferReady = [this](TMMDSPComponent*, ChainHeader* H) {
    FCapturedBefore = FCapturedBytes.load();
    FCapturedBytes = FCapturedBefore + H->dwBytesRecorded;
    if (OnData) {
      TDataScope scope(this, H);
      OnData(this, H);
    }
  };
  FWaveFile->OnChange = [this](TMMDSPComponent*) {
    FFileChanging = true;
    Stop();
    if (!FRecDestroying && OnChange) {
      OnChange(this);
    }
  };
  FWaveFile->OnChanged = [this](TMMDSPComponent*) { FFileChanging = false; };
  // A file that closes itself (full disk, failed write) ends the recording.
  FWaveFile->OnClose = [this](TMMDSPComponent*) { Stop(); };
  FWaveIn->OnError = [this](TMMDSPComponent*) { FDeviceErrorText = FWaveIn->ErrorText(); };
  FWaveFile->OnError = [this](TMMDSPComponent*) {
    FErrorText = FWaveFile->ErrorText();
    if (!FRecDestroying && OnError) {
      OnError(this);
    }
  };
}

TMMWaveRecorder::~TMMWaveRecorder() {
  FRecDestroying = true;
  Stop();
  // Unlink while both inner components still exist, then free them.
  FWaveFile->SetOutput(nullptr);
  FWaveIn.reset();
  FWaveFile.reset();
}

void TMMWaveRecorder::Start() {
  if (FWaveIn->InChainWalk() || (State() & wisRecord)) {
    TMMDSPComponent::Start();
    return;
  }
  if (Wave().FileName().empty()) {
    return;
  }
  FStartOffset = std::max<int64_t>(Wave().Position(), 0);
  FBytesSinceUpdate = 0;
  FDeviceErrorText.clear();
  FCapturedBytes = 0;
  FCapturedBefore = 0;
  FSwitchBase = 0;
  FSwitchAfter = nullptr;
  FWaveIn->StartDevice();
}

void TMMWaveRecorder::Stop() {
  if (!FWaveIn || FWaveIn->InChainWalk()) {
    TMMDSPComponent::Stop();
    return;
  }
  FWaveIn->StopDevice();
  FWaveIn->CloseDevice();
}

int64_t TMMWaveRecorder::Position() {
  if (State() & wisOpen) {
    int64_t p = std::max<int64_t>(FWaveIn->Position() - BytesToTimeFormat(FSwitchBase.load()), 0);
    return GetOverwriteExisting() ? p : p + FStartOffset;
  }
  return GetOverwriteExisting() ? 0 : Wave().Position();
}

int64_t TMMWaveRecorder::BytesToTimeFormat(int64_t Bytes) const {
  const WAVEFORMATEX* f = FWaveIn->GetWaveFormat();
  if (!f || Bytes == 0) {
    return 0;
  }
  switch (GetTimeFormat()) {
  case TMMTimeFormats::tfMillisecond:
    return wioSamplesToTime64(f, wioBytesToSamples(f, Bytes));
  case TMMTimeFormats::tfSample:
    return wioBytesToSamples(f, Bytes);
  case TMMTimeFormats::tfByte:
    break;
  }
  return Bytes;
}

void TMMWaveRecorder::ReportError(const std::string& Text) {
  FErrorText = Text;
  if (!FRecDestroying && OnError) {
    OnError(this);
  }
}

bool TMMWaveRecorder::SwitchFile(const std::string& FileName, bool CurrentToNew,
                                 std::string* Error) {
  std::string text;
  bool ok = false;
  if (!(State() & (wisRecord | wisPause)) || !FWaveFile->FileOpened()) {
    text = "No recording to switch";
  } else if (FWaveFile->PrepareSwitch(FileName, &text)) {
    if (tDataRecorder == this && !CurrentToNew) {
      // The buffer being handled still goes to the old file: the switch
      // completes once it is written.
      FSwitchAfter = tDataHeader;
      return true;
    }
    FSwitchAfter = nullptr;
    return CommitSwitch(tDataRecorder == this ? FCapturedBefore : FCapturedBytes.load(), Error);
  }
  if (Error) {
    *Error = text;
  }
  ReportError(text);
  return ok;
}

bool TMMWaveRecorder::CommitSwitch(int64_t Base, std::string* Error) {
  std::string text;
  bool switched = false;
  bool ok = FWaveFile->CommitSwitch(&text, &switched);
  if (switched) {
    FSwitchBase = Base;
    FStartOffset = 0;
    FBytesSinceUpdate = 0;
    // The new file's header describes its empty data from the start.
    Wave().UpdateSizes();
    RunSynchronized(
        [this] {
          if (!FRecDestroying && OnFileChanged) {
            OnFileChanged(this);
          }
        },
        this);
  }
  if (!ok) {
    if (Error) {
      *Error = text;
    }
    ReportError(text);
  }
  return ok;
}

bool TMMWaveRecorder::WriteAhead(const void* Data, uint32_t Bytes) {
  if (!(State() & wisOpen) || Bytes == 0) {
    return false;
  }
  if (!FWaveFile->WriteBytes(Data, Bytes)) {
    return false;
  }
  FBytesSinceUpdate += Bytes;
  return true;
}

void TMMWaveRecorder::SetPCMFormat(TMMMode Mode, TMMBits BitLength, int32_t SampleRate) {
  WAVEFORMATEX f;
  MakePCMFormat(f, ((static_cast<int>(BitLength) & 0x7F) + 1) * 8,
                (static_cast<int>(Mode) & 0x7F) + 1, SampleRate);
  SetWaveFormat(&f);
}

int32_t TMMWaveRecorder::GetBufferSize() const {
  return FWaveIn->GetBufferSize();
}

void TMMWaveRecorder::SetBufferSize(int32_t Value) {
  // The inner device's open walk hands its real size down the chain; only
  // the user's setting goes to the device.
  if (FWaveIn->InChainWalk()) {
    TMMDSPComponent::SetBufferSize(Value);
    return;
  }
  FWaveIn->SetBufferSize(Value);
}

void TMMWaveRecorder::SetTimeFormat(TMMTimeFormats Value) {
  FWaveIn->SetTimeFormat(Value);
  Wave().SetTimeFormat(Value);
}

std::string TMMWaveRecorder::GetInputFormat() const {
  const WAVEFORMATEX* f = FWaveIn->GetWaveFormat();
  if (!f) {
    return "Unknown";
  }
  std::string tag = FormatTagName(f);
  std::string details = FormatDescription(f);
  if (acmGetVersion() >= 0x02000000) {
    ACMFORMATTAGDETAILS td{};
    td.cbStruct = sizeof td;
    td.dwFormatTag = f->wFormatTag;
    if (acmFormatTagDetails(nullptr, &td, ACM_FORMATTAGDETAILSF_FORMATTAG) == 0) {
      td.szFormatTag[sizeof td.szFormatTag - 1] = 0;
      tag = td.szFormatTag;
    }
    ACMFORMATDETAILS fd{};
    fd.cbStruct = sizeof fd;
    fd.dwFormatTag = f->wFormatTag;
    fd.pwfx = const_cast<WAVEFORMATEX*>(f);
    fd.cbwfx = FormatSize(f);
    if (acmFormatDetails(nullptr, &fd, ACM_FORMATDETAILSF_FORMAT) == 0) {
      fd.szFormat[sizeof fd.szFormat - 1] = 0;
      details = fd.szFormat;
    }
  }
  return tag + " " + details;
}

void TMMWaveRecorder::SetInputFormat(const std::string& /*Value*/) {
  throw EMMWaveInError("This is a read-only property, please use SelectFormat.");
}

bool TMMWaveRecorder::StoresWaveFormatEx() const {
  const WAVEFORMATEX* f = FWaveIn->GetWaveFormat();
  return f && f->wFormatTag != WAVE_FORMAT_PCM;
}

std::string TMMWaveRecorder::WriteWaveFormatEx() const {
  const WAVEFORMATEX* f = FWaveIn->GetWaveFormat();
  if (!StoresWaveFormatEx()) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(f), FormatSize(f));
}

void TMMWaveRecorder::ReadWaveFormatEx(const std::string& Bytes) {
  if (Bytes.size() < sizeof(WAVEFORMATEX)) {
    return; // not a format record
  }
  // Aligned copy; a record whose extra bytes are missing is cut to what is there.
  std::string copy = Bytes;
  auto* f = reinterpret_cast<WAVEFORMATEX*>(copy.data());
  if (f->wFormatTag != WAVE_FORMAT_PCM && sizeof(WAVEFORMATEX) + f->cbSize > copy.size()) {
    f->cbSize = static_cast<uint16_t>(copy.size() - sizeof(WAVEFORMATEX));
  }
  TWaveFormatPtr owned(static_cast<WAVEFORMATEX*>(std::malloc(copy.size())));
  if (!owned) {
    return;
  }
  std::memcpy(owned.get(), copy.data(), copy.size());
  FWaveIn->SetWaveFormat(owned.get());
}

void TMMWaveRecorder::SetWaveFormat(const WAVEFORMATEX* Format) {
  if (FFileChanging) {
    return;
  }
  const WAVEFORMATEX* in = FWaveIn ? FWaveIn->GetWaveFormat() : nullptr;
  if (FWaveIn && Format && (!in || !SameFormat(Format, in))) {
    // Down the inner chain; it comes back here equal to the input's format.
    FWaveIn->SetWaveFormat(Format);
    return;
  }
  TMMDSPComponent::SetWaveFormat(Format);
}

void TMMWaveRecorder::BufferReady(ChainHeader* lpWaveHdr) {
  // Other programs reading the file while we record see at most the last
  // second missing: the header follows the data once per second of audio.
  // Syncing it to the disk is what a power cut needs, and that is a matter
  // of real time: a sound card's seconds come one a second, so each update
  // syncs; an input faster than real time (a file) syncs twice a second.
  const WAVEFORMATEX* f = FWaveIn->GetWaveFormat();
  FBytesSinceUpdate += lpWaveHdr->dwBytesRecorded;
  if (f && FBytesSinceUpdate >= static_cast<int64_t>(f->nAvgBytesPerSec) &&
      FWaveFile->FileOpened()) {
    auto now = std::chrono::steady_clock::now();
    bool durable = now - FLastSync >= std::chrono::milliseconds(500);
    FWaveFile->Wave().UpdateSizes(durable);
    if (durable) {
      FLastSync = now;
    }
    FBytesSinceUpdate = 0;
  }
  if (FSwitchAfter == lpWaveHdr) {
    FSwitchAfter = nullptr;
    if (FWaveFile->SwitchPending()) {
      CommitSwitch(FCapturedBytes.load(), nullptr);
    }
  }
  TMMDSPComponent::BufferReady(lpWaveHdr);
}

} // namespace brimla::audio
