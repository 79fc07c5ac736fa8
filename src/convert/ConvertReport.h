// What brimla-convert tells the user: on a terminal one progress bar kept at
// the bottom with a line per finished file above it; otherwise plain lines;
// at the end a summary with every failure and its reason. Main thread only.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "convert/ConvertBatch.h"

namespace brimla::convert {

// A name as it may be shown on a terminal: control characters become "?".
std::string Printable(const std::string& Text);
// Seconds as m:ss or h:mm:ss.
std::string Clock(double Seconds);
// Text as a JSON string, quotes included. Bytes that are not UTF-8 become
// U+FFFD, so that every line stays valid JSON.
std::string JsonString(const std::string& Text);

class TReporter {
public:
  // Terminal: draw the bar (Out is a terminal). Quiet: failures only, to Err.
  // Json: one JSON object per line on Out instead of all that.
  TReporter(std::FILE* Out, std::FILE* Err, bool Terminal, bool Quiet, bool Decode,
            bool Json = false);

  void Begin(const TBatch& Batch);
  void Started(const TJob& Job);
  void Finished(const TJob& Job);
  // Redraws the bar (at most a few times a second).
  void Tick(const TBatch& Batch);
  void Summary(const TBatch& Batch, bool PlaylistFailed, const std::string& Playlist);

  // The bar's text for a width of Columns: files, audio time, speed, time left.
  std::string BarText(const TBatch& Batch, int Columns) const;

private:
  void ClearBar();
  void Line(std::FILE* To, const std::string& Text);
  void Sums(const TBatch& Batch, double& Done, double& Total, int& Files, int& Of) const;
  void JsonFinished(const TJob& Job);

  std::FILE* FOut;
  std::FILE* FErr;
  bool FTerminal;
  bool FQuiet;
  bool FDecode;
  bool FJson;
  bool FBarShown = false;
  std::vector<const TJob*> FSeen;
  std::chrono::steady_clock::time_point FStart;
  std::chrono::steady_clock::time_point FLastDraw;
};

} // namespace brimla::convert
