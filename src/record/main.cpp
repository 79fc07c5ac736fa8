// brimla-record: the recorder's recording and splitting from the command
// line, on the main-thread dispatcher's plain event loop.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/MainThread.h"
#include "record/RecordBus.h"
#include "record/RecordOptions.h"
#include "record/RecordReport.h"
#include "record/RecordSession.h"

using namespace brimla;
using namespace brimla::record;

namespace {

// The signals arrive through a descriptor the loop polls, so their work runs
// on the main thread between buffers. Blocked before any thread starts, so
// the capture threads inherit the mask and never take them.
int BlockSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&set, s);
  }
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

int Run(TRecordSession& Session, TReporter& Report, TRecordBus& Bus, int SignalFd) {
  using clock = std::chrono::steady_clock;
  constexpr auto kTick = std::chrono::milliseconds(250);
  // A tick that is due waits up to this long for a wake-up that comes anyway
  // (the device's buffers come every period): no wake-up of its own while
  // recording, at most this much later when nothing else comes.
  constexpr auto kTickSlack = std::chrono::milliseconds(150);
  const int notify = platform::MainThread::NotifyHandle();
  auto next = clock::now();
  bool stopping = false;
  while (!Session.Finished()) {
    // On the stack: the loop turns once per captured buffer.
    std::array<pollfd, 3> fds = {{{notify, POLLIN, 0}, {SignalFd, POLLIN, 0}, {-1, 0, 0}}};
    nfds_t count = 2;
    if (Bus.Running()) {
      fds[count++] = {Bus.Fd(), Bus.Events(), 0};
    }
    const auto now = clock::now();
    const auto wakeAt = next + kTickSlack;
    int wait =
        now >= wakeAt
            ? 0
            : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count());
    const int busWait = Bus.TimeoutMs();
    if (busWait >= 0 && busWait < wait) {
      wait = busWait;
    }
    const bool busTimeout = busWait >= 0 && busWait == wait;
    if (poll(fds.data(), count, wait) < 0) {
      fds[1].revents = POLLIN; // interrupted: look at everything
      fds[2].revents = POLLIN;
    }
    platform::MainThread::RunPosted();
    // Each look is a system call, and the loop turns once per captured
    // buffer: only what the poll reported.
    signalfd_siginfo info{};
    while (fds[1].revents != 0 &&
           read(SignalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGHUP) {
        Session.Split();
      } else if (!stopping) {
        stopping = true;
        Session.Stop();
      }
    }
    if (count > 2 && (fds[2].revents != 0 || busTimeout)) {
      Bus.Process();
    }
    if (clock::now() >= next) {
      // A whole tick after this one, so that ticks never come closer.
      next = clock::now() + kTick;
      Session.Tick(clock::now());
      Report.Status(Session.Recorder().Status());
      Bus.Publish(clock::now());
    }
  }
  // What the stop posted (the last events) before the summary.
  platform::MainThread::ProcessMessages();
  Bus.Publish(clock::now() + kTick);
  Bus.Process();
  Report.End();
  return Session.ExitCode();
}

} // namespace

int main(int argc, char** argv) {
  platform::MainThread::SetCurrentAsMain();
  const TParseResult parsed = ParseArguments(std::vector<std::string>(argv, argv + argc));
  if (!parsed.Error.empty()) {
    std::fprintf(stderr, "%s: %s\n%s\n", kProgramName, parsed.Error.c_str(), UsageHint().c_str());
    return kExitUsage;
  }
  const TRecordOptions& o = parsed.Options;
  if (o.Help) {
    std::fputs(HelpText().c_str(), stdout);
    return kExitOk;
  }
  if (o.Version) {
    std::fputs(VersionText().c_str(), stdout);
    return kExitOk;
  }
  const int signals = BlockSignals();

  TRecordSession session(o);
  if (o.ListDevices) {
    for (const recorder::TDeviceChoice& d : session.Devices()) {
      std::printf("%3lld  %s\n", static_cast<long long>(d.Id), d.Name.c_str());
    }
    return kExitOk;
  }
  TReporter report(stdout, isatty(STDOUT_FILENO) == 1, o.Json);
  TRecordBus bus(session.Recorder());
  session.OnEvent = [&](const TRecordEvent& E) {
    report.Event(E);
    if (E.Kind == TRecordEvent::TKind::TrackStarted) {
      bus.TrackStarted(E.Track);
    } else if (E.Kind == TRecordEvent::TKind::TrackFinished) {
      bus.TrackFinished(E.Track, E.Frames, E.Rule);
    } else if (E.Kind == TRecordEvent::TKind::Overrun) {
      bus.Overrun(E.Count);
    }
  };
  if (!session.Prepare()) {
    std::fprintf(stderr, "%s: %s\n", kProgramName, session.Error().c_str());
    return session.ExitCode();
  }
  if (!o.NoDbus) {
    std::string why;
    if (!bus.Start(o.DbusName.empty() ? kBusName : o.DbusName, why)) {
      // Recording goes on; only the status is not published.
      std::fprintf(stderr, "%s: status not on the bus: %s\n", kProgramName, why.c_str());
    }
  }
  const bool started = session.Start();
  const int rc = started ? Run(session, report, bus, signals) : session.ExitCode();
  if (rc != kExitOk) {
    std::fprintf(stderr, "%s: %s\n", kProgramName, session.Error().c_str());
  }
  return rc;
}
