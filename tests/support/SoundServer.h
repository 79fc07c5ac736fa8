// A private sound server for the real-time tests: a PulseAudio daemon with
// its own runtime folder and socket, a null output at 44.1 kHz, 16-bit
// stereo whose monitor is the default input, and ALSA's default PCM routed
// to it through an ALSA configuration of the test's own. Sources are played
// into it in real time; what the recorder hears is exactly what was played.
// Environment variables point this process (and its children) at it for the
// server's lifetime, so create it before anything opens ALSA.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace brimla::test {

class TSoundServer {
public:
  // The sink that sources are played into; its monitor is the default input.
  static constexpr const char* kSink = "brimlarig";
  static constexpr const char* kSinkDescription = "Brimla test output";

  TSoundServer();
  ~TSoundServer();
  TSoundServer(const TSoundServer&) = delete;
  TSoundServer& operator=(const TSoundServer&) = delete;

  // False (with the reason) where the machine has no PulseAudio: tests skip.
  bool Available() const { return FWhy.empty(); }
  const std::string& Why() const { return FWhy; }

  // Starts the daemon and waits until it answers; Stop kills it (SIGKILL
  // with Hard, as a crash would) and waits for it.
  bool Start();
  void Stop(bool Hard = false);
  // Why the daemon ended without a Stop ("" while it runs): for the message
  // of a test that failed, to tell a server killed from outside (another
  // program's kill by name, the OOM killer) from a fault of the recorder.
  std::string Ended();

  // Plays raw 16-bit stereo 44.1 kHz samples into the sink in real time, in
  // the background; WaitPlayed waits for the end.
  void Play(const std::string& Raw);
  void WaitPlayed();
  // True once the player has ended (at once, without waiting), so that a
  // test can turn its own loop meanwhile.
  bool Played();

  const std::string& Folder() const { return FDir.Path(); }

private:
  TempDir FDir;
  std::string FWhy;
  pid_t FServer = -1;
  pid_t FPlayer = -1;
  std::unique_ptr<ScopedEnv> FPulseServer, FAlsaConfig, FClientConfig;
};

// A pattern no two places of which are alike, for finding a recording's
// position in what was played: 16-bit stereo, Bytes rounded down to frames.
std::string NoisePattern(size_t Bytes, uint32_t Seed, double Amplitude = 0.5);
// Where Piece lies in Whole (whole frames), npos when it does not.
size_t FindFrames(const std::string& Whole, const std::string& Piece);
// Where each of a recording's tracks lies in what was heard: Played, and the
// server's silence after it. A track with sound is found by its bytes (a
// noise pattern lies in one place only); a silent one follows the track
// before. npos for a track that is not such a piece.
std::vector<size_t> PlaceTracks(const std::string& Played, const std::vector<std::string>& Tracks);
// "track 0 at 1.234 s for 0.567 s; ..." from PlaceTracks' answer, for a
// failure's message.
std::string TrackPlaces(const std::vector<size_t>& At, const std::vector<std::string>& Tracks);

// One recording made while Source played: what its file holds and when its
// Record and Stop were given.
struct TTimedTake {
  std::string Data;
  // The middle of each command's call, and how long the call took: the
  // recorder acted somewhere inside it (zero for a direct call).
  std::chrono::steady_clock::time_point Record, Stop;
  std::chrono::steady_clock::duration RecordCall{}, StopCall{};
};
// Each take is a piece of Source, whole, and holds what was played from its
// Record to its Stop within Slack bytes (16-bit stereo 44.1 kHz) and half of
// each call's time; each begins where its Record came, counted from the
// take before.
void ExpectTakesFollowCommands(const std::string& Source, const std::vector<TTimedTake>& Takes,
                               double Slack);

} // namespace brimla::test
