// Where a track begins when the recorder leaves buffers out or holds them
// back: the ring of the most recent dropped (Auto Start) or held (a pause
// that Auto Track divides) buffers, and the rules that decide how many of
// them go to which track. Plain data: the recorder window's controller feeds
// it once per captured buffer and writes what it says through the wave
// recorder. Prepare allocates; nothing else does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace brimla::recorder {

// Where Auto Track cuts a pause (the "Split pauses" option).
enum class TPausePlacement : int {
  WhenFound = 0,   // when the gate first reports the pause (the default)
  Middle = 1,      // in the middle of the pause
  BeforeSound = 2, // just before the next sound
};

class TTrackSplitter {
public:
  struct TEntry {
    uint8_t* Data = nullptr;
    uint32_t Bytes = 0;
  };

  // Room for Slots buffers of at most SlotBytes each; drops what is held.
  // The only call that allocates (once per recording).
  void Prepare(uint32_t SlotBytes, size_t Slots);
  size_t Slots() const { return FSlots; }
  uint32_t SlotBytes() const { return FSlotBytes; }

  // Every captured buffer, before anything else is asked about it. Loud:
  // the buffer holds sound the gate counts (the caller's measure: its level
  // reaches three quarters of its share of the gate, Gate / N, on either channel).
  void Note(bool Loud);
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
  // before the earliest of them that is loud (that one may hold the sound's
  // part-way or soft beginning), or with the firing buffer's predecessor
  // when none is; Lead more buffers before the sound when a lead-in asks for
  // them. Never more than are held.
  size_t OnsetCount(int N, size_t Lead) const;

  // Auto Track reported the pause with the buffer last noted; the buffers
  // that follow are held until the next sound.
  void PauseFound();
  // The buffer last noted opened the gate after a held pause: how many of
  // the oldest held buffers go to the track that ended (the rest begin the
  // next one). Lead as for OnsetCount.
  size_t PauseCut(TPausePlacement Placement, int N, size_t Lead) const;

private:
  // Index of the buffer at which the new track begins (see OnsetCount).
  int64_t SoundStart(int N, size_t Lead) const;
  size_t Slot(size_t I) const { return (FFirst + I) % FSlots; }

  std::unique_ptr<uint8_t[]> FData;
  std::unique_ptr<uint32_t[]> FBytes;
  std::unique_ptr<int64_t[]> FIndexOf;
  std::unique_ptr<bool[]> FLoud;
  uint32_t FSlotBytes = 0;
  size_t FSlots = 0;
  size_t FFirst = 0;
  size_t FCount = 0;
  int64_t FIndex = 0;
  bool FLastLoud = false;
  int64_t FLastLoudIndex = 0; // the last loud buffer noted
  int64_t FPauseStart = 0;    // the first buffer after the last loud one before the pause
};

} // namespace brimla::recorder
