// What both ALSA drivers keep of an open device and do with it: the PCM
// opened for a format, one worker thread that waits on the device and on a
// wake-up eventfd together (so control calls wake it at once), the open and
// close notifications, and the calls that are the same in both directions.
#pragma once

#include <alsa/asoundlib.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/AlsaPcm.h"
#include "platform/WaveDriver.h"

namespace brimla::platform {

// The ring asked for at the open; ALSA picks the nearest it has.
struct TAlsaRing {
  unsigned BufferUs;
  unsigned PeriodUs;
  bool StartAtHalf; // playback: the stream starts once half the ring is filled
};

class TAlsaDevice {
public:
  virtual ~TAlsaDevice() = default;

  snd_pcm_t* Pcm = nullptr;
  std::string PcmName;
  snd_pcm_uframes_t RingFrames = 0;
  int32_t DeviceID = 0;
  uint32_t FrameBytes = 1;
  uint32_t Rate = 0;
  unsigned RingMs = 0; // the ring ALSA gave, at least 20 ms
  uintptr_t Instance = 0;

  // Guards the fields below and those each driver adds. The worker holds it
  // while it works with the device and calls the callback, and lets go only
  // to wait, so a control call that holds it knows the worker is waiting.
  std::mutex Lock;
  std::condition_variable Wakeup;
  bool Quit = false;
  bool Failed = false;
  bool OpenSent = false;
  uint64_t Xruns = 0; // overruns (capture) or underruns (playback) recovered

  // Opens the PCM Name for F with Ring, then the worker, which has sent the
  // open notification when this returns. Nothing is left open on failure.
  MMRESULT Open(snd_pcm_stream_t Direction, const std::string& Name, int32_t Id,
                const WAVEFORMATEX* F, uintptr_t Inst, const TAlsaRing& Ring);
  // Wakes the worker in its poll and in its wait (lock held or not).
  void Wake();
  // Waits, without the lock, for the wake-up or (WithPcm) the device, at most
  // TimeoutMs (worker only).
  void PollWait(std::unique_lock<std::mutex>& G, int TimeoutMs, bool WithPcm);

  // Lock held: whether H is still queued, and whether any buffer is.
  virtual bool Holds(const ChainHeader* H) const = 0;
  virtual bool HasBuffers() const = 0;
  // Lock held: frames captured or played, for the position.
  virtual uint64_t PositionFrames() = 0;
  // Lock held: takes a checked, prepared buffer into the queue; true when
  // the worker is to hear of it, which the caller does once the lock is
  // free (a worker woken under it would only block on it again).
  virtual bool Enqueue(ChainHeader* H) = 0;
  // Tells the worker of new buffers (lock held or not).
  virtual void WakeForBuffers() { Wake(); }

  // Stops the worker and closes the PCM once every buffer is back; sends the
  // close notification and deletes the device.
  static MMRESULT Close(TAlsaDevice* D);

protected:
  // Before the PCM is opened: a stream handed on by an earlier device of
  // Name and F is taken over (Pcm set, true) instead of opening a new one.
  virtual bool TakeOver(const std::string& /*Name*/, const WAVEFORMATEX* /*F*/,
                        snd_pcm_uframes_t& /*RingFrames*/) {
    return false;
  }
  // At the close, worker stopped: true when the PCM was handed on (the
  // close then leaves it open).
  virtual bool HandOn() { return false; }
  // After the PCM is open, before the worker starts.
  virtual void Opened(const WAVEFORMATEX*) {}
  // The worker's loop, lock held through G; it returns once Quit is set.
  virtual void Run(std::unique_lock<std::mutex>& G) = 0;
  virtual void SendOpen() = 0;
  virtual void SendClose() = 0;

private:
  void Worker();

  int FWakeFd = -1;
  std::thread FThread;
  // Callers of AlsaQueue between its lock and its wake-up: Close waits for
  // them before the device goes.
  std::atomic<int> FQueuers{0};
  friend MMRESULT AlsaQueue(TAlsaDevice* D, ChainHeader* H);
  std::vector<pollfd> FFds;
};

// A device of one direction: its handle type and callback.
template <class TSelf, class TProc, UINT OpenMsg, UINT CloseMsg>
class TAlsaDeviceOf : public TAlsaDevice {
public:
  TProc Callback = nullptr;

  void Notify(UINT Msg, uintptr_t Param1 = 0) {
    if (Callback) {
      Callback(static_cast<TSelf*>(this), Msg, Instance, Param1, 0);
    }
  }

protected:
  void SendOpen() override { Notify(OpenMsg); }
  void SendClose() override { Notify(CloseMsg); }
};

// Whether a capture stream handed on (KeepStream) waits for Name and F.
bool AlsaParkedTakes(const std::string& Name, const WAVEFORMATEX* F);

// The checks of an open: device number, a query answered, the handle and the
// format. Name is the PCM to open when it answers MMSYSERR_NOERROR without
// WAVE_FORMAT_QUERY.
MMRESULT AlsaOpenChecks(TAlsaDeviceList& List, int32_t DeviceID, const WAVEFORMATEX* F,
                        uint32_t Flags, bool HaveHandle, std::string& Name);

// A driver's Open: with WAVE_FORMAT_QUERY only whether the device takes F,
// else a device of type TDev, open and started.
template <class TDev, class TProc>
MMRESULT AlsaOpen(TAlsaDeviceList& List, const TAlsaRing& Ring, TDev** Device, int32_t DeviceID,
                  const WAVEFORMATEX* F, TProc Callback, uintptr_t Instance, uint32_t Flags) {
  std::string name;
  MMRESULT r = AlsaOpenChecks(List, DeviceID, F, Flags, Device != nullptr, name);
  if (r != MMSYSERR_NOERROR || (Flags & WAVE_FORMAT_QUERY)) {
    return r;
  }
  auto d = std::make_unique<TDev>();
  d->Callback = (Flags & CALLBACK_FUNCTION) ? Callback : nullptr;
  r = d->Open(List.Direction(), name, DeviceID, F, Instance, Ring);
  if (r == MMSYSERR_NOERROR) {
    *Device = d.release();
  }
  return r;
}

// The calls that are the same in both directions.
MMRESULT AlsaQueue(TAlsaDevice* D, ChainHeader* H); // AddBuffer, Write
MMRESULT AlsaPrepare(TAlsaDevice* D, ChainHeader* H);
MMRESULT AlsaUnprepare(TAlsaDevice* D, ChainHeader* H);
MMRESULT AlsaPosition(TAlsaDevice* D, MMTIME* T);
MMRESULT AlsaGetID(TAlsaDevice* D, int32_t* Id);
uint64_t AlsaXruns(TAlsaDevice* D);

// Fills the entries both directions' tables share, over one device list
// that the table keeps until its Refresh.
template <class TDev, class TProc, class TCaps, class TTable>
void AlsaFillTable(TTable& T, snd_pcm_stream_t Direction, TAlsaDeviceSource Source,
                   const TAlsaRing& Ring) {
  auto list = std::make_shared<TAlsaDeviceList>(Direction, std::move(Source));
  T.GetNumDevs = [list] { return static_cast<UINT>(list->Count()); };
  T.GetDevCaps = [list](int32_t Id, TCaps* Caps) { return list->DevCaps(Id, Caps); };
  T.GetErrorText = [](MMRESULT Err, std::string& Text) {
    return StandardErrorText(Err, Text) ? MMSYSERR_NOERROR : MMSYSERR_BADERRNUM;
  };
  T.Open = [list, Ring](TDev** D, int32_t Id, const WAVEFORMATEX* F, TProc Cb, uintptr_t Inst,
                        uint32_t Flags) {
    return AlsaOpen(*list, Ring, D, Id, F, Cb, Inst, Flags);
  };
  T.Close = TAlsaDevice::Close;
  T.PrepareHeader = AlsaPrepare;
  T.UnprepareHeader = AlsaUnprepare;
  T.GetPosition = AlsaPosition;
  T.GetID = AlsaGetID;
  T.Refresh = [list] { list->Refresh(); };
}

} // namespace brimla::platform
