// Playlist loader: any bytes load without harm, and what was loaded survives
// a save and a second load field for field.
#include "formats/M3UListBox.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

using brimla::formats::TM3uListBox;

namespace {

// The process id in the name keeps fuzzing processes that run side by side from overwriting each
// other's files.
std::string TempName(const char* Tag) {
  return "/dev/shm/fuzz_playlist_" + std::to_string(::getpid()) + "_" + Tag + ".m3u";
}

void Check(bool Ok, const char* What) {
  if (!Ok) {
    std::fprintf(stderr, "round trip broke: %s\n", What);
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  static const std::string In = TempName("in"), Out = TempName("out");
  if (FILE* F = std::fopen(In.c_str(), "wb")) {
    std::fwrite(Data, 1, Size, F);
    std::fclose(F);
  } else {
    // With no input file there is nothing to load, so the input is skipped rather than reported as
    // a failure.
    return 0;
  }
  TM3uListBox A;
  A.LoadFromFile(In);
  Check(static_cast<int>(A.Lines().size()) == A.Count(), "line count");
  for (int I = 0; I < A.Count(); ++I) {
    Check(A.Data(I) != nullptr, "entry beside each line");
    Check(!A.Strings(I).empty() && A.Strings(I)[0] != '#', "file line");
  }
  ::unlink(Out.c_str());
  // The previous output was just unlinked, so a save that writes nothing cannot pass by leaving an
  // older file for B to load.
  A.SaveToFile(Out);
  TM3uListBox B;
  B.LoadFromFile(Out);
  // The counts must agree before the loop below, which uses A's count to index both lists.
  Check(A.Count() == B.Count(), "track count");
  for (int I = 0; I < A.Count(); ++I) {
    const auto& X = *A.Data(I);
    const auto& Y = *B.Data(I);
    Check(A.Strings(I) == B.Strings(I), "line");
    Check(X.Artist() == Y.Artist() && X.Album() == Y.Album() && X.Path() == Y.Path(), "texts");
    Check(X.FName() == Y.FName() && X.Format() == Y.Format() && X.Encoder() == Y.Encoder() &&
              X.Genre() == Y.Genre(),
          "texts");
    // A year of "0" has to come back as empty text; other years, such as "1999", must return
    // unchanged.
    Check(Y.Year() == (X.Year() == "0" ? std::string() : X.Year()), "year");
    Check(X.Played() == Y.Played() && X.RelativePath() == Y.RelativePath(), "flags");
  }
  return 0;
}
