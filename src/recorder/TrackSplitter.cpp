/*
 * Decides for each captured buffer whether it goes into the current track, is left out, is held
 * back or begins a new track. Measure has to run first, since Decide reads the levels it stored.
 * Decide then notes the loudness, checks the size limit, feeds the gate, runs at most one mode
 * rule and finishes with the maximum length. One ring serves both Auto Start's left-out silence
 * and Auto Track's held pause; its buffers carry the numbers Note counted, from which onsets and
 * cuts are found. Splits and held writes go out through TSplitActions, ahead of the current
 * buffer.
 */
#include "recorder/TrackSplitter.h"

#include <algorithm>
#include <cstring>

namespace brimla::recorder {

void TTrackSplitter::Prepare(uint32_t SlotBytes, size_t Slots) {
  if (SlotBytes != FSlotBytes || Slots != FSlots) {
    FData.reset();
    FBytes.reset();
    FIndexOf.reset();
    FLoud.reset();
    FLevelOf.reset();
    FFloorScratch.reset();
    FSlotBytes = SlotBytes;
    FSlots = Slots;
    if (Slots > 0) {
      FData = std::make_unique<uint8_t[]>(static_cast<size_t>(SlotBytes) * Slots);
      FBytes = std::make_unique<uint32_t[]>(Slots);
      FIndexOf = std::make_unique<int64_t[]>(Slots);
      FLoud = std::make_unique<bool[]>(Slots);
      FLevelOf = std::make_unique<double[]>(Slots);
      FFloorScratch = std::make_unique<double[]>(Slots);
    }
  }
  FFirst = 0;
  FCount = 0;
  FIndex = 0;
  FLastLoud = false;
  FLastLevel = 0;
  FLastLoudIndex = 0;
  FPauseStart = 0;
  FSkipStart = 0;
  // The held buffers are gone, so the pause has nothing left to cut and the track goes on in the
  // state beneath it.
  if (FState == TSplitState::HoldingPause) {
    FState = FUnder;
  }
}

void TTrackSplitter::Note(bool Loud, double Level) {
  ++FIndex;
  FLastLoud = Loud;
  FLastLevel = Level;
  if (Loud) {
    FLastLoudIndex = FIndex;
  }
}

// Stores the number and loudness of the last Note, so Note must come first. Without slots, Slot
// would divide by zero.
void TTrackSplitter::Push(const uint8_t* Data, uint32_t Bytes) {
  if (FSlots == 0 || Full()) {
    return;
  }
  const size_t s = Slot(FCount);
  const uint32_t n = std::min(Bytes, FSlotBytes);
  std::memcpy(FData.get() + s * FSlotBytes, Data, n);
  FBytes[s] = n;
  FIndexOf[s] = FIndex;
  FLoud[s] = FLastLoud;
  FLevelOf[s] = FLastLevel;
  ++FCount;
}

TTrackSplitter::TEntry TTrackSplitter::At(size_t I) const {
  const size_t s = Slot(I);
  return {FData.get() + s * FSlotBytes, FBytes[s]};
}

void TTrackSplitter::PopFront(size_t N) {
  N = std::min(N, FCount);
  if (N == 0) {
    return;
  }
  FFirst = (FFirst + N) % FSlots;
  FCount -= N;
  if (FCount == 0) {
    FFirst = 0;
  }
}

// Held buffers are in number order, so the scan can stop at Index. The levels are copied because
// nth_element reorders them, while FLevelOf must stay in step with its slots.
double TTrackSplitter::HeldFloor(int64_t Index) const {
  size_t n = 0;
  for (size_t i = 0; i < FCount && FIndexOf[Slot(i)] < Index; ++i) {
    FFloorScratch[n++] = FLevelOf[Slot(i)];
  }
  if (n < kFloorBuffers) {
    return 0;
  }
  double* const mid = FFloorScratch.get() + n / 2;
  std::nth_element(FFloorScratch.get(), mid, FFloorScratch.get() + n);
  return *mid;
}

// With N 8 and buffer 100 just noted, the window is 93 to 99. If 96 is the first loud one clear of
// the floor, the result is 95, or 92 with Lead 4; with none it is 99. The result may lie before
// the oldest held buffer, so callers count only what the ring has.
int64_t TTrackSplitter::SoundStart(int N, size_t Lead) const {
  const int64_t m = FIndex;
  const int64_t window = m - std::max(N - 1, 0);
  const double clear = kClearOfFloor * HeldFloor(window);
  int64_t onset = m;
  for (size_t i = 0; i < FCount; ++i) {
    const size_t s = Slot(i);
    if (FIndexOf[s] >= window && FIndexOf[s] < m && FLoud[s] && FLevelOf[s] >= clear) {
      onset = FIndexOf[s];
      break;
    }
  }
  return onset - static_cast<int64_t>(std::max<size_t>(Lead, 1));
}

size_t TTrackSplitter::OnsetCount(int N, size_t Lead) const {
  const int64_t start = SoundStart(N, Lead);
  size_t n = 0;
  for (size_t i = FCount; i > 0 && FIndexOf[Slot(i - 1)] >= start; --i) {
    ++n;
  }
  return n;
}

void TTrackSplitter::PauseFound() {
  FPauseStart = FLastLoudIndex + 1;
}

// Adding 1 undoes the one-buffer lead and gives the onset itself. With N 8 and a pause starting at
// 81, an onset at 96 leaves 15 quiet buffers (false), one at 86 leaves 5 (true).
bool TTrackSplitter::PauseShorterThan(int N) const {
  return SoundStart(N, 0) + 1 - FPauseStart < N;
}

size_t TTrackSplitter::PauseCut(TPausePlacement Placement, int N, size_t Lead) const {
  int64_t start = SoundStart(N, Lead);
  // With pause start 81 and onset 96 the middle is (81 + 95) / 2 = 88, and held buffers 84 to 99
  // give a cut of 4. A Lead of 10 asks for 86, which is earlier and wins.
  if (Placement == TPausePlacement::Middle) {
    // The middle between the last loud buffer and the sound; a lead-in
    // longer than half the pause moves the cut earlier.
    start = std::min(start, (FPauseStart + SoundStart(N, 0)) / 2);
  } else if (Placement == TPausePlacement::WhenFound) {
    return 0;
  }
  size_t n = 0;
  while (n < FCount && FIndexOf[Slot(n)] < start) {
    ++n;
  }
  return n;
}

// --- States ---------------------------------------------------------------------------------

TSplitState& TTrackSplitter::Base() {
  // The reference matters: assigning through it changes FUnder while one of these states lies on
  // top, and FState itself otherwise.
  switch (FState) {
  case TSplitState::Idle:
  case TSplitState::HoldingPause:
  case TSplitState::Splitting:
  case TSplitState::EndedByItself:
    return FUnder;
  default:
    return FState;
  }
}

bool TTrackSplitter::Waiting() const {
  const TSplitState b = Base();
  return b == TSplitState::WaitingForSound ||
         (b == TSplitState::SkippingSilence && FSkipFrom == TSplitState::WaitingForSound);
}

bool TTrackSplitter::LeavesOut() const {
  const TSplitState b = Base();
  return b == TSplitState::WaitingForSound || b == TSplitState::SkippingSilence;
}

void TTrackSplitter::Heard() {
  TSplitState& b = Base();
  if (b == TSplitState::WaitingForSound) {
    b = TSplitState::Recording;
  } else if (b == TSplitState::SkippingSilence) {
    FSkipFrom = TSplitState::Recording;
  }
}

void TTrackSplitter::EnterSkip() {
  TSplitState& b = Base();
  // Only the first silent buffer sets the start; later calls change nothing. The pause is dated
  // from the last loud buffer, because the gate, summing N buffers, reports silence later than the
  // quiet began.
  if (b != TSplitState::SkippingSilence) {
    FSkipFrom = b == TSplitState::WaitingForSound ? b : TSplitState::Recording;
    b = TSplitState::SkippingSilence;
    FSkipStart = FIndex;
    FPauseStart = FLastLoudIndex + 1;
  }
}

// The count test shows that no skipped buffer has dropped out of the ring: a skip begun at 50 and
// ended by 55 needs 5 held. WriteHeld is not used, as it would add their Bytes a second time.
bool TTrackSplitter::RestoreSkip(TSplitActions& A, int N) {
  if (FSkipFrom != TSplitState::Recording || FCount != static_cast<size_t>(FIndex - FSkipStart) ||
      !PauseShorterThan(N)) {
    return false;
  }
  LeaveSkip();
  // The track counted their captured bytes as they came.
  for (size_t i = 0; i < FCount; ++i) {
    const TEntry e = At(i);
    if (A.WriteHeld(e.Data, e.Bytes)) {
      FTrack.Written += e.Bytes;
    }
  }
  Clear();
  return true;
}

void TTrackSplitter::LeaveSkip() {
  TSplitState& b = Base();
  if (b == TSplitState::SkippingSilence) {
    b = FSkipFrom;
  }
}

void TTrackSplitter::AwaitSound() {
  TSplitState& b = Base();
  if (b == TSplitState::SkippingSilence) {
    FSkipFrom = TSplitState::WaitingForSound;
  } else {
    b = TSplitState::WaitingForSound;
  }
  if (FState == TSplitState::Idle) {
    FState = FUnder;
  }
}

void TTrackSplitter::NewRecording() {
  FInputFrames = 0;
  FBufferFrames = 0;
  FSumLeft = FSumRight = -1;
  FStats.Reset();
}

void TTrackSplitter::BeginTrack(bool Started) {
  FTrack = TTrackCount();
  FTrack.Started = Started;
}

void TTrackSplitter::TrackBegins(bool Started) {
  BeginTrack(Started);
  // Replaces Splitting. A rule whose new track opens with sound moves it on to Recording after
  // Split returns.
  FState = TSplitState::WaitingForSound;
}

void TTrackSplitter::Release(TSplitActions& A) {
  if (FState == TSplitState::HoldingPause) {
    FState = FUnder;
    WriteHeld(A, FCount);
  }
}

void TTrackSplitter::End() {
  FUnder = Base();
  FState = TSplitState::Idle;
}

bool TTrackSplitter::Split(TSplitActions& A, bool CurrentToNew, TSplitRule Rule, int64_t Back) {
  FUnder = Base();
  FState = TSplitState::Splitting;
  FHistory.SetWindowIndex(0);
  if (A.SplitTrack(CurrentToNew, Rule, Back)) {
    return true;
  }
  // If the call itself changed the state, for instance through End, that state stands.
  if (FState == TSplitState::Splitting) {
    FState = FUnder;
  }
  return false;
}

// --- Held buffers ---------------------------------------------------------------------------

void TTrackSplitter::WriteHeld(TSplitActions& A, size_t N) {
  // Buffers leave the ring even when a write fails, but only written ones count.
  N = std::min(N, FCount);
  for (size_t i = 0; i < N; ++i) {
    const TEntry e = At(i);
    if (A.WriteHeld(e.Data, e.Bytes)) {
      FTrack.Written += e.Bytes;
      FTrack.Bytes += e.Bytes;
      FTrack.KeptEnd = FTrack.Bytes;
      FTrack.Started = true;
    }
  }
  PopFront(N);
}

int64_t TTrackSplitter::OnsetFrames(int N, size_t Lead, uint32_t FrameBytes) const {
  const size_t keep = OnsetCount(N, Lead);
  int64_t frames = 0;
  for (size_t i = FCount - keep; i < FCount; ++i) {
    frames += At(i).Bytes / FrameBytes;
  }
  return frames;
}

void TTrackSplitter::WriteOnset(TSplitActions& A, int N, size_t Lead) {
  const size_t keep = OnsetCount(N, Lead);
  PopFront(FCount - keep);
  WriteHeld(A, keep);
}

// 250 ms at 176400 bytes per second are 44100 bytes, which is 2 whole buffers of 17640. The lower
// bound of 4 avoids a division by zero.
size_t TTrackSplitter::LeadBuffers(int64_t Ms, int32_t BytesPerSecond, int32_t BufferBytes) {
  const int64_t slot = std::max(BufferBytes, 4);
  return static_cast<size_t>((Ms * BytesPerSecond / 1000) / slot);
}

// --- The decision ---------------------------------------------------------------------------

int64_t TTrackSplitter::TrackMs(const TSplitSettings& S) const {
  return S.BytesPerSecond > 0 ? FTrack.Bytes * 1000 / S.BytesPerSecond : 0;
}

bool TTrackSplitter::Decide(uint8_t* Data, uint32_t& Bytes, const TSplitSettings& S,
                            TSplitActions& A) {
  // Bytes inside b refers to the caller's variable, so setting it to 0 drops the buffer there;
  // Captured keeps the original size.
  TBuffer b{Data, Bytes, Bytes};
  const int N = S.TimeGate;
  // Adds the previous buffer's frames, so the total stops just before this one.
  FInputFrames += FBufferFrames;
  FBufferFrames = b.Captured / S.Format.FrameBytes();
  // Loud: its level reaches three quarters of its share of the gate
  // (Gate / N): a steady sound that opens the gate is loud from its first
  // whole buffer on, a rising one a little before it reaches the gate, and a
  // floor at half the gate (what the noise-floor measurement proposes) is not.
  const double share = 0.75 * S.NoiseGate / std::max(N, 1);
  const bool loud = FLevelLeft >= share || FLevelRight >= share;
  Note(loud, std::max(FLevelLeft, FLevelRight));
  // Only a buffer that fits a slot of the ring may be left out for later.
  b.Holdable = b.Captured > 0 && b.Captured <= FSlotBytes && FSlots > 0;
  // A pause cannot stay held once Auto Track is off, Auto Start is on or this buffer does not fit
  // a slot. Releasing here puts the held bytes into Written before the size test below.
  if (FState == TSplitState::HoldingPause && (!S.AutoTrack || S.AutoStart || !b.Holdable)) {
    Release(A);
  }

  // A file that would pass the size limit: this buffer begins the next track.
  if (FState != TSplitState::HoldingPause && FTrack.Written > 0 &&
      FTrack.Written + b.Captured > S.SizeLimit) {
    // Requiring Written above 0 keeps a buffer larger than the limit from splitting a track that
    // is still empty.
    if (!Split(A, true, TSplitRule::SizeLimit, 0)) {
      return false;
    }
    // TrackBegins left the new track waiting for sound; without this, Auto Start could leave out a
    // quiet buffer here.
    Heard();
    FTrack.Started = true;
  }
  // Buffers of a held pause are counted when they are written or the pause ends, so not here.
  if (FTrack.Started && FState != TSplitState::HoldingPause) {
    FTrack.Bytes += b.Captured;
  }

  if (S.AutoStart || S.AutoTrack) {
    // Auto Track's history follows every buffer; only the decision waits
    // for the minimum length.
    FHistory.Advance(FLevelLeft, FLevelRight, N);
    FHistory.Sums(N, FSumLeft, FSumRight);
    FStats.Add(FBufferFrames, !loud, FSumLeft, FSumRight, loud);
  } else {
    FSumLeft = FSumRight = -1;
  }
  A.GateSums(FSumLeft, FSumRight, N);

  const int64_t minMs = static_cast<int64_t>(S.MinSec) * 1000;
  bool ok = true;
  if (S.AutoStart) {
    ok = AutoStartRule(b, S, A);
  } else if (FState == TSplitState::HoldingPause) {
    ok = HeldPauseRule(b, S, A);
  } else if (S.AutoTrack && TrackMs(S) > minMs) {
    ok = AutoTrackRule(b, S, A);
  } else if (!S.AutoTrack && S.AllowMute && TrackMs(S) > minMs) {
    MuteRule(b, S, A);
  }
  if (!ok || !MaxLengthRule(b, S, A)) {
    return false;
  }
  // A rule that ended the track has already counted this buffer there, and FTrack may now belong
  // to the next track.
  if (!b.Accounted && b.Bytes > 0) {
    FTrack.Written += b.Bytes;
    FTrack.KeptEnd = FTrack.Bytes;
  }
  return true;
}

bool TTrackSplitter::AutoStartRule(TBuffer& B, const TSplitSettings& S, TSplitActions& A) {
  const int N = S.TimeGate;
  const size_t lead = A.LeadBuffers(S.LeadInMs);
  const bool silence = FHistory.IsSilence(S.NoiseGate, N);
  if (TrackMs(S) > static_cast<int64_t>(S.MinSec) * 1000 && silence) {
    if (S.RecorderStarted) {
      B.Bytes = 0;
      A.ShowTime(false);
      EnterSkip();
    }
  } else {
    if (Waiting()) {
      if (!silence) {
        Heard();
        if (!FTrack.Started) {
          // The track's length counts from its first kept buffer.
          FTrack.Started = true;
          // Decide did not count this buffer, as the track had not started. WriteOnset adds the
          // held ones: 3 of them and this one at 17640 bytes each give 70560.
          FTrack.Bytes = B.Captured;
        }
        WriteOnset(A, N, lead);
      } else {
        B.Bytes = 0;
        A.ShowTime(false);
      }
    }
    if (S.RecorderStarted) {
      A.ShowTime(true);
      if (Base() == TSplitState::SkippingSilence && !RestoreSkip(A, N)) {
        // The sound after skipped silence begins the next track, with this buffer.
        const int64_t back = OnsetFrames(N, lead, S.Format.FrameBytes());
        if (!Split(A, true, TSplitRule::SoundAfterSkip, back)) {
          return false;
        }
        FState = TSplitState::Recording;
        FTrack.Started = true;
        FTrack.Bytes = B.Captured;
        WriteOnset(A, N, lead);
        A.ShowTime(true);
      }
    }
  }
  if (B.Bytes == 0 && B.Holdable) {
    // Left out: kept in the ring in case the next sound began in it.
    if (Full()) {
      PopFront();
    }
    Push(B.Data, B.Captured);
  } else if (B.Bytes > 0) {
    // Once a buffer is kept, older held ones no longer lie directly before the next sound.
    Clear();
  }
  return true;
}

bool TTrackSplitter::HeldPauseRule(TBuffer& B, const TSplitSettings& S, TSplitActions& A) {
  const int N = S.TimeGate;
  if (FHistory.IsSilence(S.NoiseGate, N)) {
    // Still the pause: held back; past the ring's minute the oldest goes
    // to the track before.
    if (Full()) {
      WriteHeld(A, 1);
    }
    Push(B.Data, B.Captured);
    B.Bytes = 0;
    return true;
  }
  if (PauseShorterThan(N)) {
    // No pause after all: the held buffers and this one go on in the track.
    Release(A);
    // Decide skips Bytes during a held pause, so this buffer is added here; Written follows at
    // Decide's end.
    FTrack.Bytes += B.Captured;
    A.ShowTime(true);
    return true;
  }
  // The next sound: the pause is divided where the option says.
  const size_t cut = PauseCut(S.Placement, N, A.LeadBuffers(S.PauseLeadInMs));
  FState = FUnder;
  // With held buffers 84 to 99 and a cut of 4, 84 to 87 finish the old track and 12 begin the
  // next; at 4410 frames each, back is 52920.
  WriteHeld(A, cut);
  int64_t back = 0;
  for (size_t i = 0; i < FCount; ++i) {
    back += At(i).Bytes / S.Format.FrameBytes();
  }
  if (!Split(A, true, TSplitRule::Silence, back)) {
    return false;
  }
  FState = TSplitState::Recording;
  WriteHeld(A, FCount);
  FTrack.Started = true;
  // Added, not set as in AutoStartRule, because WriteHeld has already counted the held buffers.
  FTrack.Bytes += B.Captured;
  return true;
}

bool TTrackSplitter::AutoTrackRule(TBuffer& B, const TSplitSettings& S, TSplitActions& A) {
  if (!FHistory.IsSilence(S.NoiseGate, S.TimeGate)) {
    return true;
  }
  // This buffer still belongs to the ending track.
  FTrack.Written += B.Bytes;
  FTrack.KeptEnd = FTrack.Bytes;
  // The counting comes before the split, since a successful one starts FTrack afresh.
  B.Accounted = true;
  A.FinishTrackTexts();
  const bool ends = A.SameSizeAsBefore();
  A.ShowTime(false);
  if (ends) {
    FUnder = Base();
    FState = TSplitState::EndedByItself;
    A.EndRecording();
    return true;
  }
  if (S.Placement != TPausePlacement::WhenFound && FSlots > 0) {
    // The track ends later, somewhere in the pause; until the next sound
    // the buffers are held back.
    FUnder = Base();
    FState = TSplitState::HoldingPause;
    Clear();
    PauseFound();
    return true;
  }
  return Split(A, false, TSplitRule::Silence, 0);
}

void TTrackSplitter::MuteRule(TBuffer& B, const TSplitSettings& S, TSplitActions& A) {
  // One channel under the gate is enough to mute both: gate 132 with levels 200 and 50 mutes.
  // Bytes stays as it is, so the track keeps its length.
  if (S.NoiseGate > FLevelLeft || S.NoiseGate > FLevelRight) {
    MuteChannel(B.Data, B.Bytes, S.Format, 0);
    MuteChannel(B.Data, B.Bytes, S.Format, 1);
    A.ShowMute(S.AllowMuteEnabled);
  } else {
    A.ShowMute(false);
  }
}

// Left-out buffers still count toward the length, since TrackMs uses captured bytes. With MaxMin
// 74 the position must exceed 4440000 ms.
bool TTrackSplitter::MaxLengthRule(TBuffer& B, const TSplitSettings& S, TSplitActions& A) {
  // The buffer past the maximum length ends the track (not once the
  // recording ends, nor inside a held pause).
  if (!S.AllowMax || FState == TSplitState::EndedByItself || !FTrack.Started ||
      FState == TSplitState::HoldingPause || TrackMs(S) <= static_cast<int64_t>(S.MaxMin) * 60000) {
    return true;
  }
  if (!B.Accounted) {
    FTrack.Written += B.Bytes;
    if (B.Bytes > 0) {
      FTrack.KeptEnd = FTrack.Bytes;
    }
    B.Accounted = true;
  }
  return Split(A, false, TSplitRule::MaxLength, 0);
}

} // namespace brimla::recorder
