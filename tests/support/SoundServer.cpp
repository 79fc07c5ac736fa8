/*
 * Runs a private PulseAudio whose null sink is the default output and whose monitor is the default
 * source, so whatever is played can be recorded again. The constructor writes the configuration,
 * points this process's environment at the private socket and then calls Start; Play feeds raw
 * sound through a pacat child. FServer and FPlayer hold a positive pid only until that child is
 * reaped, and the methods rely on this to avoid waiting twice. The free functions make
 * recognisable noise and locate it in recordings, counting in bytes of 44100 Hz 16-bit stereo: 4
 * per frame, 176400 per second.
 */
#include "support/SoundServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>
#include <thread>
#include <vector>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace brimla::test {

namespace {

// Looks the program up in PATH and returns its pid, or -1 on failure. The caller owns the child
// and must reap it with waitpid.
pid_t Spawn(const std::vector<std::string>& Args, const std::vector<std::string>& ExtraEnv,
            const std::string& Log) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    env.emplace_back(*e);
  }
  env.insert(env.end(), ExtraEnv.begin(), ExtraEnv.end());
  std::vector<char*> argv, envp;
  // The arrays hold pointers into Args and env, so env must be complete by now: growing it later
  // could move its strings. Both arrays must end in a null pointer.
  for (const auto& a : Args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  for (const auto& e : env) {
    envp.push_back(const_cast<char*>(e.c_str()));
  }
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Appending keeps the output of earlier runs when the server is restarted. Descriptor 1 must be
  // opened before it is duplicated to 2, so that errors reach the same log.
  posix_spawn_file_actions_addopen(&fa, 1, Log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The guard matters because kill with 0 or -1 would signal a whole process group or every
// reachable process. Blocks until the child has ended, then clears the caller's pid so that a
// second call does nothing.
void KillAndWait(pid_t& Pid, int Signal) {
  if (Pid <= 0) {
    return;
  }
  kill(Pid, Signal);
  int status = 0;
  waitpid(Pid, &status, 0);
  Pid = -1;
}

} // namespace

TSoundServer::TSoundServer() {
  if (!HaveProgram("pulseaudio") || !HaveProgram("pacat")) {
    FWhy = "PulseAudio (pulseaudio, pulseaudio-utils) is not installed";
    return;
  }
  std::filesystem::create_directories(FDir.File("run"));
  // Used as XDG_RUNTIME_DIR below, which the XDG specification wants accessible to its owner
  // alone.
  std::filesystem::permissions(FDir.File("run"), std::filesystem::perms::owner_all);
  std::filesystem::create_directories(FDir.File("home"));
  // The sink has the same rate, format and channel count as the sound Play sends.
  WriteFileBytes(FDir.File("server.pa"),
                 std::string("load-module module-null-sink sink_name=") + kSink +
                     " rate=44100 format=s16le channels=2"
                     " sink_properties=device.description=\"Brimla\\ test\\ output\"\n"
                     "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                     FDir.File("native") + "\nset-default-sink " + kSink + "\nset-default-source " +
                     kSink + ".monitor\n");
  WriteFileBytes(FDir.File("asound.conf"), "pcm.!default { type pulse }\n"
                                           "ctl.!default { type pulse }\n");
  // Without this a client that finds the server stopped could start one of its own.
  WriteFileBytes(FDir.File("client.conf"), "autospawn = no\n");
  // Set before Start, whose pactl probe finds the private server through these variables.
  FPulseServer = std::make_unique<ScopedEnv>("PULSE_SERVER", "unix:" + FDir.File("native"));
  FClientConfig = std::make_unique<ScopedEnv>("PULSE_CLIENTCONFIG", FDir.File("client.conf"));
  FAlsaConfig = std::make_unique<ScopedEnv>("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" +
                                                                    FDir.File("asound.conf"));
  if (!Start()) {
    FWhy = "the private PulseAudio did not start: " + ReadFileBytes(FDir.File("server.log"));
  }
}

TSoundServer::~TSoundServer() {
  KillAndWait(FPlayer, SIGKILL);
  Stop();
}

// Returns at once if a server is already held. Otherwise it probes up to 100 times, 100 ms apart,
// so about 10 seconds plus the probes' own time. On a timeout FServer keeps its pid, so Stop or
// the destructor still ends the process.
bool TSoundServer::Start() {
  if (FServer > 0) {
    return true;
  }
  std::error_code ec;
  // A killed server can leave its socket file behind. The error_code overload keeps a missing file
  // from throwing.
  std::filesystem::remove(FDir.File("native"), ec);
  FServer = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                   "--disable-shm=yes", "-F", FDir.File("server.pa")},
                  {"HOME=" + FDir.File("home"), "XDG_RUNTIME_DIR=" + FDir.File("run"),
                   "XDG_CONFIG_HOME=" + FDir.File("home")},
                  FDir.File("server.log"));
  if (FServer <= 0) {
    return false;
  }
  // Up once a client gets an answer.
  for (int i = 0; i < 100; ++i) {
    if (RunShell("pactl info >/dev/null 2>&1") == 0) {
      return true;
    }
    int status = 0;
    // A server that exits during startup is reaped here, so the failure is reported without
    // waiting out the remaining probes.
    if (waitpid(FServer, &status, WNOHANG) == FServer) {
      FServer = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// SIGKILL gives the server no chance to tidy up, SIGTERM does; either way the call returns only
// once it has ended.
void TSoundServer::Stop(bool Hard) {
  KillAndWait(FServer, Hard ? SIGKILL : SIGTERM);
}

// Empty while the server runs, and also after Stop, which clears the pid. An unexpected end is
// reported once: the pid is cleared here, so the next call returns an empty string.
std::string TSoundServer::Ended() {
  int status = 0;
  if (FServer <= 0 || waitpid(FServer, &status, WNOHANG) != FServer) {
    return "";
  }
  FServer = -1;
  return "the private sound server ended during the test: " +
         (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                              : "exit status " + std::to_string(WEXITSTATUS(status))) +
         "\n" + ReadFileBytes(FDir.File("server.log"));
}

void TSoundServer::Play(const std::string& Raw) {
  // The previous player must finish first, since its input file is overwritten below and only one
  // player pid is kept.
  WaitPlayed();
  const std::string file = FDir.File("play.raw");
  WriteFileBytes(file, Raw);
  FPlayer = Spawn({"pacat", "--playback", "--raw", "--rate=44100", "--channels=2", "--format=s16le",
                   std::string("--device=") + kSink, file},
                  {}, FDir.File("player.log"));
}

void TSoundServer::WaitPlayed() {
  if (FPlayer > 0) {
    int status = 0;
    waitpid(FPlayer, &status, 0);
    FPlayer = -1;
  }
}

// Does not block, and is also true when nothing was ever played.
bool TSoundServer::Played() {
  int status = 0;
  if (FPlayer > 0 && waitpid(FPlayer, &status, WNOHANG) == FPlayer) {
    FPlayer = -1;
  }
  return FPlayer <= 0;
}

// Repeatable for a given seed. The length is rounded down to whole frames, so 10 bytes become 8.
std::string NoisePattern(size_t Bytes, uint32_t Seed, double Amplitude) {
  std::string s(Bytes / 4 * 4, '\0');
  uint32_t x = Seed * 2654435761u + 1;
  // Maps the lowest sample, -32768, to -32767 at amplitude 1, so the rounded value stays within 16
  // bits.
  const double scale = Amplitude * 32767.0 / 32768.0;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    x = x * 1103515245u + 12345u;
    // Takes the upper half of the state because the low bits of such a generator repeat after
    // short periods.
    auto v = static_cast<int16_t>(std::lround(static_cast<int16_t>(x >> 16) * scale));
    std::memcpy(&s[i], &v, 2);
  }
  return s;
}

// Returns the byte offset of the first frame-aligned exact match, or npos.
size_t FindFrames(const std::string& Whole, const std::string& Piece) {
  // Looked for by its first sound: a piece that begins with a long silence,
  // searched from its first byte, is compared at every place of every pause.
  const size_t lead = std::min(Piece.find_first_not_of('\0'), Piece.size());
  const std::string key = Piece.substr(lead, 64);
  // Starting at lead keeps at - lead from going below zero. The 64-byte key only proposes places;
  // the full comparison decides, and a match off a 4-byte frame boundary is passed over.
  for (size_t at = Whole.find(key, lead); at != std::string::npos; at = Whole.find(key, at + 1)) {
    const size_t begin = at - lead;
    if (begin % 4 == 0 && Whole.compare(begin, Piece.size(), Piece) == 0) {
      return begin;
    }
  }
  return std::string::npos;
}

std::vector<size_t> PlaceTracks(const std::string& Played, const std::vector<std::string>& Tracks) {
  size_t longest = 0;
  for (const auto& t : Tracks) {
    longest = std::max(longest, t.size());
  }
  // Padding with silence lets a track still match when its silent tail was cut off the end of the
  // recording.
  const std::string heard = Played + std::string(longest, '\0');
  std::vector<size_t> at;
  for (const auto& t : Tracks) {
    if (t.find_first_not_of('\0') != std::string::npos) {
      at.push_back(FindFrames(heard, t));
      continue;
    }
    // A silent track has no sound to search for, so it is expected right after its predecessor:
    // one found at 1000 with 400 bytes puts it at 1400. With no predecessor, or one not found, it
    // counts as not found.
    const size_t from = at.empty() || at.back() == std::string::npos
                            ? std::string::npos
                            : at.back() + Tracks[at.size() - 1].size();
    const bool silent = from != std::string::npos && from + t.size() <= heard.size() &&
                        heard.find_first_not_of('\0', from) >= from + t.size();
    at.push_back(silent ? from : std::string::npos);
  }
  return at;
}

std::string TrackPlaces(const std::vector<size_t>& At, const std::vector<std::string>& Tracks) {
  std::string s;
  char line[96];
  for (size_t i = 0; i < At.size() && i < Tracks.size(); ++i) {
    // A track that was not found prints as -1.000 s.
    std::snprintf(line, sizeof line, "%strack %zu at %.3f s for %.3f s", i ? "; " : "", i,
                  At[i] == std::string::npos ? -1.0 : At[i] / 176400.0,
                  Tracks[i].size() / 176400.0);
    s += line;
  }
  return s;
}

// Slack is in bytes. Each take must be an exact piece of the source, about as long as the time
// between its commands, and must start as far after the previous take as the Record commands were
// apart.
void ExpectTakesFollowCommands(const std::string& Source, const std::vector<TTimedTake>& Takes,
                               double Slack) {
  auto bytesOf = [](std::chrono::steady_clock::duration D) {
    return std::chrono::duration<double>(D).count() * 176400.0;
  };
  std::vector<size_t> at;
  for (size_t i = 0; i < Takes.size(); ++i) {
    const TTimedTake& t = Takes[i];
    at.push_back(FindFrames(Source, t.Data));
    // Ends the whole check, so the spacing test below never computes with npos.
    ASSERT_NE(at.back(), std::string::npos) << "take " << i << " is not a piece of the source";
    const double wanted = bytesOf(t.Stop - t.Record);
    // Half the duration of both calls widens the limits: two calls of 10 ms each add 1764 bytes.
    const double calls = bytesOf(t.RecordCall + t.StopCall) / 2;
    // The figures behind the checks, for comparing runs and machines.
    std::printf("take %zu: %.1f ms against its commands' %.1f ms (calls %.1f + %.1f ms)\n", i,
                t.Data.size() / 176.4, wanted / 176.4, bytesOf(t.RecordCall) / 176.4,
                bytesOf(t.StopCall) / 176.4);
    EXPECT_GT(static_cast<double>(t.Data.size()), wanted - Slack - calls)
        << "take " << i << " lost " << (wanted - t.Data.size()) / 176.4 << " ms";
    // The upper limit allows twice the slack of the lower one.
    EXPECT_LT(static_cast<double>(t.Data.size()), wanted + 2 * Slack + calls) << i;
    if (i > 0) {
      const TTimedTake& before = Takes[i - 1];
      EXPECT_NEAR(static_cast<double>(at[i] - at[i - 1]), bytesOf(t.Record - before.Record),
                  Slack + bytesOf(t.RecordCall + before.RecordCall) / 2)
          << i;
    }
  }
}

} // namespace brimla::test
