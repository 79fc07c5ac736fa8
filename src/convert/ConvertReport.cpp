/*
 * Shows a batch to the user: a line for a finished job, a bar redrawn in place on a terminal, and
 * the closing counts. Begin starts the clock, Finished records each job handed to it, Tick redraws
 * the bar in between, and Summary comes last, when the job states no longer change. While workers
 * run, a job's State is read only after Finished has received that job. Text lines go through
 * Line, which wipes the bar first. There is no locking, so calls must not overlap.
 */
#include "convert/ConvertReport.h"

#include <algorithm>
#include <cmath>

#include <sys/ioctl.h>
#include <unistd.h>

namespace brimla::convert {

namespace {

// Falls back to 80 columns when the stream is no terminal or reports a width of zero.
int TerminalColumns(std::FILE* F) {
  winsize ws{};
  if (::ioctl(fileno(F), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    return ws.ws_col;
  }
  return 80;
}

// Fmt must take exactly one double; a result longer than 63 characters is cut.
std::string Format(const char* Fmt, double A) {
  char buf[64];
  std::snprintf(buf, sizeof buf, Fmt, A);
  return buf;
}

} // namespace

// Control characters become "?", so a newline or escape in a file name cannot break the line or
// the bar. Reading bytes as unsigned lets those from 0x80 up, and with them UTF-8, pass unchanged.
std::string Printable(const std::string& Text) {
  std::string out;
  out.reserve(Text.size());
  for (unsigned char c : Text) {
    out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  }
  return out;
}

std::string Clock(double Seconds) {
  // The negated test also catches NaN, and the upper limit keeps infinity away from lround.
  if (!(Seconds >= 0) || Seconds > 1e7) {
    return "--:--";
  }
  // Rounding comes before the split into fields, so 59.7 gives "1:00" and not "0:60". 3725 seconds
  // give "1:02:05".
  long s = std::lround(Seconds);
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  }
  return buf;
}

// A quiet reporter counts as having no terminal, so Tick needs a single test.
TReporter::TReporter(std::FILE* Out, std::FILE* Err, bool Terminal, bool Quiet, bool Decode)
    : FOut(Out), FErr(Err), FTerminal(Terminal && !Quiet), FQuiet(Quiet), FDecode(Decode),
      FStart(std::chrono::steady_clock::now()) {}

void TReporter::Begin(const TBatch& Batch) {
  FStart = std::chrono::steady_clock::now();
  if (FQuiet) {
    return;
  }
  // Job states belong to the workers now; Start counted what is needed.
  const int pending = Batch.PendingAtStart();
  const int plugin = Batch.PluginAtStart();
  const char* what = FDecode ? "decode" : "convert";
  Line(FOut, std::to_string(pending) + " of " + std::to_string(Batch.Jobs().size()) + " files to " +
                 what + ", " + std::to_string(Batch.Workers()) + " at a time");
  if (plugin > 0 && Batch.Workers() > 1) {
    Line(FOut, "The plug-in encoder keeps one stream per process: its files are converted by "
               "child processes.");
  }
}

// Returns to the first column and erases to the end of the line. Output that never showed a bar
// gets no escape codes.
void TReporter::ClearBar() {
  if (FBarShown) {
    std::fputs("\r\x1b[K", FOut);
    FBarShown = false;
  }
}

void TReporter::Line(std::FILE* To, const std::string& Text) {
  ClearBar();
  std::fputs(Text.c_str(), To);
  std::fputc('\n', To);
  std::fflush(To);
}

void TReporter::Finished(const TJob& Job) {
  // Recorded before anything is printed, also in quiet mode, since Sums depends on it. The pointer
  // is kept, so the job must stay where it is.
  FSeen.push_back(&Job);
  const std::string name = Printable(Job.Display);
  switch (Job.State) {
  case TJobState::Converted:
    if (!FQuiet) {
      std::string extra;
      // 180 seconds of audio done in 9 seconds print "(3:00 audio, 20.0x)". Without a length the
      // whole bracket is left out, and without a wall time only the speed.
      if (Job.AudioSeconds() > 0) {
        extra = "  (" + Clock(Job.AudioSeconds()) + " audio";
        if (Job.WallSeconds > 0) {
          extra += ", " + Format("%.1fx", Job.AudioSeconds() / Job.WallSeconds);
        }
        extra += ")";
      }
      Line(FOut, std::string(FDecode ? "decoded   " : "converted ") + name + " -> " +
                     Printable(Job.Target) + extra);
    }
    break;
  case TJobState::Skipped:
    // Kept on purpose (--skip-existing): only the summary counts it.
    if (!FQuiet && !Job.Listed) {
      Line(FOut, "skipped   " + name + ": " + Printable(Job.Reason));
    }
    break;
  case TJobState::Failed:
    Line(FQuiet ? FErr : FOut, "FAILED    " + name + ": " + Printable(Job.Reason));
    break;
  case TJobState::Stopped:
  case TJobState::Pending:
    break;
  }
}

// Adds up seconds and files for the bar. Jobs that ended without being converted leave both the
// done and the total side, so the bar can still reach its end.
void TReporter::Sums(const TBatch& Batch, double& Done, double& Total, int& Files, int& Of) const {
  Done = Total = 0;
  Files = Of = 0;
  for (const auto& j : Batch.Jobs()) {
    // The list is searched first because the state of an unseen job may still be changing in a
    // worker.
    const bool seen = std::find(FSeen.begin(), FSeen.end(), j.get()) != FSeen.end();
    if (seen && j->State != TJobState::Converted) {
      continue; // failed or skipped files are no work
    }
    ++Of;
    Total += j->AudioSeconds();
    if (seen) {
      ++Files;
      Done += j->AudioSeconds();
    } else {
      // The cap keeps a running job from counting for more than its own length.
      Done += std::min(j->DoneSeconds(), j->AudioSeconds());
    }
  }
}

std::string TReporter::BarText(const TBatch& Batch, int Columns) const {
  double done = 0, total = 0;
  int files = 0, of = 0;
  Sums(Batch, done, total, files, of);
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
  // Appended piece by piece: GCC 12 at -O3 warns wrongly on "literal" + string.
  std::string text(" ");
  text += std::to_string(files);
  text += '/';
  text += std::to_string(of);
  text += " files";
  double fraction = of > 0 ? static_cast<double>(files) / of : 0;
  // Audio time is the better measure; the share of files serves when no length is known. With 90
  // of 300 seconds done after 30, the speed is 3.0x and the ETA 210 / 3 = 70 seconds, "1:10".
  if (total > 0) {
    fraction = done / total;
    text += "  " + Clock(done) + "/" + Clock(total);
    if (elapsed > 0.5 && done > 0) {
      const double speed = done / elapsed;
      text += "  " + Format("%.1fx", speed) + "  ETA " + Clock((total - done) / speed);
    }
  }
  // The 3 stands for two brackets and a free last column: 80 columns and 40 characters of text
  // leave 37 for the bar, 79 in all.
  const int width = std::max(10, Columns - static_cast<int>(text.size()) - 3);
  const int filled = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * width);
  std::string line(1, '[');
  line.append(static_cast<size_t>(filled), '#');
  line.append(static_cast<size_t>(width - filled), '.');
  line += ']';
  line += text;
  // On a narrow terminal the minimum width of 10 can make the line too long. It is cut, because a
  // wrapped line could not be wiped by a carriage return.
  if (static_cast<int>(line.size()) >= Columns) {
    line.resize(static_cast<size_t>(std::max(1, Columns - 1)));
  }
  return line;
}

void TReporter::Tick(const TBatch& Batch) {
  if (!FTerminal) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // Limits redrawing to five times a second, but a bar that a text line has wiped comes back at
  // the next call.
  if (FBarShown && now - FLastDraw < std::chrono::milliseconds(200)) {
    return;
  }
  FLastDraw = now;
  std::fputs(("\r\x1b[K" + BarText(Batch, TerminalColumns(FOut))).c_str(), FOut);
  std::fflush(FOut);
  FBarShown = true;
}

void TReporter::Summary(const TBatch& Batch, bool PlaylistFailed, const std::string& Playlist) {
  ClearBar();
  int converted = 0, skipped = 0, failed = 0, stopped = 0, notStarted = 0;
  double audio = 0;
  for (const auto& j : Batch.Jobs()) {
    switch (j->State) {
    case TJobState::Converted:
      ++converted;
      audio += j->AudioSeconds();
      break;
    case TJobState::Skipped:
      ++skipped;
      break;
    case TJobState::Failed:
      ++failed;
      break;
    case TJobState::Stopped:
      ++stopped;
      break;
    case TJobState::Pending:
      ++notStarted;
      break;
    }
  }
  // Stands before the quiet test so that this failure is always printed.
  if (PlaylistFailed) {
    Line(FErr, "brimla-convert: cannot write the playlist " + Printable(Playlist));
  }
  if (FQuiet) {
    return;
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
  std::string s = std::string(FDecode ? "Decoded " : "Converted ") + std::to_string(converted) +
                  ", skipped " + std::to_string(skipped) + ", failed " + std::to_string(failed) +
                  " of " + std::to_string(Batch.Jobs().size()) + " files in " + Clock(elapsed);
  if (audio > 0 && elapsed > 0) {
    s += " (" + Clock(audio) + " of audio, " + Format("%.1fx", audio / elapsed) + " real time)";
  }
  Line(FOut, s + ".");
  if (Batch.StopRequested()) {
    Line(FOut, "Stopped: " + std::to_string(stopped) + " files cut short were removed, " +
                   std::to_string(notStarted) + " were not started.");
  }
  if (failed > 0) {
    Line(FOut, "Failed:");
    for (const auto& j : Batch.Jobs()) {
      if (j->State == TJobState::Failed) {
        Line(FOut, "  " + Printable(j->Display) + ": " + Printable(j->Reason));
      }
    }
  }
  if (!Playlist.empty() && !PlaylistFailed) {
    Line(FOut, "Playlist: " + Printable(Playlist));
  }
}

} // namespace brimla::convert
