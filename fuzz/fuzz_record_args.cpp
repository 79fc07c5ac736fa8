// brimla-record's command line: any argument list parses without harm, and
// a list that parses is either an error or options within their ranges.
#include "record/RecordOptions.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool Ok, const char* What) {
  if (!Ok) {
    std::fprintf(stderr, "parser broke: %s\n", What);
    std::abort();
  }
}

template <class T>
bool Within(const std::optional<T>& V, T Min, T Max) {
  return !V || (*V >= Min && *V <= Max);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  // Arguments separated by NUL bytes, as the kernel hands them over; the
  // program name first.
  std::vector<std::string> args{"brimla-record", ""};
  for (std::size_t i = 0; i < Size; ++i) {
    if (Data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(Data[i]);
    }
  }
  const brimla::record::TParseResult r = brimla::record::ParseArguments(args);
  // The parser must leave getopt's state as it found it for the next call.
  const brimla::record::TParseResult again = brimla::record::ParseArguments(args);
  Check(r.Error == again.Error, "a second parse differs");
  if (!r.Error.empty()) {
    return 0;
  }
  const brimla::record::TRecordOptions& o = r.Options;
  Check(Within(o.Bits, 8, 16) && (!o.Bits || *o.Bits == 8 || *o.Bits == 16), "bits");
  Check(Within(o.Channels, 1, 2), "channels");
  Check(Within(o.Volume, 25, 400), "volume");
  Check(Within(o.Rate, 11025, 48000), "rate");
  Check(Within(o.Until, 0, 1439), "until");
  Check(Within<int64_t>(o.Duration, 1, INT64_MAX), "duration");
  Check(Within(o.NoiseGate, 1, 65535) && Within(o.TimeGate, 1, 65535) &&
            Within(o.MinTrack, 1, 65535) && Within(o.AllowMax, 1, 65535),
        "slider values");
  Check(!(o.Duration && o.Until), "both schedules");
  Check(!(o.AutoTrack && o.AutoStart), "both modes");
  Check(!o.Device || !o.Device->empty(), "empty device");
  return 0;
}
