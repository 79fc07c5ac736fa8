// Shared pieces of the wave output and player tests: a source that serves a
// byte string through OnBufferLoad, WAVE files made in code, and a hook that
// catches message boxes.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "WaveFixtures.h"
#include "audio/MMWavOut.h"
#include "platform/MainThread.h"
#include "platform/MessageBox.h"
#include "support/TestSupport.h"

namespace brimla::test::waveout {

// Serves Data in pieces of at most the asked length; More while bytes remain.
struct TSource {
  std::string Data;
  size_t Pos = 0;
  int Loads = 0;
  void Attach(audio::TMMWaveOut& Out) {
    Out.OnBufferLoad = [this](audio::TMMDSPComponent*, audio::ChainHeader* H, bool& More) {
      ++Loads;
      size_t n = std::min<size_t>(H->dwBufferLength, Data.size() - Pos);
      std::memcpy(H->lpData, Data.data() + Pos, n);
      Pos += n;
      H->dwBytesRecorded = static_cast<uint32_t>(n);
      More = Pos < Data.size();
    };
  }
};

// 16-bit stereo at 44.1 kHz in four buffers of about 6 ms, handled on the worker.
inline void SetUpThreaded(audio::TMMWaveOut& Out) {
  audio::WAVEFORMATEX f = wave::Pcm(16, 2, 44100);
  Out.SetWaveFormat(&f);
  Out.SetBufferSize(1024);
  Out.SetNumBuffers(4);
  Out.SetCallBackMode(audio::TMMCBMode::cmThread);
}

inline std::string WavFile(const audio::WAVEFORMATEX& F, const std::string& Data) {
  using namespace brimla::test::wave;
  return Riff(Chunk("fmt ", FmtBody(F.wFormatTag, F.nChannels, F.nSamplesPerSec, F.wBitsPerSample,
                                    16, F.nBlockAlign, F.nAvgBytesPerSec)) +
              Chunk("data", Data));
}

// Collects the message boxes shown while it lives.
class TBoxCatcher {
public:
  TBoxCatcher() {
    FOld = platform::SetMessageHook([this](const platform::TMessageRequest& R) {
      Boxes.push_back(R);
      return platform::TModalResult::mrOk;
    });
  }
  ~TBoxCatcher() { platform::SetMessageHook(FOld); }
  std::vector<platform::TMessageRequest> Boxes;

private:
  platform::TMessageHook FOld;
};

} // namespace brimla::test::waveout
