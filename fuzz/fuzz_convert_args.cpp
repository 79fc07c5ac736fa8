// brimla-convert's command line: any argument list parses without harm, and
// a list that parses is either an error or options within their ranges.
#include "convert/ConvertOptions.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  // Arguments separated by NUL bytes, as the kernel hands them over.
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < Size; ++i) {
    if (Data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(Data[i]);
    }
  }
  const brimla::convert::TParseResult r = brimla::convert::ParseArguments(args);
  if (!r.Error.empty()) {
    return 0;
  }
  const brimla::convert::TConvertOptions& o = r.Options;
  Check(o.Jobs >= 0 && o.Jobs <= 256, "jobs out of range");
  Check(!o.Bitrate || (*o.Bitrate >= 32 && *o.Bitrate <= 320), "bit rate out of range");
  Check(!o.Mode || (*o.Mode >= 0 && *o.Mode <= 3), "mode out of range");
  Check(!o.VbrQuality || (*o.VbrQuality >= 0 && *o.VbrQuality <= 9), "quality out of range");
  Check(!o.Inputs.empty() || o.Help || o.Version, "no inputs accepted");
  Check(o.ShardCount == 0 ? o.ShardIndex == 0 : o.ShardIndex >= 1 && o.ShardIndex <= o.ShardCount,
        "shard out of range");
  Check(o.ReplayGain == brimla::convert::TReplayGain::None || (!o.Id3v1Only && !o.Decode),
        "ReplayGain without its tag");
  // getopt_long keeps global state: the same arguments parse the same again.
  const brimla::convert::TParseResult again = brimla::convert::ParseArguments(args);
  Check(again.Error.empty() && again.Options.Inputs == o.Inputs, "a second parse differs");
  return 0;
}
