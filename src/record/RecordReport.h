// What brimla-record prints: on a terminal one status line kept up to date
// under the event lines; in a pipe or a log one plain line per event; with
// --json one JSON object per event.
#pragma once

#include <cstdio>
#include <string>

#include "record/RecordSession.h"
#include "recorder/RecorderStatus.h"

namespace brimla::record {

// Text as a JSON string literal, quotes included; bytes that are not valid
// UTF-8 become U+FFFD so the line stays valid JSON.
std::string JsonString(const std::string& Text);
// One event as a JSON object on one line (no line end).
std::string EventJson(const TRecordEvent& E);
// One event as a plain line (no line end).
std::string EventLine(const TRecordEvent& E);
// The status line: state, time, track, levels, overruns, disk time left.
std::string StatusLine(const recorder::TRecorderStatus& S);

class TReporter {
public:
  TReporter(std::FILE* Out, bool Terminal, bool Json);
  void Event(const TRecordEvent& E);
  // The status line again (terminal only).
  void Status(const recorder::TRecorderStatus& S);
  // Clears the status line at the end of the run.
  void End();

private:
  void ClearLine();
  std::FILE* FOut;
  bool FTerminal, FJson;
  bool FLineShown = false;
  std::string FLast;
};

} // namespace brimla::record
