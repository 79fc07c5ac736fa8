/*
 * Runs a conversion as a plain loop on the calling thread. Run opens and starts the chain, then
 * alternates between Load, which fills a block from the input, and BufferReady, which hands that
 * block on, until the input ends or Stop is set. The same memory serves every block, so each one
 * must be delivered before the next Load overwrites it.
 */
#include "convert/DirectPump.h"

#include <cstring>
#include <stdexcept>

namespace brimla::convert {
using namespace audio;

namespace {
const char* const kNoFormat = "TriggerOpen:\n\rInvalid wave format";
const char* const kNoData = "the WAV file holds no sound";
} // namespace

TMMDirectPump::TMMDirectPump(std::string Name) : TMMPumpComponent(std::move(Name)) {}

TMMDirectPump::~TMMDirectPump() {
  FDestroying = true;
}

bool TMMDirectPump::Load(ChainHeader* H) {
  bool more = false;
  H->dwBufferLength = static_cast<uint32_t>(GetBufferSize());
  H->dwBytesRecorded = 0;
  H->Looping = 0;
  TMMDSPComponent::BufferLoad(H, more);
  // A short read shrinks the block to what arrived: with a buffer of 2304 and 1000 bytes left,
  // 1000 are passed on and added to Position. The next Load restores the full size.
  H->dwBufferLength = H->dwBytesRecorded;
  return more && H->dwBytesRecorded > 0;
}

TMMDirectPump::TResult TMMDirectPump::Run(const std::atomic<bool>& Stop,
                                          std::atomic<int64_t>& Position) {
  if (!GetWaveFormat()) {
    throw std::runtime_error(kNoFormat);
  }
  const uint32_t size = static_cast<uint32_t>(GetBufferSize());
  FBlock.assign(sizeof(ChainHeader) + size, 0);
  ChainHeader* h = reinterpret_cast<ChainHeader*>(FBlock.data());
  h->lpData = HeaderData(h);
  h->dwBufferLength = size;

  TResult result = TResult::Finished;
  try {
    OpenChain(TChainOp::Open);
    OpenChain(TChainOp::Start);
    bool more = Load(h);
    if (h->dwBytesRecorded == 0) {
      throw std::runtime_error(kNoData);
    }
    for (;;) {
      Position += h->dwBufferLength;
      TMMDSPComponent::BufferReady(h);
      if (!more) {
        break;
      }
      // Tested only after a block was delivered and when more remains, so a stop during the last
      // block still returns Finished.
      if (Stop.load(std::memory_order_relaxed)) {
        result = TResult::Stopped;
        break;
      }
      more = Load(h);
      if (h->dwBytesRecorded == 0) {
        break;
      }
    }
    CloseChain(TChainOp::Stop);
    if (OnStopped) {
      OnStopped();
    }
  } catch (...) {
    try {
      CloseChain(TChainOp::Close);
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  CloseChain(TChainOp::Close);
  return result;
}

} // namespace brimla::convert
