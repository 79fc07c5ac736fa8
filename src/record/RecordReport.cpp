/*
 * Turns session events and recorder status into text and writes it to one stream. EventJson and
 * EventLine build the text of an event, StatusLine that of the recorder's state. TReporter wipes
 * the status line before it writes an event, then draws the saved copy again below it. FLineShown
 * and FLast carry that state between calls without a lock, so the calls belong on one thread.
 */
#include "record/RecordReport.h"

#include <cmath>
#include <cstdint>

namespace brimla::record {

namespace {

// The length of the UTF-8 sequence at P (1..4), or 0 when it is not valid.
size_t Utf8Length(const std::string& S, size_t P) {
  const auto b = static_cast<unsigned char>(S[P]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  // The length test comes before the loop, so S[P + i] stays inside the string when a sequence is
  // cut off at its end. C0 and C1 are refused because they could only spell ASCII in two bytes.
  if (n == 0 || P + n > S.size() || (n == 2 && b < 0xC2)) {
    return 0;
  }
  for (size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(S[P + i]) & 0xC0) != 0x80) {
      return 0;
    }
  }
  return n;
}

std::string Number(double V, int Decimals) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", Decimals, V);
  return b;
}

std::string Clock(double Seconds) {
  const auto s = static_cast<int64_t>(std::floor(Seconds));
  return recorder::DurationText(s);
}

} // namespace

std::string JsonString(const std::string& Text) {
  std::string out = "\"";
  for (size_t i = 0; i < Text.size();) {
    const auto c = static_cast<unsigned char>(Text[i]);
    const size_t n = Utf8Length(Text, i);
    if (n == 0) {
      // Only the one bad byte is replaced and reading resumes at the next, so valid text after it
      // survives.
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(Text, i, n);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
    i += n;
  }
  return out + "\"";
}

std::string EventJson(const TRecordEvent& E) {
  std::string j = "{\"event\":" + JsonString(KindName(E.Kind));
  switch (E.Kind) {
  case TRecordEvent::TKind::TrackStarted:
    j += ",\"track\":" + JsonString(E.Track);
    break;
  case TRecordEvent::TKind::TrackFinished:
    j += ",\"track\":" + JsonString(E.Track) + ",\"frames\":" + std::to_string(E.Frames) +
         ",\"duration\":" + Number(E.Seconds, 3) + ",\"rule\":" + JsonString(E.Rule);
    break;
  case TRecordEvent::TKind::Overrun:
    j += ",\"count\":" + std::to_string(E.Count);
    break;
  case TRecordEvent::TKind::DiskLow:
    j += ",\"seconds_left\":" + Number(E.Seconds, 0);
    break;
  case TRecordEvent::TKind::Failure:
  case TRecordEvent::TKind::Schedule:
    j += ",\"message\":" + JsonString(E.Text);
    break;
  }
  return j + "}";
}

std::string EventLine(const TRecordEvent& E) {
  switch (E.Kind) {
  case TRecordEvent::TKind::TrackStarted:
    return "started  " + E.Track;
  case TRecordEvent::TKind::TrackFinished:
    return "finished " + E.Track + "  " + Clock(E.Seconds) + "  " + std::to_string(E.Frames) +
           " frames  (" + E.Rule + ")";
  case TRecordEvent::TKind::Overrun:
    return "overrun: audio was lost (" + std::to_string(E.Count) + " so far)";
  case TRecordEvent::TKind::DiskLow:
    return "disk low: " + Clock(E.Seconds) + " of recording left";
  case TRecordEvent::TKind::Failure:
    return "error: " + E.Text;
  case TRecordEvent::TKind::Schedule:
    return E.Text;
  }
  return {};
}

std::string StatusLine(const recorder::TRecorderStatus& S) {
  // Each state text is four characters wide, so the time after it starts in the same column.
  std::string line = S.State == recorder::TRecorderState::Recording ? "REC "
                     : S.State == recorder::TRecorderState::Waiting ? "WAIT"
                                                                    : "IDLE";
  line += " " + Clock(static_cast<double>(S.Position) / 1000.0);
  if (!S.Track.empty()) {
    line += "  " + S.Track;
  }
  auto level = [](double Db) {
    return Db <= recorder::kSilenceDbfs ? std::string("-inf") : Number(Db, 1);
  };
  line += "  L " + level(S.LevelLeft) + " R " + level(S.LevelRight) + " dBFS";
  line += "  overruns " + std::to_string(S.Overruns);
  line += "  disk " + recorder::DurationText(S.DiskSecondsLeft) + " left";
  return line;
}

TReporter::TReporter(std::FILE* Out, bool Terminal, bool Json)
    : FOut(Out), FTerminal(Terminal), FJson(Json) {}

void TReporter::ClearLine() {
  // Nothing is written unless a status line is showing, so pipes and logs get no control codes.
  if (FLineShown) {
    std::fputs("\r\033[K", FOut);
    FLineShown = false;
  }
}

void TReporter::Event(const TRecordEvent& E) {
  ClearLine();
  std::fputs(((FJson ? EventJson(E) : EventLine(E)) + "\n").c_str(), FOut);
  // FLast is empty until the first Status call, so earlier events redraw nothing.
  if (FTerminal && !FJson && !FLast.empty()) {
    std::fputs(FLast.c_str(), FOut);
    FLineShown = true;
  }
  std::fflush(FOut);
}

void TReporter::Status(const recorder::TRecorderStatus& S) {
  if (!FTerminal || FJson) {
    return;
  }
  const std::string line = StatusLine(S);
  // A disk nearly full shows in red, as in the window's status bar.
  const bool low = S.DiskSecondsLeft >= 0 && S.DiskSecondsLeft < recorder::kDiskLowSeconds;
  // StatusLine puts the disk part last, so rfind finds it even when the track name holds the same
  // word. The + 2 skips its two spaces, which are written before the colour code. FLast keeps the
  // codes, so Event redraws the line in the same colour.
  FLast = low ? line.substr(0, line.rfind("  disk")) + "  \033[31m" +
                    line.substr(line.rfind("  disk") + 2) + "\033[0m"
              : line;
  ClearLine();
  std::fputs(FLast.c_str(), FOut);
  FLineShown = true;
  std::fflush(FOut);
}

void TReporter::End() {
  // The events tell how the run ended; the idle status line would only repeat it.
  ClearLine();
  std::fflush(FOut);
}

} // namespace brimla::record
