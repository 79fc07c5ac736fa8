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
    FSlotBytes = SlotBytes;
    FSlots = Slots;
    if (Slots > 0) {
      FData = std::make_unique<uint8_t[]>(static_cast<size_t>(SlotBytes) * Slots);
      FBytes = std::make_unique<uint32_t[]>(Slots);
      FIndexOf = std::make_unique<int64_t[]>(Slots);
      FLoud = std::make_unique<bool[]>(Slots);
    }
  }
  FFirst = 0;
  FCount = 0;
  FIndex = 0;
  FLastLoud = false;
  FLastLoudIndex = 0;
  FPauseStart = 0;
}

void TTrackSplitter::Note(bool Loud) {
  ++FIndex;
  FLastLoud = Loud;
  if (Loud) {
    FLastLoudIndex = FIndex;
  }
}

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

int64_t TTrackSplitter::SoundStart(int N, size_t Lead) const {
  const int64_t m = FIndex;
  const int64_t window = m - std::max(N - 1, 0);
  int64_t onset = m;
  for (size_t i = 0; i < FCount; ++i) {
    const size_t s = Slot(i);
    if (FIndexOf[s] >= window && FIndexOf[s] < m && FLoud[s]) {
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

size_t TTrackSplitter::PauseCut(TPausePlacement Placement, int N, size_t Lead) const {
  int64_t start = SoundStart(N, Lead);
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

} // namespace brimla::recorder
