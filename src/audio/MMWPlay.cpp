/*
 * Plays a WAVE file by driving an inner chain from the file through two converter stages to the
 * wave output, and turns that output's events into the player's own. Play and Stop act on the
 * output; its stop handler closes the device, and its close handler may restore the position
 * before reporting OnStop. While playing, the position is the output's count plus FStartOffset;
 * otherwise it is the file's own. The output's chain walks also reach the player, so Stop and
 * SetBufferSize test InChainWalk.
 */
#include "audio/MMWPlay.h"

namespace brimla::audio {

namespace {
bool IsADPCM(const WAVEFORMATEX* F) {
  return F && (F->wFormatTag == WAVE_FORMAT_ADPCM || F->wFormatTag == WAVE_FORMAT_IMA_ADPCM);
}
} // namespace

TMMWavePlayer::TMMWavePlayer(std::string Name) : TMMDSPComponent(std::move(Name)) {
  // FName is used because Name has already been moved into the base.
  Build(std::make_unique<TMMWaveOut>(FName + ".WaveOut"));
}

TMMWavePlayer::TMMWavePlayer(platform::TWaveOutDriver Driver, std::string Name)
    : TMMDSPComponent(std::move(Name)) {
  Build(std::make_unique<TMMWaveOut>(std::move(Driver), FName + ".WaveOut"));
}

void TMMWavePlayer::Build(std::unique_ptr<TMMWaveOut> Out) {
  FWaveFile = std::make_unique<TMMWaveFile>(FName + ".WaveFile");
  FADPCM = std::make_unique<TMMPCMConverter>(FName + ".ADPCM");
  FADPCM->SetEnabled(false);
  FConverter = std::make_unique<TMMPCMConverter>(FName + ".Converter");
  FWaveOut = std::move(Out);
  FADPCM->SetInput(FWaveFile.get());
  FConverter->SetInput(FADPCM.get());
  FWaveOut->SetInput(FConverter.get());
  // The output may name us although we publish no Input.
  AcceptInputLink = true;
  FWaveOut->SetOutput(this);
  AcceptInputLink = false;
  // Positions add the output's count to the file's: one unit for both.
  SetTimeFormat(FWaveOut->GetTimeFormat());

  FWaveOut->OnStop = [this](TMMDSPComponent*) {
    // A position saved by Stop is kept; otherwise it is taken here, before the device closes.
    if (FSavedPosition < 0) {
      FSavedPosition = Position();
    }
    FWaveOut->CloseDevice();
  };
  FWaveOut->OnClose = [this](TMMDSPComponent*) {
    if (!FResetPosition && FSavedPosition >= 0) {
      SetPosition(FSavedPosition);
    }
    if (!FPlayDestroying && OnStop) {
      OnStop(this);
    }
  };
  FWaveOut->OnOpen = [this](TMMDSPComponent*) {
    if (!FPlayDestroying && OnStart) {
      OnStart(this);
    }
  };
  FWaveOut->OnPause = [this](TMMDSPComponent*) {
    if (!FRepositioning && !FPlayDestroying && OnPause) {
      OnPause(this);
    }
  };
  FWaveOut->OnRestart = [this](TMMDSPComponent*) {
    if (!FRepositioning && !FPlayDestroying && OnRestart) {
      OnRestart(this);
    }
  };
  FWaveOut->OnBufferReady = [this](TMMDSPComponent*, ChainHeader* H) {
    if (OnData) {
      OnData(this, H);
    }
  };
  FWaveFile->OnChange = [this](TMMDSPComponent*) {
    Stop();
    if (!FPlayDestroying && OnChange) {
      OnChange(this);
    }
  };
  FWaveFile->OnChanged = [this](TMMDSPComponent*) {
    // Decided again when the file changes, so the decoding stage does not stay on for a file that
    // is not ADPCM.
    FADPCM->SetEnabled(FAutoConvert && IsADPCM(Wave().WaveFormat()));
  };
}

TMMWavePlayer::~TMMWavePlayer() {
  // Set first, so the Stop below closes the device without calling the owner's OnStop.
  FPlayDestroying = true;
  Stop();
  // Unlink while the inner components still exist, then free them.
  FWaveOut->SetOutput(nullptr);
  FWaveOut.reset();
  FConverter.reset();
  FADPCM.reset();
  FWaveFile.reset();
}

void TMMWavePlayer::Play() {
  if ((State() & wosOpen) || Wave().LengthBytes() <= 0) {
    return;
  }
  if (Position() >= Wave().DataSize()) {
    SetPosition(0);
  }
  FStartOffset = Position();
  // Forgets the last run's position, or the stop handler would take it for one saved by Stop.
  FSavedPosition = -1;
  FWaveOut->StartDevice();
}

void TMMWavePlayer::Stop() {
  // The pointer is already null while the destructor's reset frees the output, and a walk must not
  // stop the device it came from.
  if (!FWaveOut || FWaveOut->InChainWalk()) {
    TMMDSPComponent::Stop();
    return;
  }
  // Read before the device stops, since Position leaves out the output's count once playing ends.
  FSavedPosition = Position();
  FWaveOut->StopDevice();
  FWaveOut->CloseDevice();
}

int64_t TMMWavePlayer::Position() {
  if (Playing()) {
    // Started at 1000 with 500 played since, this gives 1500.
    return FWaveOut->Position64() + FStartOffset;
  }
  return Wave().Position();
}

void TMMWavePlayer::SetPosition(int64_t Pos) {
  // Open without playing happens only on the way to closing: the file moves alone.
  if (!Playing()) {
    Wave().SetPosition(Pos);
    return;
  }
  // Keeps the pause and restart below from reaching the owner's OnPause and OnRestart. The catch
  // clears it too, or later real pauses would go unreported.
  FRepositioning = true;
  try {
    bool wasPaused = (State() & wosPause) != 0;
    FWaveOut->PauseDevice();
    // No done handler may read the file while it moves.
    FWaveOut->HoldHandlers();
    Wave().SetPosition(Pos);
    FStartOffset = Pos;
    FWaveOut->Flush();
    if (!wasPaused) {
      FWaveOut->RestartDevice();
    }
  } catch (...) {
    FRepositioning = false;
    throw;
  }
  FRepositioning = false;
}

int32_t TMMWavePlayer::GetBufferSize() const {
  return FWaveOut->GetBufferSize();
}

void TMMWavePlayer::SetBufferSize(int32_t Value) {
  // The inner device's open walk hands its real size down the chain; only
  // the user's setting goes to the device.
  if (FWaveOut->InChainWalk()) {
    TMMDSPComponent::SetBufferSize(Value);
    return;
  }
  FWaveOut->SetBufferSize(Value);
}

void TMMWavePlayer::SetTimeFormat(TMMTimeFormats Value) {
  FWaveOut->SetTimeFormat(Value);
  Wave().SetTimeFormat(Value);
}

void TMMWavePlayer::SetAutoConvert(bool Value) {
  if (FWaveOut->State() & wosOpen) {
    throw EMMWaveOutError("Change to property while device was open");
  }
  FAutoConvert = Value;
  FConverter->SetEnabled(Value);
  FADPCM->SetEnabled(Value && IsADPCM(Wave().WaveFormat()));
}

} // namespace brimla::audio
