/*
 * Simulates one wave input device behind the driver table, so recording code can run without
 * hardware. Open fixes the format, AddBuffer queues prepared headers and Start lets a clock fill
 * them: either Tick or the thread in ClockLoop, both through TickLocked and Fill. A finished
 * buffer leaves the queue and goes back through the callback, as do those given up by Stop, Reset
 * and Disappear. One recursive lock guards the shared state and stays held during callbacks, so a
 * callback may call the driver again on its own thread, while other threads wait.
 */
#include "platform/TestWaveIn.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace brimla::platform {

namespace {
// Reported by GetDevCaps until SetCapsFormats replaces it; Open does not consult these flags.
constexpr uint32_t kAllFormats = 0x0FFF;
}

TTestWaveIn::TTestWaveIn() : FDevices{"Test capture"}, FCapsFormats(kAllFormats) {}

// Stops and joins the clock thread, since destroying a std::thread that is still joinable ends the
// program.
TTestWaveIn::~TTestWaveIn() {
  SetRealTime(false);
}

// The functions capture this driver's address, so copies of the table all drive the same device.
// GetNumDevs and GetErrorText neither count their calls nor take scripted faults.
TWaveInDriver TTestWaveIn::Table() {
  TWaveInDriver t;
  t.GetNumDevs = [this] {
    std::lock_guard<std::recursive_mutex> g(FLock);
    return static_cast<UINT>(FDevices.size());
  };
  t.GetDevCaps = [this](int32_t Id, WAVEINCAPS* C) { return GetDevCaps(Id, C); };
  t.GetErrorText = [](MMRESULT Err, std::string& Text) {
    return StandardErrorText(Err, Text) ? MMSYSERR_NOERROR : MMSYSERR_BADERRNUM;
  };
  t.Open = [this](HWAVEIN* D, int32_t Id, const WAVEFORMATEX* F, TWaveInProc Cb, uintptr_t Inst,
                  uint32_t Flags) { return Open(D, Id, F, Cb, Inst, Flags); };
  t.Close = [this](HWAVEIN D) { return Close(D); };
  t.PrepareHeader = [this](HWAVEIN D, ChainHeader* H) { return Prepare(D, H); };
  t.UnprepareHeader = [this](HWAVEIN D, ChainHeader* H) { return Unprepare(D, H); };
  t.AddBuffer = [this](HWAVEIN D, ChainHeader* H) { return AddBuffer(D, H); };
  t.Start = [this](HWAVEIN D) { return Start(D); };
  t.Stop = [this](HWAVEIN D) { return Stop(D); };
  t.Reset = [this](HWAVEIN D) { return Reset(D); };
  t.GetPosition = [this](HWAVEIN D, MMTIME* T) { return GetPosition(D, T); };
  t.GetID = [this](HWAVEIN D, int32_t* Id) { return GetID(D, Id); };
  // The list is always current; the call is only counted.
  t.Refresh = [this] {
    std::lock_guard<std::recursive_mutex> g(FLock);
    ++FCalls["Refresh"];
  };
  return t;
}

void TTestWaveIn::SetDevices(std::vector<std::string> Names) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FDevices = std::move(Names);
}

void TTestWaveIn::SetCapsFormats(uint32_t Flags) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FCapsFormats = Flags;
}

void TTestWaveIn::SetSilence() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FSignal = TSignal::Silence;
}

void TTestWaveIn::SetTone(double Hz, double Amplitude) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FSignal = TSignal::Tone;
  FHz = Hz;
  FAmplitude = Amplitude;
}

void TTestWaveIn::SetNoise(uint32_t Seed, double Amplitude) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FSignal = TSignal::Noise;
  // The generator in Fill only shifts and xors its state, so a state of zero would stay zero for
  // good.
  FNoiseState = Seed ? Seed : 1;
  FAmplitude = Amplitude;
}

void TTestWaveIn::SetSamples(std::string Bytes, bool Loop) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FSignal = TSignal::Samples;
  FSamples = std::move(Bytes);
  FLoop = Loop;
}

// A new fault replaces the one set before under that name, and a Count of 0 removes it. Names are
// not checked; one that no call uses simply has no effect.
void TTestWaveIn::FailCall(const std::string& Name, MMRESULT Err, int Count) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (Count == 0) {
    FFaults.erase(Name);
  } else {
    FFaults[Name] = {Err, Count};
  }
}

void TTestWaveIn::SetReportedPosition(std::optional<uint32_t> Samples) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FReportedPosition = Samples;
}

int TTestWaveIn::Calls(const std::string& Name) const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  auto it = FCalls.find(Name);
  return it == FCalls.end() ? 0 : it->second;
}

size_t TTestWaveIn::Queued() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FQueue.size();
}

bool TTestWaveIn::Running() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FRunning;
}

bool TTestWaveIn::IsOpen() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FOpen;
}

uint64_t TTestWaveIn::FramesCaptured() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FFrames;
}

std::string TTestWaveIn::Produced() const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FProduced;
}

// Driver calls run this first, with the lock held, so a failing call is counted too and changes
// nothing on the device. With Count 2 the first two calls return Err, the second erases the entry,
// and the third succeeds. A negative Count is never decremented and lasts until FailCall clears
// it.
MMRESULT TTestWaveIn::Fault(const std::string& Name) {
  ++FCalls[Name];
  auto it = FFaults.find(Name);
  if (it == FFaults.end()) {
    return MMSYSERR_NOERROR;
  }
  // Copied out because the erase below invalidates the iterator.
  MMRESULT err = it->second.Err;
  if (it->second.Count > 0 && --it->second.Count == 0) {
    FFaults.erase(it);
  }
  return err;
}

// Works byte by byte from FSignalPos, so the signal runs on unbroken across buffers and partial
// ticks. TickLocked passes whole frames only, hence a sample is never split between two calls.
void TTestWaveIn::Fill(char* Dst, uint32_t Bytes) {
  const uint32_t bits = FFormat.wBitsPerSample;
  // The fallbacks to 1 here and below keep the later divisions from dividing by zero.
  const uint32_t bytesPerSample = bits / 8 ? bits / 8 : 1;
  const uint32_t channels = FFormat.nChannels ? FFormat.nChannels : 1;
  const double rate = FFormat.nSamplesPerSec ? FFormat.nSamplesPerSec : 1;
  for (uint32_t i = 0; i < Bytes; ++i) {
    uint64_t pos = FSignalPos + i;
    uint8_t out = 0;
    switch (FSignal) {
    case TSignal::Samples:
      if (!FSamples.empty() && (FLoop || pos < FSamples.size())) {
        out = static_cast<uint8_t>(FSamples[pos % FSamples.size()]);
      } else {
        // 8-bit PCM is unsigned, with its midpoint at 0x80; wider samples are signed and rest at
        // 0.
        out = bits == 8 ? 0x80 : 0;
      }
      break;
    case TSignal::Silence:
      out = bits == 8 ? 0x80 : 0;
      break;
    case TSignal::Tone:
    case TSignal::Noise: {
      // Whole samples are computed at their first byte and kept for the rest.
      uint64_t sampleIndex = pos / bytesPerSample;
      uint32_t byteInSample = static_cast<uint32_t>(pos % bytesPerSample);
      double v;
      if (FSignal == TSignal::Tone) {
        // The integer division turns a sample index into a frame index, so all channels carry the
        // same tone. In 16-bit stereo, byte 10 belongs to sample 5, thus frame 2.
        double t = static_cast<double>(sampleIndex / channels) / rate;
        v = FAmplitude * std::sin(2 * M_PI * FHz * t);
      } else {
        // The state advances once per sample, so both bytes of a 16-bit value come from the same
        // number. Each channel gets its own value, unlike the tone.
        if (byteInSample == 0) {
          FNoiseState ^= FNoiseState << 13;
          FNoiseState ^= FNoiseState >> 17;
          FNoiseState ^= FNoiseState << 5;
        }
        // Maps the 32-bit state to about -1..1: 2147483648 gives 0, and the largest state just
        // under 1.
        v = FAmplitude * (static_cast<double>(FNoiseState) / 2147483648.0 - 1.0);
      }
      if (bits == 8) {
        // Full scale gives 1..255 around the midpoint 128.
        out = static_cast<uint8_t>(std::lround(128 + v * 127));
      } else {
        auto s = static_cast<int16_t>(std::lround(v * 32767));
        auto u = static_cast<uint16_t>(s);
        // Little-endian, low byte first: v = 0.5 rounds to 16384 (0x4000) and is written as 00 40.
        out = static_cast<uint8_t>(byteInSample == 0 ? (u & 0xFF) : (u >> 8));
      }
      break;
    }
    }
    Dst[i] = static_cast<char>(out);
  }
  if (FKeepProduced) {
    FProduced.append(Dst, Bytes);
  }
  FSignalPos += Bytes;
}

// Callers take the header off the queue first, so the callback may queue it again or unprepare it
// at once. The done flag is set before the call because AddBuffer clears it for the next round.
void TTestWaveIn::ReturnBuffer(ChainHeader* H) {
  H->dwFlags |= audio::WHDR_DONE;
  if (FCallback) {
    FCallback(reinterpret_cast<HWAVEIN>(this), WIM_DATA, FInstance, reinterpret_cast<uintptr_t>(H),
              0);
  }
}

uint32_t TTestWaveIn::Tick(uint32_t Bytes) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return TickLocked(Bytes);
}

// Serves only the buffer at the head; filling several takes several calls. Both clocks come
// through here with the lock held.
uint32_t TTestWaveIn::TickLocked(uint32_t Bytes) {
  if (!FOpen || !FRunning || FQueue.empty()) {
    return 0;
  }
  ChainHeader* h = FQueue.front();
  uint32_t align = FFormat.nBlockAlign ? FFormat.nBlockAlign : 1;
  uint32_t room = h->dwBufferLength - h->dwBytesRecorded;
  // Only whole frames are written. With 4-byte frames, an empty buffer of 4098 bytes takes 4096,
  // and a request for 10 bytes writes 8; a request for 3 writes nothing.
  room -= room % align;
  uint32_t n = Bytes == 0 ? room : std::min(room, Bytes - Bytes % align);
  Fill(h->lpData + h->dwBytesRecorded, n);
  h->dwBytesRecorded += n;
  FFrames += n / align;
  uint32_t left = h->dwBufferLength - h->dwBytesRecorded;
  // A remainder too small for a frame counts as full, or the buffer would never leave the queue.
  if (left < align) {
    FQueue.pop_front();
    ReturnBuffer(h);
  }
  return n;
}

// Asking for the state already in force does nothing, so the destructor can call this whether or
// not a clock runs.
void TTestWaveIn::SetRealTime(bool On) {
  std::unique_lock<std::recursive_mutex> g(FLock);
  if (On == FRealTime) {
    return;
  }
  FRealTime = On;
  if (On) {
    FQuitClock = false;
    FClock = std::thread([this] { ClockLoop(); });
    return;
  }
  FQuitClock = true;
  FWakeup.notify_all();
  // ClockLoop needs the lock to wake up and see FQuitClock; joining with it held would deadlock.
  g.unlock();
  FClock.join();
}

// Turns elapsed time into bytes owed and pays them out in whole frames. At 176,400 bytes per
// second and 4-byte frames, 5 ms owe 882 bytes: 880 are written and 2 carried over. Early wakeups
// do no harm, as the time is measured rather than assumed.
void TTestWaveIn::ClockLoop() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::recursive_mutex> g(FLock);
  auto last = Clock::now();
  double debt = 0; // bytes owed to the queue
  while (!FQuitClock) {
    FWakeup.wait_for(g, std::chrono::milliseconds(5));
    auto now = Clock::now();
    if (FOpen && FRunning) {
      debt += std::chrono::duration<double>(now - last).count() * FFormat.nAvgBytesPerSec;
      while (debt >= FFormat.nBlockAlign && !FQueue.empty()) {
        uint32_t n = TickLocked(static_cast<uint32_t>(debt));
        // Returns 0 when a callback in this loop has stopped or closed the device, which ends the
        // payout.
        if (n == 0) {
          break;
        }
        debt -= n;
      }
      if (FQueue.empty()) {
        debt = 0; // an overrun: what nobody took is lost
      }
    } else {
      debt = 0;
    }
    // Moved on even while stopped, so idle time is not owed once recording starts.
    last = now;
  }
}

// The device stays open afterwards and can still be closed; AddBuffer is refused until the next
// successful Open.
void TTestWaveIn::Disappear(MMRESULT Err) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (!FOpen) {
    return;
  }
  // Set before the buffers go back, so a callback that queues its buffer again is refused and the
  // loop below comes to an end.
  FFailed = true;
  FRunning = false;
  while (!FQueue.empty()) {
    ChainHeader* h = FQueue.front();
    FQueue.pop_front();
    ReturnBuffer(h);
  }
  if (FCallback) {
    FCallback(reinterpret_cast<HWAVEIN>(this), WIM_ERROR, FInstance, Err, 0);
  }
}

MMRESULT TTestWaveIn::GetDevCaps(int32_t DeviceID, WAVEINCAPS* Caps) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Fault("GetDevCaps")) {
    return r;
  }
  if (!Caps) {
    return MMSYSERR_INVALPARAM;
  }
  // -1 is accepted as the default device, here and in Open.
  if (DeviceID < -1 || DeviceID >= static_cast<int32_t>(FDevices.size())) {
    return MMSYSERR_BADDEVICEID;
  }
  *Caps = WAVEINCAPS{};
  std::string name = DeviceID == -1 ? "Test default" : FDevices[DeviceID];
  // The structure was zeroed above, so a name cut at this length still ends in a zero.
  std::strncpy(Caps->szPname, name.c_str(), MAXPNAMELEN - 1);
  Caps->dwFormats = FCapsFormats;
  Caps->wChannels = 2;
  return MMSYSERR_NOERROR;
}

// Format queries and real opens are counted and failed under separate names, "Query" and "Open". A
// refused open leaves the state as it was. The noise generator is not reset, so a second recording
// continues its sequence, whereas tone and samples start over.
MMRESULT TTestWaveIn::Open(HWAVEIN* Device, int32_t DeviceID, const WAVEFORMATEX* F,
                           TWaveInProc Callback, uintptr_t Instance, uint32_t Flags) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Fault((Flags & WAVE_FORMAT_QUERY) ? "Query" : "Open")) {
    return r;
  }
  if (DeviceID < -1 || DeviceID >= static_cast<int32_t>(FDevices.size())) {
    return MMSYSERR_BADDEVICEID;
  }
  if (!F || F->wFormatTag != audio::WAVE_FORMAT_PCM || F->nBlockAlign == 0 ||
      (FRefuseRate && F->nSamplesPerSec == FRefuseRate)) {
    return WAVERR_BADFORMAT;
  }
  // Answered before the FOpen test, so formats can be queried while a recording runs.
  if (Flags & WAVE_FORMAT_QUERY) {
    return MMSYSERR_NOERROR;
  }
  if (FOpen) {
    return MMSYSERR_ALLOCATED;
  }
  if (!Device) {
    return MMSYSERR_INVALPARAM;
  }
  FOpen = true;
  FRunning = false;
  FFailed = false;
  FDeviceID = DeviceID;
  FFormat = *F;
  // Only the fixed structure is copied, so no extra format bytes follow it.
  FFormat.cbSize = 0;
  FCallback = (Flags & CALLBACK_FUNCTION) ? Callback : nullptr;
  FInstance = Instance;
  FFrames = 0;
  FSignalPos = 0;
  FProduced.clear();
  *Device = reinterpret_cast<HWAVEIN>(this);
  // The handle is stored in *Device before this notification, so the callback can already find it
  // there.
  if (FCallback && !FNoOpenNote) {
    FCallback(*Device, WIM_OPEN, FInstance, 0, 0);
  }
  return MMSYSERR_NOERROR;
}

// Refused while buffers are queued, so the caller must get them back first, usually with Reset.
// This also means that Open always starts with an empty queue.
MMRESULT TTestWaveIn::Close(HWAVEIN Device) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Fault("Close")) {
    return r;
  }
  if (!FOpen || Device != reinterpret_cast<HWAVEIN>(this)) {
    return MMSYSERR_INVALHANDLE;
  }
  if (!FQueue.empty()) {
    return WAVERR_STILLPLAYING;
  }
  FOpen = false;
  FRunning = false;
  if (FCallback && !FNoCloseNote) {
    FCallback(Device, WIM_CLOSE, FInstance, 0, 0);
  }
  // Cleared only after WIM_CLOSE has been delivered.
  FCallback = nullptr;
  return MMSYSERR_NOERROR;
}

// Sets the flag AddBuffer insists on; no memory is locked or copied.
MMRESULT TTestWaveIn::Prepare(HWAVEIN Device, ChainHeader* H) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Fault("PrepareHeader")) {
    return r;
  }
  if (!FOpen || Device != reinterpret_cast<HWAVEIN>(this)) {
    return MMSYSERR_INVALHANDLE;
  }
  if (!H || !H->lpData) {
    return MMSYSERR_INVALPARAM;
  }
  H->dwFlags |= audio::WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT TTestWaveIn::Unprepare(HWAVEIN Device, ChainHeader* H) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Fault("UnprepareHeader")) {
    return r;
  }
  if (!FOpen || Device != reinterpret_cast<HWAVEIN>(this)) {
    return MMSYSERR_INVALHANDLE;
  }
  // A header still in the queue will be written to by the clock, so it has to come back first.
  for (ChainHeader* q : FQueue) {
    if (q == H) {
      return WAVERR_STILLPLAYING;
    }
  }
  H->dwFlags &= ~audio::WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

// The queue keeps the bare pointer, so the header and its data must stay alive until they are
// returned. Buffers may be queued before Start; they wait there untouched.
MMRESULT TTestWaveIn::AddBuffer(HWAVEIN Device, ChainHeader* H) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Fault("AddBuffer")) {
    return r;
  }
  if (!FOpen || Device != reinterpret_cast<HWAVEIN>(this)) {
    return MMSYSERR_INVALHANDLE;
  }
  if (FFailed) {
    return MMSYSERR_NODRIVER;
  }
  if (!H || !(H->dwFlags & audio::WHDR_PREPARED)) {
    return WAVERR_UNPREPARED;
  }
  H->dwFlags &= ~audio::WHDR_DONE;
  H->dwBytesRecorded = 0;
  FQueue.push_back(H);
  FWakeup.notify_all();
  return MMSYSERR_NOERROR;
}

// Neither the frame count nor the signal position is reset, so a start after Stop carries on from
// where it was.
MMRESULT TTestWaveIn::Start(HWAVEIN Device) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Fault("Start")) {
    return r;
  }
  if (!FOpen || Device != reinterpret_cast<HWAVEIN>(this)) {
    return MMSYSERR_INVALHANDLE;
  }
  FRunning = true;
  FWakeup.notify_all();
  return MMSYSERR_NOERROR;
}

// Gives back only a partly filled head buffer; with three queued and 100 bytes in the first, two
// remain queued for the next Start.
MMRESULT TTestWaveIn::Stop(HWAVEIN Device) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Fault("Stop")) {
    return r;
  }
  if (!FOpen || Device != reinterpret_cast<HWAVEIN>(this)) {
    return MMSYSERR_INVALHANDLE;
  }
  FRunning = false;
  if (!FQueue.empty() && FQueue.front()->dwBytesRecorded > 0) {
    ChainHeader* h = FQueue.front();
    FQueue.pop_front();
    ReturnBuffer(h);
  }
  return MMSYSERR_NOERROR;
}

// Returns the whole queue, with dwBytesRecorded telling how much each buffer holds, 0 for
// untouched ones. The frame count restarts, but the signal position does not.
MMRESULT TTestWaveIn::Reset(HWAVEIN Device) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Fault("Reset")) {
    return r;
  }
  if (!FOpen || Device != reinterpret_cast<HWAVEIN>(this)) {
    return MMSYSERR_INVALHANDLE;
  }
  FRunning = false;
  while (!FQueue.empty()) {
    ChainHeader* h = FQueue.front();
    FQueue.pop_front();
    ReturnBuffer(h);
  }
  // Zeroed after the callbacks, which can therefore still read the old position.
  FFrames = 0;
  return MMSYSERR_NOERROR;
}

// Answers in bytes on request; other units are switched to samples, so the caller must check wType
// afterwards. Results wrap at 32 bits: at 176,400 bytes per second the byte count starts over
// after some 24,300 seconds.
MMRESULT TTestWaveIn::GetPosition(HWAVEIN Device, MMTIME* T) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Fault("GetPosition")) {
    return r;
  }
  if (!FOpen || Device != reinterpret_cast<HWAVEIN>(this)) {
    return MMSYSERR_INVALHANDLE;
  }
  if (!T) {
    return MMSYSERR_INVALPARAM;
  }
  uint64_t frames = FReportedPosition ? *FReportedPosition : FFrames;
  if (T->wType == TIME_BYTES) {
    T->u.cb = static_cast<uint32_t>(frames * FFormat.nBlockAlign);
  } else {
    T->wType = TIME_SAMPLES;
    T->u.sample = static_cast<uint32_t>(frames);
  }
  return MMSYSERR_NOERROR;
}

// Returns the number given to Open, so a device opened as -1 reports -1. A null Id is answered as
// a bad handle.
MMRESULT TTestWaveIn::GetID(HWAVEIN Device, int32_t* Id) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (MMRESULT r = Fault("GetID")) {
    return r;
  }
  if (!FOpen || Device != reinterpret_cast<HWAVEIN>(this) || !Id) {
    return MMSYSERR_INVALHANDLE;
  }
  *Id = FDeviceID;
  return MMSYSERR_NOERROR;
}

} // namespace brimla::platform
