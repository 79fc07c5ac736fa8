// brimla-convert: the encoder shell's conversion from the command line.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <climits>
#include <unistd.h>

#include "convert/ConvertBatch.h"
#include "convert/ConvertOptions.h"
#include "convert/ConvertReport.h"
#include "platform/MainThread.h"

namespace {

volatile std::sig_atomic_t GSignal = 0;
std::atomic<bool> GStop{false};
// The handler writes GStop, and a signal handler may only touch an atomic that takes no lock.
static_assert(std::atomic<bool>::is_always_lock_free);

// The batch loop in main polls GSignal, while GStop is what RunPluginJob receives.
void OnSignal(int Signal) {
  GSignal = Signal;
  GStop = true;
  // A second Ctrl+C ends the program at once.
  std::signal(Signal, SIG_DFL);
}

void InstallHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(s, &sa, nullptr);
  }
  // Writing to a closed pipe then fails with EPIPE instead of ending the program.
  std::signal(SIGPIPE, SIG_IGN);
}

} // namespace

int main(int argc, char** argv) {
  using namespace brimla::convert;
  brimla::platform::MainThread::SetCurrentAsMain();
  // Checked before ParseArguments, so this switch counts only as the first argument.
  if (argc >= 2 && std::string(argv[1]) == "--plugin-job") {
    // A child of a batch: one file through the plug-in encoder.
    InstallHandlers();
    return RunPluginJob(std::vector<std::string>(argv + 2, argv + argc), GStop);
  }
  const TParseResult parsed = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.Error.empty()) {
    std::fprintf(stderr, "%s: %s\n%s\n", kProgramName, parsed.Error.c_str(), UsageHint().c_str());
    return 2;
  }
  const TConvertOptions& o = parsed.Options;
  if (o.Help) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  if (o.Version) {
    std::fputs(VersionText().c_str(), stdout);
    return 0;
  }
  InstallHandlers();

  TBatch batch(o);
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  // readlink adds no terminating zero, so the string is built from the length n.
  if (n > 0) {
    batch.SetChildProgram(std::string(self, static_cast<size_t>(n)));
  }
  batch.LoadSettings();
  batch.Plan();
  TReporter report(stdout, stderr, ::isatty(STDOUT_FILENO) == 1, o.Quiet, o.Decode, o.Json);
  batch.Start();
  report.Begin(batch);
  std::vector<TJob*> started;
  for (;;) {
    // The handler only sets flags; the stop itself is requested here, in normal context, and only
    // once.
    if (GSignal != 0 && !batch.StopRequested()) {
      batch.RequestStop();
    }
    const std::vector<TJob*> finished =
        batch.TakeFinished(std::chrono::milliseconds(100), &started);
    // Starts are reported before finishes, so a job that did both between two polls appears in the
    // right order.
    for (const TJob* job : started) {
      report.Started(*job);
    }
    for (const TJob* job : finished) {
      report.Finished(*job);
    }
    if (batch.AllFinished()) {
      break;
    }
    report.Tick(batch);
  }
  batch.Join();
  // Collects without waiting whatever was not yet taken when the loop ended.
  const std::vector<TJob*> finished = batch.TakeFinished(std::chrono::milliseconds(0), &started);
  for (const TJob* job : started) {
    report.Started(*job);
  }
  for (const TJob* job : finished) {
    report.Finished(*job);
  }
  bool playlistFailed = false;
  if (!o.Playlist.empty()) {
    playlistFailed = !batch.WritePlaylist(o.Playlist);
  }
  report.Summary(batch, playlistFailed, o.Playlist);
  if (batch.StopRequested()) {
    // The shell convention for a signal: 130 for SIGINT, 143 for SIGTERM.
    return 128 + (GSignal != 0 ? static_cast<int>(GSignal) : SIGINT);
  }
  const int status = ExitStatus(batch);
  // A failed playlist turns only a status of 0 into 1; another status is kept.
  return status == 0 && playlistFailed ? 1 : status;
}
