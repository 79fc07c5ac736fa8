// The recorder's per-buffer decision: the levels of each captured buffer,
// their history and the gate over it, the mode rules (Auto Start, Auto
// Track, Allow Mute, Allow Max, the file size limit) and where a track
// begins when buffers are left out (Auto Start) or held back (a pause that
// Auto Track divides). Plain data: the recorder window's controller hands it
// every captured buffer and does what it says through TSplitActions (switch
// the file, write held buffers, stop). Prepare allocates; nothing else does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "recorder/RecorderLevels.h"
#include "recorder/SplitLog.h"

namespace brimla::recorder {

// Where Auto Track cuts a pause (the "Split pauses" option).
enum class TPausePlacement : int {
  WhenFound = 0,   // when the gate first reports the pause (the default)
  Middle = 1,      // in the middle of the pause
  BeforeSound = 2, // just before the next sound
};

// Where the recording stands, as the per-buffer decision sees it.
//   Idle             no recording (start-up, Stop, the automatic end).
//   WaitingForSound  every track begins here: with Auto Start nothing is kept
//                    until the gate reports signal; without it the buffers are
//                    written as in Recording (Auto Start checked during the
//                    track makes it wait from here).
//   Recording        buffers written.
//   SkippingSilence  Auto Start past the minimum length: silence is left out;
//                    the next buffer with signal begins a new track (or, when
//                    the quiet was shorter than the time gate, takes back
//                    what was left out and goes on in this one).
//   HoldingPause     Auto Track found a pause and places the cut later: the
//                    buffers are held until the next sound (and go on in the
//                    track when the quiet was shorter than the time gate).
//   Splitting        the track moves to its next file (during the split).
//   EndedByItself    Auto Track, equal sizes: the recorder was asked to stop.
// HoldingPause, Splitting, EndedByItself and Idle lie over the state the
// track was in (WaitingForSound, Recording or SkippingSilence), which a
// release, a failed split or the end of the recording still answers for;
// SkippingSilence remembers whether the track had heard sound before it.
enum class TSplitState : uint8_t {
  Idle,
  WaitingForSound,
  Recording,
  SkippingSilence,
  HoldingPause,
  Splitting,
  EndedByItself,
};

// What the controller does on the splitter's word, in the order asked.
class TSplitActions {
public:
  // Ends the current track and begins the next one; CurrentToNew: the buffer
  // being decided begins the new one. BackFrames: frames of held buffers that
  // will begin it too. On success the controller calls TrackBegins. False:
  // the recording failed and ends; the buffer is decided no further.
  virtual bool SplitTrack(bool CurrentToNew, TSplitRule Rule, int64_t BackFrames) = 0;
  // A held buffer goes into the current track, ahead of the buffer being
  // decided (scaled as kept buffers are); false when it could not be written.
  virtual bool WriteHeld(uint8_t* Data, uint32_t Bytes) = 0;
  // The display timer: on (unless the user disabled the counters) or off.
  virtual void ShowTime(bool On) = 0;
  // The gate sums after this buffer (negative: no gate runs).
  virtual void GateSums(double Left, double Right, int N) = 0;
  // Allow Mute: whether the "Mute" label shows.
  virtual void ShowMute(bool Shown) = 0;
  // Auto Track heard the pause: the current row takes its final time and size.
  virtual void FinishTrackTexts() = 0;
  // The current track's size in tens of kB equals the one before (both
  // known): Auto Track then ends the recording instead of splitting.
  virtual bool SameSizeAsBefore() = 0;
  // Auto Track's equal sizes: the recording stops by itself.
  virtual void EndRecording() = 0;
  // The whole buffers of the recorder that Ms of audio fills (the lead-ins;
  // asked only where a lead-in is placed).
  virtual size_t LeadBuffers(int64_t Ms) const = 0;

protected:
  ~TSplitActions() = default;
};

// The controls and the format the decision of one buffer reads.
struct TSplitSettings {
  bool AutoStart = false;
  bool AutoTrack = false;
  bool AllowMute = false;
  bool AllowMuteEnabled = true; // the "Mute" label shows only then
  bool AllowMax = false;
  int NoiseGate = 132;
  int TimeGate = 8; // N, in buffers
  int MinSec = 0;
  int MaxMin = 74;
  TPausePlacement Placement = TPausePlacement::WhenFound;
  int64_t LeadInMs = 0;      // Auto Start's lead-in
  int64_t PauseLeadInMs = 0; // the lead-in before the sound after a held pause
  int64_t SizeLimit = std::numeric_limits<int64_t>::max(); // data bytes a file may take
  int32_t BytesPerSecond = 176400;
  TSampleFormat Format;
  bool RecorderStarted = true;
};

// The current track as the decision counts it.
struct TTrackCount {
  int64_t Bytes = 0;    // captured since the track's first kept buffer (its position P)
  int64_t KeptEnd = 0;  // Bytes at the end of the last kept buffer
  int64_t Written = 0;  // bytes that went into the track's file
  bool Started = false; // the track has kept a buffer
};

class TTrackSplitter {
public:
  struct TEntry {
    uint8_t* Data = nullptr;
    uint32_t Bytes = 0;
  };

  // Room for Slots buffers of at most SlotBytes each; drops what is held
  // (a held pause ends without a cut). The only call that allocates (once
  // per recording).
  void Prepare(uint32_t SlotBytes, size_t Slots);
  size_t Slots() const { return FSlots; }
  uint32_t SlotBytes() const { return FSlotBytes; }
  // The whole buffers of BufferBytes that Ms of audio at BytesPerSecond
  // fills, never more: the sound begins inside the first buffer that holds
  // it, so rounding down keeps a track's start within one buffer of the set
  // lead-in before the sound (rounding to the nearest went up to 53 ms over).
  static size_t LeadBuffers(int64_t Ms, int32_t BytesPerSecond, int32_t BufferBytes);

  // --- The per-buffer decision ------------------------------------------------------
  // The levels of a captured buffer, before anything else is done with it.
  TBufferLevels Measure(const uint8_t* Data, uint32_t Bytes, TSampleFormat Format) {
    const TBufferLevels lv = MeasureLevels(Data, Bytes, Format);
    FLevelLeft = lv.Left;
    FLevelRight = lv.Right;
    return lv;
  }
  // Decides a buffer of a running recording (after Measure): may drop it
  // (Bytes := 0), silence it, and asks for the splits and writes through A.
  // False when a split failed: the recording ends and the buffer is left as it is.
  bool Decide(uint8_t* Data, uint32_t& Bytes, const TSplitSettings& S, TSplitActions& A);
  // While the recording ends, Auto Start still leaves out what it was
  // leaving out: waiting for sound or skipping silence.
  bool LeavesOut() const;

  // --- What the controller tells it ---------------------------------------------------
  // A recording's split log starts: input frames and gate statistics from zero.
  void NewRecording();
  // The counters of a new track; Started: it counts from its first buffer
  // (without Auto Start).
  void BeginTrack(bool Started);
  // A split asked for by Decide succeeded: the new track begins.
  void TrackBegins(bool Started);
  // The track number moved on (the next track is being made): the skipped
  // silence no longer asks for a new track.
  void LeaveSkip();
  // A track started by Record: it waits for sound (see WaitingForSound).
  void AwaitSound();
  // A held pause ends where it stands: every held buffer goes to the
  // current track (Record/Split, Stop).
  void Release(TSplitActions& A);
  // The recording ended.
  void End();

  TSplitState State() const { return FState; }
  double LevelLeft() const { return FLevelLeft; }
  double LevelRight() const { return FLevelRight; }
  TLevelHistory& History() { return FHistory; }
  const TLevelHistory& History() const { return FHistory; }
  // The gate sums after the buffer last decided (-1: no gate ran).
  double SumLeft() const { return FSumLeft; }
  double SumRight() const { return FSumRight; }
  // What the gate saw over the current track (the split log resets it).
  TGateStats& Stats() { return FStats; }
  const TGateStats& Stats() const { return FStats; }
  TTrackCount& Track() { return FTrack; }
  const TTrackCount& Track() const { return FTrack; }
  // Frames captured since Record before the buffer last decided, and its frames.
  int64_t InputFrames() const { return FInputFrames; }
  int64_t BufferFrames() const { return FBufferFrames; }

  // --- The ring of left-out or held buffers -------------------------------------------
  // Every captured buffer, before anything else is asked about it. Loud:
  // the buffer holds sound the gate counts (its level reaches three quarters
  // of its share of the gate, Gate / N, on either channel). Level: the
  // louder side's level, which the onset compares with the floor of the
  // pause held before it (0: only Loud counts).
  void Note(bool Loud, double Level = 0);
  // The number of the buffer last noted (1 for the first of a recording).
  int64_t Index() const { return FIndex; }

  // The held buffers, oldest first. Push copies the buffer last noted (at
  // most SlotBytes; the caller makes room when Full).
  bool Full() const { return FCount == FSlots; }
  size_t Count() const { return FCount; }
  void Push(const uint8_t* Data, uint32_t Bytes);
  TEntry At(size_t I) const;
  void PopFront(size_t N = 1);
  void Clear() { FCount = 0; }

  // The buffer last noted opened the gate: how many of the newest held
  // buffers begin its track. The gate sums N buffers, so the sound may have
  // begun anywhere in the N - 1 held before it: the track starts one buffer
  // before the earliest of them that is loud and clearly above the floor
  // (that one may hold the sound's part-way or soft beginning), or with the
  // firing buffer's predecessor when none is; Lead more buffers before the
  // sound when a lead-in asks for them. Never more than are held.
  // Clearly above the floor: 5 dB over the median level of the held buffers
  // older than the gate's span (kFloorBuffers of them at least; fewer, or a
  // floor of digital silence, and loud alone decides). The gate proposed at
  // twice the floor calls a buffer of one and a half times the floor loud,
  // which a fade-in reaches some 100 ms before it stands out of the floor.
  size_t OnsetCount(int N, size_t Lead) const;
  static constexpr size_t kFloorBuffers = 3;
  static constexpr double kClearOfFloor = 1.8;

  // Auto Track reported the pause with the buffer last noted; the buffers
  // that follow are held until the next sound.
  void PauseFound();
  // The buffer last noted opened the gate after a held pause or skipped
  // silence: the quiet between the last loud buffer before it and the
  // sound's onset lasted fewer than N buffers. The gate sums N levels, so
  // the tail of a fade-out near the floor can sound like silence to it just
  // before a last soft note; a pause is quiet for the time gate at least.
  bool PauseShorterThan(int N) const;
  // The buffer last noted opened the gate after a held pause: how many of
  // the oldest held buffers go to the track that ended (the rest begin the
  // next one). Lead as for OnsetCount.
  size_t PauseCut(TPausePlacement Placement, int N, size_t Lead) const;

private:
  // Index of the buffer at which the new track begins (see OnsetCount).
  int64_t SoundStart(int N, size_t Lead) const;
  // The median level of the held buffers noted before Index (0 with fewer
  // than kFloorBuffers of them).
  double HeldFloor(int64_t Index) const;
  size_t Slot(size_t I) const { return (FFirst + I) % FSlots; }

  // The state the track is in beneath HoldingPause, Splitting, EndedByItself and Idle.
  TSplitState& Base();
  TSplitState Base() const { return const_cast<TTrackSplitter*>(this)->Base(); }
  // Over Base: Auto Start has not heard sound in this track yet.
  bool Waiting() const;
  // The sound Auto Start waited for came.
  void Heard();
  void EnterSkip();
  // Auto Start: the silence skipped since the sound was too short to be a
  // pause and every buffer of it is held: they go into the track after all,
  // as if they had never been left out.
  bool RestoreSkip(TSplitActions& A, int N);
  // The buffer being decided: its samples, what is left of it to write, its
  // captured bytes, whether the ring can hold it, and whether it was counted
  // into a track already.
  struct TBuffer {
    uint8_t* Data;
    uint32_t& Bytes;
    uint32_t Captured;
    bool Holdable = false;
    bool Accounted = false;
  };
  // P: the current track's position in ms, counted from its captured bytes.
  int64_t TrackMs(const TSplitSettings& S) const;
  // The mode rules, in Decide's order; false: a split failed.
  bool AutoStartRule(TBuffer& B, const TSplitSettings& S, TSplitActions& A);
  bool HeldPauseRule(TBuffer& B, const TSplitSettings& S, TSplitActions& A);
  bool AutoTrackRule(TBuffer& B, const TSplitSettings& S, TSplitActions& A);
  void MuteRule(TBuffer& B, const TSplitSettings& S, TSplitActions& A);
  // Allow Max, in every mode.
  bool MaxLengthRule(TBuffer& B, const TSplitSettings& S, TSplitActions& A);
  // Asks A for a split, in the Splitting state; a failure returns to the state before.
  bool Split(TSplitActions& A, bool CurrentToNew, TSplitRule Rule, int64_t Back);
  // The N oldest held buffers go into the current track and count into it.
  void WriteHeld(TSplitActions& A, size_t N);
  // The sound that opened the gate begins its track whole: the buffers left
  // out just before it go first (see OnsetCount).
  void WriteOnset(TSplitActions& A, int N, size_t Lead);
  // Frames of the held buffers WriteOnset writes.
  int64_t OnsetFrames(int N, size_t Lead, uint32_t FrameBytes) const;

  std::unique_ptr<uint8_t[]> FData;
  std::unique_ptr<uint32_t[]> FBytes;
  std::unique_ptr<int64_t[]> FIndexOf;
  std::unique_ptr<bool[]> FLoud;
  std::unique_ptr<double[]> FLevelOf;
  std::unique_ptr<double[]> FFloorScratch; // HeldFloor's copy of the levels
  uint32_t FSlotBytes = 0;
  size_t FSlots = 0;
  size_t FFirst = 0;
  size_t FCount = 0;
  int64_t FIndex = 0;
  bool FLastLoud = false;
  double FLastLevel = 0;
  int64_t FLastLoudIndex = 0; // the last loud buffer noted
  int64_t FPauseStart = 0;    // the first buffer after the last loud one before the pause
  int64_t FSkipStart = 0;     // Auto Start: the first buffer of the silence it skips

  TSplitState FState = TSplitState::Idle;
  TSplitState FUnder = TSplitState::WaitingForSound; // see Base
  TSplitState FSkipFrom = TSplitState::Recording;    // WaitingForSound or Recording
  double FLevelLeft = 0;
  double FLevelRight = 0;
  TLevelHistory FHistory;
  double FSumLeft = -1, FSumRight = -1;
  TGateStats FStats;
  TTrackCount FTrack;
  int64_t FInputFrames = 0;
  int64_t FBufferFrames = 0;
};

} // namespace brimla::recorder
