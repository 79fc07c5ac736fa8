// The conversion pump without the desktop's pacing: it pulls the input
// through the chain on the calling thread, buffer after buffer of the same
// size and in the same order as the shell's pump, so the encoder sees exactly
// the same data. One pump per job thread; nothing here touches the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "audio/MMDSPObj.h"

namespace brimla::convert {

class TMMDirectPump : public audio::TMMPumpComponent {
public:
  explicit TMMDirectPump(std::string Name = "Trigger");
  ~TMMDirectPump() override;

  enum class TResult { Finished, Stopped };
  // Opens the chain, pumps until the input is exhausted or Stop turns true,
  // then stops and closes the chain (the encoder flushes and closes its file).
  // Position counts the source bytes pushed. A component's failure is thrown
  // after the chain was closed.
  TResult Run(const std::atomic<bool>& Stop, std::atomic<int64_t>& Position);

  // Called when the chain has stopped (the encoder flushed) and before it
  // closes: the moment to ask the components how the file went.
  std::function<void()> OnStopped;

private:
  // Loads one buffer from the input; false when the input has no more.
  bool Load(audio::ChainHeader* H);

  std::vector<uint8_t> FBlock; // header and data, kept between files
};

} // namespace brimla::convert
