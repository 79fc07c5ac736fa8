// The processing chain: components linked through Input and Output, buffers
// pushed down (BufferReady) or pulled up (BufferLoad), formats and control
// operations carried along the links.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/MMSystem.h"

namespace brimla::audio {

enum class TMMTimeFormats { tfMillisecond, tfByte, tfSample };
enum class TMMMode { mMono, mStereo };
enum class TMMBits { b8Bit, b16Bit };
enum class TMMCBMode { cmWindow, cmCallback, cmThread };
enum class TMMConvertQuality { cqHigh, cqLow };
enum class TMMRequiredParam { rpBits, rpChannels, rpSampleRate };

using TMMDeviceId = int32_t;
constexpr TMMDeviceId WAVE_MAPPER = -1;

class TMMDSPComponent;

using TMMBufferEvent = std::function<void(TMMDSPComponent* Sender, ChainHeader* lpWaveHdr)>;
using TMMBufferLoadEvent =
    std::function<void(TMMDSPComponent* Sender, ChainHeader* lpWaveHdr, bool& MoreBuffers)>;
using TNotifyEvent = std::function<void(TMMDSPComponent* Sender)>;

// Which link properties a class publishes; stands in for run-time type information.
struct TMMLinkInfo {
  bool HasInput = false;
  bool HasOutput = false;
};

// The chain base. A component is closed after construction; links are never owned.
class TMMDSPComponent {
public:
  explicit TMMDSPComponent(std::string Name = {});
  virtual ~TMMDSPComponent();
  TMMDSPComponent(const TMMDSPComponent&) = delete;
  TMMDSPComponent& operator=(const TMMDSPComponent&) = delete;

  // The links this class offers (the published Input and Output properties).
  virtual TMMLinkInfo LinkInfo() const { return {true, true}; }
  virtual bool IsSoundComponent() const { return false; }

  // Virtual operations, in the order of their slots.
  virtual void PropagateFormat();
  virtual void NotifyLinkChange(TMMDSPComponent* Sender, bool OutputSide,
                                const std::string& PropName);
  virtual void SetInput(TMMDSPComponent* C);
  virtual TMMDSPComponent* GetInput() const { return FInput; }
  virtual void SetOutput(TMMDSPComponent* C);
  virtual TMMDSPComponent* GetOutput() const { return FOutput; }
  virtual void SetWaveFormat(const WAVEFORMATEX* Format);
  virtual WAVEFORMATEX* GetWaveFormat() const { return FPWaveFormat.get(); }
  virtual int32_t GetBufferSize() const;
  virtual void SetBufferSize(int32_t Size);
  virtual void InputFormatChanged(const WAVEFORMATEX* Format);
  virtual void Open();
  virtual void Close();
  virtual void Start();
  virtual void Pause();
  virtual void Restart();
  virtual void Stop();
  virtual void Reset();
  virtual void Looped();
  virtual void BufferReady(ChainHeader* lpWaveHdr);
  virtual void BufferLoad(ChainHeader* lpWaveHdr, bool& MoreBuffers);
  virtual void StoreInputLink(TMMDSPComponent* C, const std::string& PeerProp);
  virtual void StoreOutputLink(TMMDSPComponent* C, const std::string& PeerProp);
  virtual bool CanConnectInput(TMMDSPComponent* C);
  virtual bool CanConnectOutput(TMMDSPComponent* C);

  // The framework's "loaded" notification: re-send the own format.
  virtual void Loaded();

  const std::string& Name() const { return FName; }
  void SetName(std::string Name) { FName = std::move(Name); }
  bool Opened() const { return FOpened; }
  bool Started() const { return FStarted; }
  bool Paused() const { return FPaused; }
  const std::string& InputPeerProp() const { return FInputPeerProp; }
  const std::string& OutputPeerProp() const { return FOutputPeerProp; }
  // Lets a component whose class publishes no Input be accepted as an output.
  bool AcceptInputLink = false;

  TMMBufferEvent OnBufferReady;
  TMMBufferLoadEvent OnBufferLoad;

  // The property named Prop ("Input" or "Output") if this class publishes it.
  TMMDSPComponent* LinkProperty(const std::string& Prop) const;

protected:
  // No format travels from or to a component being destroyed.
  bool Loading() const { return FDestroying; }
  // Sets the real size while opening: whole sample frames, at least one.
  void ComputeRealBufferSize();

  TMMDSPComponent* FInput = nullptr;
  TMMDSPComponent* FOutput = nullptr;
  TWaveFormatPtr FPWaveFormat;
  int32_t FBufferSize = 2048;      // requested
  uint32_t FRealBufferSize = 2048; // in force while open
  bool FOpened = false;
  bool FStarted = false;
  bool FPaused = false;
  bool FDestroying = false;
  std::string FInputPeerProp;
  std::string FOutputPeerProp;
  std::string FName;

private:
  static void Broadcast(TMMDSPComponent* Sender, bool OutputSide, const std::string& PropName);
};

// Device components: they drive their stretch of chain and carry control
// operations to the passive components around them.
class TMMCustomSoundComponent : public TMMDSPComponent {
public:
  using TMMDSPComponent::TMMDSPComponent;
  bool IsSoundComponent() const override { return true; }

  virtual void SetNumBuffers(int32_t Value) = 0;
  virtual int32_t GetNumBuffers() const = 0;
  virtual void SetDeviceID(TMMDeviceId Value) = 0;
  virtual TMMDeviceId GetDeviceID() const = 0;
  virtual void SetProductName(const std::string& Value) = 0;
  virtual std::string GetProductName() const = 0;
  virtual void SetCallBackMode(TMMCBMode Value) = 0;
  virtual TMMCBMode GetCallBackMode() const = 0;

  void Open() override;
  void Close() override;
  void Start() override;
  void Pause() override;
  void Restart() override;
  void Stop() override;
  void Reset() override;
  void Looped() override;

  bool UpstreamDevice() const { return FUpstreamDevice; }

protected:
  enum class TChainOp { Open, Close, Start, Pause, Restart, Stop, Reset, Looped };
  TMMDSPComponent* ChainStartPoint(bool MarkUpstream);
  void OpenChain(TChainOp Op);
  void CloseChain(TChainOp Op);
  static void CallOp(TMMDSPComponent* C, TChainOp Op);
  // The base operation on the device component itself.
  void BaseOp(TChainOp Op);

  bool FUpstreamDevice = false;
};

// A sound component without a device (a pump that moves buffers along its
// chain): the device properties only satisfy the sound-component table.
class TMMPumpComponent : public TMMCustomSoundComponent {
public:
  using TMMCustomSoundComponent::TMMCustomSoundComponent;
  TMMLinkInfo LinkInfo() const override { return {true, true}; }
  void SetNumBuffers(int32_t) override {}
  int32_t GetNumBuffers() const override { return 1; }
  void SetDeviceID(TMMDeviceId) override {}
  TMMDeviceId GetDeviceID() const override { return 0; }
  void SetProductName(const std::string&) override {}
  std::string GetProductName() const override { return {}; }
  void SetCallBackMode(TMMCBMode) override {}
  TMMCBMode GetCallBackMode() const override { return TMMCBMode::cmThread; }
};

// --- Wave-format helpers -------------------------------------------------

bool IsValidPCM(const WAVEFORMATEX* F);
void MakePCMFormat(WAVEFORMATEX& F, int Bits, int Channels, int Rate);
int64_t MulDivRound(int64_t a, int64_t b, int64_t c);
uint32_t FormatSize(const WAVEFORMATEX* F);
TWaveFormatPtr CopyFormat(const WAVEFORMATEX* F);
// True when both are absent or hold the same bytes.
bool SameFormat(const WAVEFORMATEX* A, const WAVEFORMATEX* B);

int64_t wioBytesToSamples(const WAVEFORMATEX* F, int64_t Bytes);
int64_t wioSamplesToBytes(const WAVEFORMATEX* F, int64_t Samples);
int64_t wioSamplesToTime(const WAVEFORMATEX* F, int64_t Samples);
int64_t wioTimeToSamples(const WAVEFORMATEX* F, int64_t Ms);
int64_t wioBytesToTime(const WAVEFORMATEX* F, int64_t Bytes);
int64_t wioTimeToBytes(const WAVEFORMATEX* F, int64_t Ms);
int64_t wioSamplesToTime64(const WAVEFORMATEX* F, int64_t Samples);
int64_t wioSamplesToBytes64(const WAVEFORMATEX* F, int64_t Samples);

std::string FormatTagName(const WAVEFORMATEX* F);
std::string FormatDescription(const WAVEFORMATEX* F);

// --- Buffer pool ---------------------------------------------------------

constexpr uint32_t GHND = 0x0042; // zero-initialised movable block

class TMMAllocator {
public:
  TMMAllocator() = default;
  ~TMMAllocator() { FreeAll(); }
  TMMAllocator(const TMMAllocator&) = delete;
  TMMAllocator& operator=(const TMMAllocator&) = delete;

  void* Acquire(uint32_t Flags, uint32_t Bytes);
  void Release(void*& P);
  void FreeAll();
  size_t BlockCount() const;

private:
  struct Entry {
    void* Block;
    uint32_t Size;
    int32_t InUse;
  };
  mutable std::mutex FLock;
  std::vector<Entry> FEntries;
};

// --- Device threads ------------------------------------------------------

// A thread bound to one sound component; created suspended, registered while alive.
class TMMDSPThread {
public:
  explicit TMMDSPThread(TMMCustomSoundComponent* Owner);
  virtual ~TMMDSPThread();
  TMMDSPThread(const TMMDSPThread&) = delete;
  TMMDSPThread& operator=(const TMMDSPThread&) = delete;

  void Resume(); // starts the created-suspended thread
  // Waits for Execute to end; processes main-thread messages meanwhile when
  // called on the main thread, so a Synchronize in flight cannot deadlock.
  void WaitFor();
  // Runs Proc on the main thread and waits until it is done.
  void Synchronize(const std::function<void()>& Proc);
  TMMCustomSoundComponent* Owner() const { return FOwner; }
  std::thread::id ThreadId() const { return FId; }

  // The live thread object of the calling thread, or nullptr.
  static TMMDSPThread* Current();

protected:
  virtual void Execute() = 0;

private:
  TMMCustomSoundComponent* FOwner;
  std::thread FThread;
  std::thread::id FId;
  std::atomic<bool> FFinished{false};
};

// Runs Proc on the main thread when called from a live TMMDSPThread, else directly.
void RunSynchronized(const std::function<void()>& Proc, TMMDSPComponent* Component);

} // namespace brimla::audio
