/*
 * Records a chain's buffers into a wave or plays that wave to a consumer, with Open choosing the
 * mode by whether FInput is set. Data moves only between Start and Stop on an opened file:
 * recorded buffers go through WriteBuffer to WriteBytes, while playback is read directly in
 * BufferLoad. FWriteLock covers writing, closing and the two-step switch to another file, and is
 * released before errors are reported. Changes in the wave come back through observers, which keep
 * the component's format and silence byte in step with it.
 */
#include "audio/MMWaveFile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/SystemServices.h"

namespace brimla::audio {

TMMCustomWaveFile::TMMCustomWaveFile(std::string Name)
    : TMMDSPComponent(std::move(Name)), FWave(std::make_unique<TMMWave>()) {
  // Whoever records into the file stops before the wave lets go of it, so
  // that buffers captured before a new name still reach the old file.
  FChangingObserver = FWave->AddChangingObserver([this](TMMWave*) {
    if (OnChange) {
      OnChange(this);
    }
  });
  FObserver = FWave->AddObserver([this](TMMWave*) { WaveChanged(); });
}

TMMCustomWaveFile::~TMMCustomWaveFile() {
  // Both callbacks capture this, so they are detached before the wave is closed or destroyed.
  FWave->RemoveObserver(FObserver);
  FWave->RemoveObserver(FChangingObserver);
  DropPrepared();
  if (FFileOpened && FInput) {
    // Left open by a chain that never closed: finished without a report,
    // as there is nobody left to hear one.
    FWave->CloseFile();
  }
}

void TMMCustomWaveFile::ReportError(const std::string& Text) {
  // Stored before the handler runs, so that OnError can read ErrorText().
  FErrorText = Text;
  RunSynchronized(
      [this] {
        if (OnError) {
          OnError(this);
        }
      },
      this);
}

// Takes no lock itself: FWriteLock is not recursive, and PrepareSwitch, CommitSwitch and Close
// call this while holding it.
void TMMCustomWaveFile::DropPrepared() {
  if (FNextWave) {
    // Made by us and never given data: it goes again.
    std::string name = FNextWave->FileName();
    FNextWave->CloseFile();
    FNextWave.reset();
    wioFileDelete(name);
  }
}

bool TMMCustomWaveFile::PrepareSwitch(const std::string& Name, std::string* Error) {
  auto fail = [Error](const std::string& Text) {
    if (Error) {
      *Error = Text;
    }
    return false;
  };
  std::lock_guard<std::mutex> g(FWriteLock);
  const WAVEFORMATEX* f = GetWaveFormat();
  if (!FFileOpened || !FInput || !f) {
    return fail("No recording to switch");
  }
  std::string full = TMMWave::FullName(Name);
  if (full.empty() || full == FWave->FileName()) {
    return fail(SUnableCreateWave);
  }
  // Must come before the new file is created: when the same name is prepared twice, dropping the
  // earlier wave afterwards would delete the new file.
  DropPrepared();
  auto next = std::make_unique<TMMWave>();
  next->SetFileMustExist(false);
  next->SetTimeFormat(FWave->TimeFormat());
  next->SetIOBufferSize(FWave->IOBufferSize());
  try {
    next->CreateFile(full, f);
  } catch (const EMMWaveError& e) {
    return fail(e.what());
  }
  // Set only once the file exists with its format, so SwitchPending never reports a half-made one.
  FNextWave = std::move(next);
  return true;
}

bool TMMCustomWaveFile::CommitSwitch(std::string* Error, bool* Switched) {
  if (Switched) {
    *Switched = false;
  }
  std::lock_guard<std::mutex> g(FWriteLock);
  if (!FNextWave || !FFileOpened) {
    DropPrepared();
    if (Error) {
      *Error = "No recording to switch";
    }
    return false;
  }
  // No 4-byte block for an empty file here: put end to end, the files of
  // one recording hold exactly what was captured.
  bool ok = FWave->CloseFile();
  // Read before TakeFile replaces the wave's file, because the error below is about the one just
  // closed.
  std::string old = FWave->FileName();
  FWave->TakeFile(*FNextWave);
  FNextWave.reset();
  FollowFolder();
  if (Switched) {
    *Switched = true;
  }
  if (!ok && Error) {
    *Error = std::string(SErrorWritingWave) + ": " + old;
  }
  return ok;
}

void TMMCustomWaveFile::SetFreeSpaceQuery(platform::TFreeSpaceCheck::TQuery Query) {
  std::lock_guard<std::mutex> g(FWriteLock);
  // The replacement object knows no folder yet, so FollowFolder has to supply it again.
  FFreeSpace = platform::TFreeSpaceCheck(Query);
  FollowFolder();
}

void TMMCustomWaveFile::FollowFolder() {
  std::filesystem::path folder = std::filesystem::path(FWave->FileName()).parent_path();
  // A bare name such as "take.wav" has an empty parent path and means the current folder.
  FFreeSpace.SetFolder(folder.empty() ? std::string(".") : folder.string());
}

bool TMMCustomWaveFile::SwitchPending() const {
  std::lock_guard<std::mutex> g(FWriteLock);
  return FNextWave != nullptr;
}

void TMMCustomWaveFile::WaveChanged() {
  try {
    // A wave that needs no existing file and has no format yet leaves the component's current
    // format alone.
    if (FWave->FileMustExist() || FWave->WaveFormat()) {
      SetWaveFormat(FWave->WaveFormat());
    }
  } catch (...) {
    // Listeners hear of the change even when the format is refused; the exception then continues
    // to whoever changed the wave.
    if (OnChanged) {
      OnChanged(this);
    }
    throw;
  }
  if (OnChanged) {
    OnChanged(this);
  }
}

void TMMCustomWaveFile::SetWaveFormat(const WAVEFORMATEX* Format) {
  TMMDSPComponent::SetWaveFormat(Format);
  const WAVEFORMATEX* f = GetWaveFormat();
  // 8-bit PCM is unsigned with its midpoint at 128; everything else, including no format at all,
  // uses 0.
  FSilence = f && f->wFormatTag == WAVE_FORMAT_PCM && f->wBitsPerSample == 8 ? 128 : 0;
}

void TMMCustomWaveFile::Open() {
  TMMDSPComponent::Open();
  if (FFileOpened) {
    return;
  }
  if (FInput) {
    SetWaveFormat(FInput->GetWaveFormat());
    const WAVEFORMATEX* f = GetWaveFormat();
    if (f && !FWave->FileName().empty()) {
      if (FOverwriteExisting || FWave->DataSize() == 0) {
        FWave->CreateFile(FWave->FileName(), f);
      } else {
        FWave->OpenFile();
      }
      FollowFolder();
      FFileOpened = true;
    }
  } else if (FWave->DataSize() > 0 || FWave->LengthBytes() > 0) {
    FWave->OpenFile();
    // Start returns to this position, so stopping and starting again replays from here rather than
    // resuming.
    FStartPosition = FWave->Position();
    FFileOpened = true;
  }
  if (FFileOpened) {
    RunSynchronized(
        [this] {
          if (OnOpen) {
            OnOpen(this);
          }
        },
        this);
  }
}

void TMMCustomWaveFile::Close() {
  if (FFileOpened) {
    Stop();
    bool ok;
    {
      std::lock_guard<std::mutex> g(FWriteLock);
      // An empty recording still holds one 4-byte block. Asked in bytes: a
      // recording shorter than a millisecond is not empty.
      if (FInput && !FWave->FileName().empty() && GetWaveFormat() && FWave->LengthBytes() == 0) {
        const char zero[4] = {0, 0, 0, 0};
        FWave->WriteData(zero, sizeof zero);
      }
      ok = FWave->CloseFile();
      // Cleared under the lock, so a WriteBytes call that was waiting for it finds the file closed
      // and writes nothing.
      FFileOpened = false;
      DropPrepared();
    }
    if (!ok) {
      // The data stays readable; the header may not describe all of it.
      ReportError(std::string(SErrorWritingWave) + ": " + FWave->FileName());
    }
    RunSynchronized(
        [this] {
          if (OnClose) {
            OnClose(this);
          }
        },
        this);
  }
  TMMDSPComponent::Close();
}

void TMMCustomWaveFile::Start() {
  TMMDSPComponent::Start();
  // A second Start without a Stop between them does not rewind.
  if (FFileOpened && !FFileStarted) {
    FFileStarted = true;
    if (!FInput) {
      FWave->SetPosition(FStartPosition);
    }
  }
}

void TMMCustomWaveFile::Stop() {
  if (FFileOpened && FFileStarted) {
    FFileStarted = false;
  }
  TMMDSPComponent::Stop();
}

void TMMCustomWaveFile::Reset() {
  TMMDSPComponent::Reset();
}

void TMMCustomWaveFile::WriteBuffer(ChainHeader* H) {
  WriteBytes(H->lpData, H->dwBytesRecorded);
}

bool TMMCustomWaveFile::WriteBytes(const void* Data, int64_t Bytes) {
  if (!FFileStarted || !FEnabled || !FInput || FWave->FileName().empty() || Bytes <= 0) {
    return false;
  }
  const char* failure = nullptr;
  {
    std::lock_guard<std::mutex> g(FWriteLock);
    // The checks above run without the lock, and another thread may have closed the file since.
    if (!FFileOpened) {
      return false;
    }
    // The I/O buffer may still hold what earlier writes left there.
    if (!FFreeSpace.Room(Bytes, FWave->IOBufferSize() + kFreeSpaceMargin)) {
      failure = SDiskFull;
    } else if (FWave->WriteData(Data, Bytes) <= 0) {
      failure = SErrorWritingWave;
    }
  }
  // Handled after the lock is released, since Close takes the same mutex and would deadlock.
  if (failure) {
    ReportError(std::string(failure) + ": " + FWave->FileName());
    Close();
    return false;
  }
  return true;
}

void TMMCustomWaveFile::BufferReady(ChainHeader* lpWaveHdr) {
  WriteBuffer(lpWaveHdr);
  TMMDSPComponent::BufferReady(lpWaveHdr);
}

void TMMCustomWaveFile::BufferLoad(ChainHeader* lpWaveHdr, bool& MoreBuffers) {
  ChainHeader* h = lpWaveHdr;
  if (FInput) {
    TMMDSPComponent::BufferLoad(h, MoreBuffers);
    // The base call has to fill the buffer first; if it delivers no bytes, WriteBytes returns
    // without reporting an error.
    WriteBuffer(h);
    return;
  }
  bool holdsData = FWave->LengthBytes() > 0;
  if (holdsData && FFileStarted && FEnabled) {
    int64_t n = FWave->ReadData(h->lpData, h->dwBufferLength);
    // A negative result counts as no data; cast directly, -1 would become 4294967295 bytes.
    h->dwBytesRecorded = static_cast<uint32_t>(std::max<int64_t>(n, 0));
    if (n > 0) {
      if (FWave->BytesLeft() > 0) {
        MoreBuffers = true;
      } else if (h->Looping) {
        if (h->LoopCount > 0) {
          --h->LoopsRemaining;
        }
        // A LoopCount of 0 repeats without end. Otherwise LoopsRemaining going from 2 to 1 and
        // then 0 rewinds each time, and -1 ends it, so the data plays three times in all.
        if (h->LoopCount == 0 || h->LoopsRemaining >= 0) {
          FWave->SetPosition(0);
          if (OnLooping) {
            OnLooping(this);
          }
          MoreBuffers = true;
          h->LoopedMarker = -1;
        }
      }
    }
  } else if (!holdsData) {
    // Without data the buffer goes back empty and MoreBuffers is left as the caller set it.
    h->dwBytesRecorded = 0;
  } else {
    // While stopped or disabled, a wave with data supplies full buffers of silence and keeps
    // asking for more. The read position does not move, so enabling it again continues where it
    // left off.
    std::memset(h->lpData, FSilence, h->dwBufferLength);
    h->dwBytesRecorded = h->dwBufferLength;
    MoreBuffers = true;
  }
}

} // namespace brimla::audio
