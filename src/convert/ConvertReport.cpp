/*
 * Writes the progress and outcome of a batch in one of two forms: text, with an optional bar, or
 * one JSON object per line. Begin starts the clock that speed and elapsed time are measured from,
 * so it comes before the first Tick. Each job passed to Finished is remembered, and the bar trusts
 * a job's state only from then on. Completed lines go through one helper that wipes the bar first,
 * and the next Tick draws it again below them. Summary recounts the batch from the final job
 * states, so it belongs after the workers are done.
 */
#include "convert/ConvertReport.h"

#include <algorithm>
#include <cmath>

#include <sys/ioctl.h>
#include <unistd.h>

#include "formats/TextCodec.h"

namespace brimla::convert {

namespace {

// Asked again at each redraw, so the bar follows a resized window. A failed query or a reported
// width of 0 falls back to 80.
int TerminalColumns(std::FILE* F) {
  winsize ws{};
  if (::ioctl(fileno(F), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    return ws.ws_col;
  }
  return 80;
}

// Fmt must hold exactly one conversion, for a double; text beyond 63 characters is cut off.
std::string Format(const char* Fmt, double A) {
  char buf[64];
  std::snprintf(buf, sizeof buf, Fmt, A);
  return buf;
}

} // namespace

// Works byte for byte, so a newline in a name cannot break the one-line-per-file output: "a\nb"
// becomes "a?b". Bytes from 0x80 up pass unchanged, which keeps UTF-8 names intact.
std::string Printable(const std::string& Text) {
  std::string out;
  out.reserve(Text.size());
  for (unsigned char c : Text) {
    out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  }
  return out;
}

std::string Clock(double Seconds) {
  // Written as a negated comparison so that NaN is caught along with negative values. The upper
  // limit also catches infinity and keeps lround within range.
  if (!(Seconds >= 0) || Seconds > 1e7) {
    return "--:--";
  }
  // Rounding comes before the split into fields, so 59.6 gives 60 and prints as 1:00, not 0:60.
  long s = std::lround(Seconds);
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  }
  return buf;
}

std::string JsonString(const std::string& Text) {
  std::string out = "\"";
  for (const char c : formats::ValidUtf8(Text)) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// Json outranks Quiet: with both set, FQuiet is false and every event is still written. The bar
// needs a terminal and neither of the two.
TReporter::TReporter(std::FILE* Out, std::FILE* Err, bool Terminal, bool Quiet, bool Decode,
                     bool Json)
    : FOut(Out), FErr(Err), FTerminal(Terminal && !Quiet && !Json), FQuiet(Quiet && !Json),
      FDecode(Decode), FJson(Json), FStart(std::chrono::steady_clock::now()) {}

void TReporter::Begin(const TBatch& Batch) {
  FStart = std::chrono::steady_clock::now();
  if (FJson) {
    const TConvertOptions& o = Batch.Options();
    std::string line = "{\"event\":\"begin\",\"files\":" + std::to_string(Batch.Jobs().size()) +
                       ",\"to_do\":" + std::to_string(Batch.PendingAtStart()) +
                       ",\"jobs\":" + std::to_string(Batch.Workers());
    // The shard appears as one string, such as "2/4", and the key is left out when the run is not
    // divided.
    if (o.ShardCount > 0) {
      line += ",\"shard\":" +
              JsonString(std::to_string(o.ShardIndex) + "/" + std::to_string(o.ShardCount));
    }
    if (!Batch.SettingsErrors().empty()) {
      std::string list;
      for (const std::string& e : Batch.SettingsErrors()) {
        list += (list.empty() ? "" : ",") + JsonString(e);
      }
      line += ",\"settings_errors\":[" + list + "]";
    }
    Line(FOut, line + "}");
    return;
  }
  // Printed ahead of the quiet check, so a quiet run still reports these on FErr.
  for (const std::string& e : Batch.SettingsErrors()) {
    Line(FErr, "brimla-convert: the MP3 options: " + Printable(e));
  }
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

void TReporter::ClearBar() {
  // The carriage return goes back to the first column and the escape sequence erases to the end of
  // the row, so a shorter line leaves no remains of the bar.
  if (FBarShown) {
    std::fputs("\r\x1b[K", FOut);
    FBarShown = false;
  }
}

void TReporter::Line(std::FILE* To, const std::string& Text) {
  ClearBar();
  std::fputs(Text.c_str(), To);
  std::fputc('\n', To);
  // Flushed per line so that a program reading through a pipe gets each event as it happens.
  std::fflush(To);
}

void TReporter::Started(const TJob& Job) {
  if (FJson) {
    Line(FOut, "{\"event\":\"started\",\"file\":" + JsonString(Job.Display) + ",\"source\":" +
                   JsonString(Job.Source) + ",\"target\":" + JsonString(Job.Target) + "}");
  }
}

// Unlike the text form, this reports every skipped job, Listed or not. A job still pending
// produces no line.
void TReporter::JsonFinished(const TJob& Job) {
  std::string line;
  switch (Job.State) {
  case TJobState::Converted:
    line = "{\"event\":\"done\",\"file\":" + JsonString(Job.Display) +
           ",\"target\":" + JsonString(Job.Target) +
           ",\"seconds\":" + Format("%.3f", Job.WallSeconds) +
           ",\"audio_seconds\":" + Format("%.3f", Job.AudioSeconds()) +
           ",\"bytes\":" + std::to_string(Job.Bytes) + "}";
    break;
  case TJobState::Skipped:
    line = "{\"event\":\"skipped\",\"file\":" + JsonString(Job.Display) +
           ",\"target\":" + JsonString(Job.Target) + ",\"reason\":" + JsonString(Job.Reason) + "}";
    break;
  case TJobState::Failed:
    line = "{\"event\":\"failed\",\"file\":" + JsonString(Job.Display) +
           ",\"reason\":" + JsonString(Job.Reason) + "}";
    break;
  case TJobState::Stopped:
    line = "{\"event\":\"stopped\",\"file\":" + JsonString(Job.Display) + "}";
    break;
  case TJobState::Pending:
    return;
  }
  Line(FOut, line);
}

void TReporter::Finished(const TJob& Job) {
  // The address is kept, not a copy, and Sums compares it with the batch's own pointers. The job
  // must therefore stay alive and in place as long as the bar is drawn.
  FSeen.push_back(&Job);
  if (FJson) {
    JsonFinished(Job);
    return;
  }
  const std::string name = Printable(Job.Display);
  switch (Job.State) {
  case TJobState::Converted:
    if (!FQuiet) {
      std::string extra;
      // Both guards avoid meaningless figures and a division by zero. 240 seconds of audio done in
      // 8 give "(4:00 audio, 30.0x)".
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

// Of three 100-second files, one converted, one failed and one 40 seconds in, this yields Files 1,
// Of 2, Done 140 and Total 200. A failure thus shrinks the total instead of holding the bar below
// full.
void TReporter::Sums(const TBatch& Batch, double& Done, double& Total, int& Files, int& Of) const {
  Done = Total = 0;
  Files = Of = 0;
  for (const auto& j : Batch.Jobs()) {
    const bool seen = std::find(FSeen.begin(), FSeen.end(), j.get()) != FSeen.end();
    // State is read only once the job has been reported; before that a worker may still be
    // changing it.
    if (seen && j->State != TJobState::Converted) {
      continue; // failed or skipped files are no work
    }
    ++Of;
    Total += j->AudioSeconds();
    if (seen) {
      ++Files;
      Done += j->AudioSeconds();
    } else {
      // Capped at the file's length, so a running job never counts for more than its share of
      // Total.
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
  // The share of files serves only while no audio length is known; otherwise audio time decides.
  double fraction = of > 0 ? static_cast<double>(files) / of : 0;
  if (total > 0) {
    fraction = done / total;
    text += "  " + Clock(done) + "/" + Clock(total);
    // Waits for half a second and some progress, since speed is a divisor below. With 140 of 200
    // seconds done after 10, the speed is 14.0x and the ETA 0:04.
    if (elapsed > 0.5 && done > 0) {
      const double speed = done / elapsed;
      text += "  " + Format("%.1fx", speed) + "  ETA " + Clock((total - done) / speed);
    }
  }
  const int width = std::max(10, Columns - static_cast<int>(text.size()) - 3);
  // The clamp keeps filled between 0 and width; a negative remainder would turn into a huge size_t
  // below.
  const int filled = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * width);
  std::string line(1, '[');
  line.append(static_cast<size_t>(filled), '#');
  line.append(static_cast<size_t>(width - filled), '.');
  line += ']';
  line += text;
  // Reached when the minimum width of 10 makes the line too long. The line is plain ASCII, so
  // cutting bytes cannot split a character.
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
  // The limit applies only while a bar is on screen. After Line has wiped it, the next Tick
  // redraws at once.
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
  if (FJson) {
    std::string line =
        "{\"event\":\"summary\",\"files\":" + std::to_string(Batch.Jobs().size()) +
        ",\"converted\":" + std::to_string(converted) + ",\"skipped\":" + std::to_string(skipped) +
        ",\"failed\":" + std::to_string(failed) + ",\"stopped\":" + std::to_string(stopped) +
        ",\"not_started\":" + std::to_string(notStarted) + ",\"seconds\":" +
        Format("%.3f",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count()) +
        ",\"audio_seconds\":" + Format("%.3f", audio);
    // Both keys are present only if a playlist was asked for, so a reader can tell a failed one
    // from none.
    if (!Playlist.empty()) {
      line += ",\"playlist\":" + JsonString(Playlist) +
              ",\"playlist_written\":" + (PlaylistFailed ? "false" : "true");
    }
    Line(FOut, line + "}");
    return;
  }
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
  // Repeats the failures in the batch's order, which can differ from the order in which the jobs
  // finished.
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
